# lw_stamp_file_version(TARGET <target> VERSION <major.minor.build.revision>)
# Gives a Linux program its file version after it is linked (tools/lw-stamp-version), as a
# version resource gives one to a Windows program. Stamp before anything is appended to it.
function(lw_stamp_file_version)
  cmake_parse_arguments(S "" "TARGET;VERSION" "" ${ARGN})
  add_custom_command(TARGET ${S_TARGET} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/lw-stamp-version/lw-stamp-version
            $<TARGET_FILE:${S_TARGET}> ${S_VERSION}
    VERBATIM)
endfunction()

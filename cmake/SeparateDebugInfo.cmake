# lw_separate_debug_info(<executable>)
#
# With LW_SEPARATE_DEBUG_INFO (the release preset), what ships is small: after each link the
# program is stripped and its debug information kept in <executable>.debug beside it (found by
# its debug link). Without the option this does nothing.
function(lw_separate_debug_info target)
  if(NOT LW_SEPARATE_DEBUG_INFO)
    return()
  endif()
  find_program(LW_OBJCOPY NAMES objcopy REQUIRED)
  find_program(LW_STRIP NAMES strip REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${LW_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib
            "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
    COMMAND ${LW_STRIP} --strip-all "$<TARGET_FILE:${target}>"
    COMMAND ${LW_OBJCOPY} "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug"
            "$<TARGET_FILE:${target}>"
    COMMENT "Keeping the debug information of ${target} in ${target}.debug"
    VERBATIM)
endfunction()

# lw_append_ui_bundle(TARGET <executable> FOLDER <folder>)
#
# Zips every file below FOLDER (names relative to it, "/" separators) and appends the archive to
# the executable after each link, so the pages travel inside the binary. The archive is a link
# dependency of the executable: changing, adding or removing a file in FOLDER rebuilds the
# archive, relinks the executable and appends the new archive.
function(lw_append_ui_bundle)
  cmake_parse_arguments(B "" "TARGET;FOLDER" "" ${ARGN})
  if(NOT B_TARGET OR NOT B_FOLDER)
    message(FATAL_ERROR "lw_append_ui_bundle needs TARGET and FOLDER")
  endif()
  get_filename_component(folder "${B_FOLDER}" ABSOLUTE)
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
  list(SORT files)
  set(names "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${folder}" "${file}")
    list(APPEND names "${name}")
  endforeach()

  set(archive "${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}_ui_bundle.zip")
  # A fixed time stamp keeps the archive the same for the same files.
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${archive}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${archive}" --format=zip "--mtime=2000-01-01 00:00:00 UTC"
            -- ${names}
    WORKING_DIRECTORY "${folder}"
    DEPENDS ${files}
    COMMENT "Zipping the UI bundle of ${B_TARGET}"
    VERBATIM)
  add_custom_target(${B_TARGET}_ui_bundle DEPENDS "${archive}")
  add_dependencies(${B_TARGET} ${B_TARGET}_ui_bundle)
  set_property(TARGET ${B_TARGET} APPEND PROPERTY LINK_DEPENDS "${archive}")
  add_custom_command(TARGET ${B_TARGET} POST_BUILD
    COMMAND sh -c "cat \"$1\" >> \"$2\"" append_ui_bundle "${archive}" "$<TARGET_FILE:${B_TARGET}>"
    COMMENT "Appending the UI bundle to ${B_TARGET}"
    VERBATIM)
endfunction()

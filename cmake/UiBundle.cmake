# lw_append_ui_bundle(TARGET <executable> FOLDER <folder>)
#
# Stages the pages of FOLDER into a folder of the build, zips it (names relative to it, "/"
# separators) and appends the archive to the executable after each link, so the pages travel
# inside the binary. Staging:
#   - every file below FOLDER is copied, except the page build's own files (package.json,
#     package-lock.json, node_modules/);
#   - every picture source NAME.svg becomes NAME.png, rendered at the size the drawing declares
#     (rsvg-convert), so the pictures are drawn once and never checked in as bitmaps;
#   - when FOLDER's package.json names jquery, the npm package of that version (installed by
#     scripts/setup) gives common/js/jquery-<version>.min.js.
# With LW_SEPARATE_DEBUG_INFO (the release preset) the program is stripped first and its debug
# information kept in <executable>.debug beside it.
# The archive is a link dependency of the executable: changing, adding or removing a file in FOLDER
# rebuilds the archive, relinks the executable and appends the new archive. The staged folder is
# the target's property LW_UI_BUNDLE_FOLDER, for tests that build installers from a changed copy.
function(lw_append_ui_bundle)
  cmake_parse_arguments(B "" "TARGET;FOLDER" "" ${ARGN})
  if(NOT B_TARGET OR NOT B_FOLDER)
    message(FATAL_ERROR "lw_append_ui_bundle needs TARGET and FOLDER")
  endif()
  get_filename_component(folder "${B_FOLDER}" ABSOLUTE)
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}_ui")
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
  list(FILTER files EXCLUDE REGEX "^${folder}/(node_modules/.*|package\\.json|package-lock\\.json)$")
  list(SORT files)

  set(names "")
  set(staged "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${folder}" "${file}")
    if(name MATCHES "\\.svg$")
      find_program(LW_RSVG_CONVERT rsvg-convert REQUIRED)
      string(REGEX REPLACE "\\.svg$" ".png" name "${name}")
      get_filename_component(dir "${stage}/${name}" DIRECTORY)
      add_custom_command(
        OUTPUT "${stage}/${name}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${LW_RSVG_CONVERT} --format=png --output "${stage}/${name}" "${file}"
        DEPENDS "${file}"
        VERBATIM)
    else()
      add_custom_command(
        OUTPUT "${stage}/${name}"
        COMMAND ${CMAKE_COMMAND} -E copy "${file}" "${stage}/${name}"
        DEPENDS "${file}"
        VERBATIM)
    endif()
    list(APPEND names "${name}")
    list(APPEND staged "${stage}/${name}")
  endforeach()

  if(EXISTS "${folder}/package.json")
    file(READ "${folder}/package.json" manifest)
    string(JSON jquery_version ERROR_VARIABLE no_jquery GET "${manifest}" dependencies jquery)
    if(NOT no_jquery)
      set(jquery "${folder}/node_modules/jquery/dist/jquery.min.js")
      set(jquery_package "${folder}/node_modules/jquery/package.json")
      if(NOT EXISTS "${jquery_package}")
        message(FATAL_ERROR "jQuery ${jquery_version} is missing below ${folder}: run scripts/setup")
      endif()
      file(READ "${jquery_package}" installed)
      string(JSON installed_version GET "${installed}" version)
      if(NOT installed_version STREQUAL jquery_version)
        message(FATAL_ERROR "${folder} needs jQuery ${jquery_version}, ${installed_version} is "
                            "installed: run scripts/setup")
      endif()
      set(name "common/js/jquery-${jquery_version}.min.js")
      add_custom_command(
        OUTPUT "${stage}/${name}"
        COMMAND ${CMAKE_COMMAND} -E copy "${jquery}" "${stage}/${name}"
        DEPENDS "${jquery}"
        VERBATIM)
      list(APPEND names "${name}")
      list(APPEND staged "${stage}/${name}")
    endif()
  endif()

  set(archive "${CMAKE_CURRENT_BINARY_DIR}/${B_TARGET}_ui_bundle.zip")
  # A fixed time stamp keeps the archive the same for the same files.
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${archive}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${archive}" --format=zip "--mtime=2000-01-01 00:00:00 UTC"
            -- ${names}
    WORKING_DIRECTORY "${stage}"
    DEPENDS ${staged}
    COMMENT "Zipping the UI bundle of ${B_TARGET}"
    VERBATIM)
  add_custom_target(${B_TARGET}_ui_bundle DEPENDS "${archive}")
  add_dependencies(${B_TARGET} ${B_TARGET}_ui_bundle)
  set_property(TARGET ${B_TARGET} APPEND PROPERTY LINK_DEPENDS "${archive}")
  set_property(TARGET ${B_TARGET} PROPERTY LW_UI_BUNDLE_FOLDER "${stage}")
  # Stripped before the bundle is appended, so that stripping never cuts it off.
  lw_separate_debug_info(${B_TARGET})
  add_custom_command(TARGET ${B_TARGET} POST_BUILD
    COMMAND sh -c "cat \"$1\" >> \"$2\"" append_ui_bundle "${archive}" "$<TARGET_FILE:${B_TARGET}>"
    COMMENT "Appending the UI bundle to ${B_TARGET}"
    VERBATIM)
endfunction()

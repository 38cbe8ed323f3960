# The software notices. The files of every library the shipped programs link
# are found by walking their link graph once every target exists, so a library
# added to any target shows up without editing a list here; gen_notices.py maps
# them to their Debian packages and writes THIRD_PARTY_NOTICES.md into the
# resource folder (bin/../share/brindor, where "../" is "_up_/") and into the
# source embedded in brindor_app.

# Appends to `out_var` the absolute files `item` stands for: an imported
# library's file, the paths its interface lists, the package folder of a
# header-only one; then walks what it links in turn.
function(brindor_link_files out_var)
  set(queue ${ARGN})
  set(seen)
  set(files)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item IN_LIST seen OR item MATCHES "^\\$<" OR item MATCHES "^-")
      continue()
    endif()
    list(APPEND seen ${item})
    if(IS_ABSOLUTE "${item}")
      list(APPEND files ${item})
      continue()
    endif()
    if(NOT TARGET ${item})
      continue()  # a plain library name such as dl: the C library's own
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(found_file OFF)
    if(imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(configs ${item} IMPORTED_CONFIGURATIONS)
      set(props IMPORTED_LOCATION)
      foreach(config ${configs})
        list(APPEND props IMPORTED_LOCATION_${config})
      endforeach()
      foreach(prop ${props})
        get_target_property(location ${item} ${prop})
        if(location)
          list(APPEND files ${location})
          set(found_file ON)
          break()
        endif()
      endforeach()
    endif()
    set(links)
    if(NOT imported)
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    if(imported AND NOT found_file AND NOT interface)
      # Header-only: the folder of its CMake package names the Debian package.
      string(REGEX REPLACE "::.*" "" package ${item})
      if(${package}_DIR)
        list(APPEND files ${${package}_DIR})
      endif()
    endif()
    list(APPEND queue ${links})
  endwhile()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

function(brindor_notices)
  cmake_parse_arguments(ARG "" "INTO" "PROGRAMS;EXTRA" ${ARGN})
  brindor_link_files(files ${ARG_PROGRAMS})
  # The C and C++ runtimes every program loads.
  foreach(runtime libstdc++.so.6 libgcc_s.so.1 libc.so.6 libm.so.6)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}")
      list(APPEND files ${path})
    endif()
  endforeach()
  list(APPEND files ${ARG_EXTRA})
  list(REMOVE_DUPLICATES files)
  set(gen ${PROJECT_BINARY_DIR}/generated/notices)
  set(markdown ${PROJECT_BINARY_DIR}/share/brindor/_up_/_up_/THIRD_PARTY_NOTICES.md)
  set(script ${PROJECT_SOURCE_DIR}/src/app/notices_gen/gen_notices.py)
  set(lock ${PROJECT_SOURCE_DIR}/web/package-lock.json)
  # The web bundle's packages only when the bundle is built (after npm ci,
  # which brindor_web_toolchain runs); a program without pages ships none.
  set(web_args --no-web)
  set(web_deps)
  if(BRINDOR_WEB_BUILT)
    set(web_args --lock ${lock} --node-modules ${PROJECT_SOURCE_DIR}/web/node_modules)
    set(web_deps brindor_web_toolchain)
  endif()
  add_custom_command(
    OUTPUT ${gen}/notices_text.cpp ${gen}/notices_manifest.json ${markdown}
    COMMAND python3 ${script} --markdown ${markdown} --cpp ${gen}/notices_text.cpp
      --manifest ${gen}/notices_manifest.json ${web_args} ${files}
    DEPENDS ${script} ${lock} ${web_deps}
    COMMENT "Collecting the software notices"
    VERBATIM)
  # The command lives in this folder, the library in another: a target here runs it first.
  add_custom_target(brindor_notices_text DEPENDS ${gen}/notices_text.cpp ${gen}/notices_manifest.json ${markdown})
  add_dependencies(${ARG_INTO} brindor_notices_text)
  target_sources(${ARG_INTO} PRIVATE ${gen}/notices_text.cpp)
  set_source_files_properties(${gen}/notices_text.cpp TARGET_DIRECTORY ${ARG_INTO} PROPERTIES COMPILE_OPTIONS "-g0")
  set(BRINDOR_NOTICES_MANIFEST ${gen}/notices_manifest.json CACHE INTERNAL "")
endfunction()

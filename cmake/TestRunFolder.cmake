# cmake -DACTION=setup|check -DRUN_DIR=<folder> -P TestRunFolder.cmake
#
# setup: makes the run's folder (HOME, XDG_*_HOME and TMPDIR of every test)
#        and notes what the user's HOME and /tmp hold.
# check: removes the folder and fails when anything new stayed in HOME or
#        /tmp. Files that other programs of the machine make and remove on
#        their own are gone before the check ends; BRINDOR_TEST_RUN_IGNORE,
#        a CMake regular expression matched against entry names, names what
#        other programs keep there on a shared machine.
cmake_minimum_required(VERSION 3.25)

set(tmp /tmp)
set(home "$ENV{HOME}")
set(before_file "${RUN_DIR}/before.txt")

# Entries of HOME and /tmp, and of the folders where programs keep their
# settings, data, caches and sockets.
function(list_entries out)
  set(roots ${tmp} ${tmp}/.X11-unix)
  if(home AND IS_DIRECTORY "${home}")
    list(APPEND roots ${home} ${home}/.cache ${home}/.config ${home}/.local ${home}/.local/share ${home}/.local/state)
  endif()
  set(found)
  foreach(root ${roots})
    if(IS_DIRECTORY "${root}")
      file(GLOB entries LIST_DIRECTORIES true "${root}/*")
      list(APPEND found ${entries})
    endif()
  endforeach()
  list(REMOVE_ITEM found "${RUN_DIR}")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# What is new since the setup and not left there on purpose.
function(new_entries out)
  file(STRINGS "${before_file}" before)
  list_entries(now)
  set(fresh)
  foreach(entry ${now})
    if(entry IN_LIST before)
      continue()
    endif()
    # The X server's socket folders are shared by every display; what is in them is checked.
    if(entry MATCHES "^${tmp}/\\.(X11|ICE|XIM|font|Test)-unix$")
      continue()
    endif()
    # The free-port leases of the tests, shared by every test run of the machine on purpose.
    if(entry STREQUAL "${tmp}/brindor-test-ports")
      continue()
    endif()
    # A compiler's temporaries (ccXXXXXX.s), from a build beside the tests.
    get_filename_component(name "${entry}" NAME)
    if(name MATCHES "^cc[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9]\\.[a-z]+$")
      continue()
    endif()
    if(DEFINED ENV{BRINDOR_TEST_RUN_IGNORE} AND NOT "$ENV{BRINDOR_TEST_RUN_IGNORE}" STREQUAL "")
      if(name MATCHES "$ENV{BRINDOR_TEST_RUN_IGNORE}")
        continue()
      endif()
    endif()
    list(APPEND fresh "${entry}")
  endforeach()
  set(${out} "${fresh}" PARENT_SCOPE)
endfunction()

if(NOT RUN_DIR MATCHES "^/tmp/brindor-test-run-[0-9a-f]+$")
  message(FATAL_ERROR "not a test run folder: '${RUN_DIR}'")
endif()

if(ACTION STREQUAL "setup")
  # A run that was cut short leaves its folder: it is this build's own.
  file(REMOVE_RECURSE "${RUN_DIR}")
  foreach(sub home tmp)
    file(MAKE_DIRECTORY "${RUN_DIR}/${sub}")
  endforeach()
  list_entries(entries)
  list(JOIN entries "\n" text)
  file(WRITE "${before_file}" "${text}\n")
  list(LENGTH entries count)
  message(STATUS "test run folder ${RUN_DIR}; HOME (${home}) and ${tmp} noted: ${count} entries")
elseif(ACTION STREQUAL "check")
  if(NOT EXISTS "${before_file}")
    message(FATAL_ERROR "no note of HOME and ${tmp} from the setup in ${RUN_DIR}")
  endif()
  new_entries(left)
  # What stays through a few seconds of looking is left behind; the rest was
  # another program's and is gone.
  foreach(round RANGE 1 10)
    if(NOT left)
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.5)
    new_entries(still)
    set(kept)
    foreach(entry ${left})
      if(entry IN_LIST still)
        list(APPEND kept "${entry}")
      endif()
    endforeach()
    set(left "${kept}")
  endforeach()
  file(REMOVE_RECURSE "${RUN_DIR}")
  if(EXISTS "${RUN_DIR}")
    message(SEND_ERROR "the test run folder ${RUN_DIR} could not be removed")
  endif()
  if(left)
    list(JOIN left "\n  " shown)
    message(FATAL_ERROR "the tests left these in HOME or ${tmp}:\n  ${shown}")
  endif()
  message(STATUS "nothing new in HOME (${home}) or ${tmp}; ${RUN_DIR} removed")
else()
  message(FATAL_ERROR "ACTION is setup or check, not '${ACTION}'")
endif()

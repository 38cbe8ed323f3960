# The folder of a CTest run: every test gets HOME (the XDG_*_HOME folders
# unset, so they are HOME's) and TMPDIR under it, so nothing a test, or a GTK,
# WebKit or Mesa library under it, writes lands in the user's home or in
# /tmp. A setup test makes the folder; a cleanup test after the last test
# removes it and fails on what the run's own processes left outside it: a
# process still running, an X display of a rig, an entry that bears the run's
# tag (cmake/test_run_folder.py says which). What other programs of the
# machine make meanwhile is theirs.
#
# Short and in /tmp, so that the sockets the tests make under it stay within
# the 108 bytes of a socket path; one per build folder.
string(MD5 brindor_build_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${brindor_build_hash}" 0 10 brindor_build_hash)
set(BRINDOR_TEST_RUN_DIR "/tmp/brindor-test-run-${brindor_build_hash}")
set(BRINDOR_TEST_RUN_FIXTURE brindor_test_run)
# Mesa finds its shader cache through the password entry's home, not HOME: it
# is told where. BRINDOR_TEST_RUN_DIR is where the rigs note the X displays
# they start, for the check, and where the setup leaves the run's time scale.
# BRINDOR_TEST_RUN_TAG goes into every temporary name a test's programs pick
# outside it, so that the check knows the run's own. A sound-server client
# without a runtime folder makes one in /tmp: the run's is inside it. A
# window on a session bus starts the accessibility bus there, which outlives
# it: no test needs one, so GTK's bridge is off and WebKit finds an address
# that names no bus (and none for its web processes).
set(BRINDOR_TEST_RUN_ENV "HOME=${BRINDOR_TEST_RUN_DIR}/home" "TMPDIR=${BRINDOR_TEST_RUN_DIR}/tmp"
  "BRINDOR_TEST_RUN_DIR=${BRINDOR_TEST_RUN_DIR}" "BRINDOR_TEST_RUN_TAG=${brindor_build_hash}"
  "PULSE_RUNTIME_PATH=${BRINDOR_TEST_RUN_DIR}/pulse-runtime"
  "NO_AT_BRIDGE=1" "AT_SPI_BUS_ADDRESS=unix:path=${BRINDOR_TEST_RUN_DIR}/no-accessibility-bus"
  "MESA_SHADER_CACHE_DIR=${BRINDOR_TEST_RUN_DIR}/home/.cache/mesa_shader_cache")
# Unset rather than set: a program then keeps its settings, data, state and
# caches in the run's HOME, and a test that gives a child a HOME of its own
# finds the child's files where the child puts them. Without a runtime folder
# a launched application keeps its single-instance lock and socket in its
# data folder: tests running side by side, and the user's own copy, never
# meet in the user's runtime folder.
set(BRINDOR_TEST_RUN_ENV_CHANGES
  "XDG_CONFIG_HOME=unset:" "XDG_DATA_HOME=unset:" "XDG_STATE_HOME=unset:" "XDG_CACHE_HOME=unset:"
  "XDG_RUNTIME_DIR=unset:" "WEBKIT_A11Y_BUS_ADDRESS=set:")

# brindor_test_in_run(TEST ...)
#   The tests (of the calling folder) run inside the run's folder.
function(brindor_test_in_run)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${BRINDOR_TEST_RUN_ENV})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${BRINDOR_TEST_RUN_ENV_CHANGES})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${BRINDOR_TEST_RUN_FIXTURE})
  endforeach()
endfunction()

# The run's setup and its check; called once. Each is safe to repeat
# (ctest --repeat runs each of them again).
function(brindor_test_run_checks)
  set(script ${PROJECT_SOURCE_DIR}/cmake/test_run_folder.py)
  add_test(NAME test_run_folder_setup COMMAND python3 ${script} setup --run-dir ${BRINDOR_TEST_RUN_DIR})
  add_test(NAME test_run_folder_check COMMAND python3 ${script} check --run-dir ${BRINDOR_TEST_RUN_DIR})
  set_tests_properties(test_run_folder_setup PROPERTIES FIXTURES_SETUP ${BRINDOR_TEST_RUN_FIXTURE} TIMEOUT 60)
  set_tests_properties(test_run_folder_check PROPERTIES FIXTURES_CLEANUP ${BRINDOR_TEST_RUN_FIXTURE} TIMEOUT 120)
endfunction()

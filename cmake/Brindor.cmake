# brindor_library(NAME SOURCES ... DEPS ...)
#   One static library per subsystem folder, target brindor_<NAME>.
#   Headers are included as "<subsystem>/<module>.h" from src/.
function(brindor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(brindor_${name} STATIC ${ARG_SOURCES})
  target_include_directories(brindor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(brindor_${name} PUBLIC ${ARG_DEPS})
endfunction()

# brindor_test_fixture(NAME SOURCE file DEPS ... [DEFINITIONS ...])
#   A test helper that many test programs share (a fixture, a harness, a
#   scripted peer), compiled once into brindor_fixture_<NAME>. A test or
#   benchmark that lists the file among its sources links the library instead.
function(brindor_test_fixture name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS;DEFINITIONS" ${ARGN})
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(dir ${source} DIRECTORY)
  add_library(brindor_fixture_${name} STATIC ${source})
  target_include_directories(brindor_fixture_${name} PUBLIC ${dir})
  target_link_libraries(brindor_fixture_${name} PUBLIC ${ARG_DEPS} brindor_test_support GTest::gtest)
  if(ARG_DEFINITIONS)
    target_compile_definitions(brindor_fixture_${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  set_property(GLOBAL APPEND PROPERTY BRINDOR_TEST_FIXTURE_SOURCES ${source})
  set_property(GLOBAL PROPERTY BRINDOR_TEST_FIXTURE_OF_${source} brindor_fixture_${name})
endfunction()

# brindor_take_fixtures(<sources out> <libraries out> source ...)
#   Splits a source list into the sources to compile and the fixture libraries
#   that stand for the shared ones.
function(brindor_take_fixtures sources_out libraries_out)
  get_property(shared GLOBAL PROPERTY BRINDOR_TEST_FIXTURE_SOURCES)
  set(sources)
  set(libraries)
  foreach(file ${ARGN})
    get_filename_component(absolute ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(absolute IN_LIST shared)
      get_property(library GLOBAL PROPERTY BRINDOR_TEST_FIXTURE_OF_${absolute})
      list(APPEND libraries ${library})
    else()
      list(APPEND sources ${file})
    endif()
  endforeach()
  set(${sources_out} ${sources} PARENT_SCOPE)
  set(${libraries_out} ${libraries} PARENT_SCOPE)
endfunction()

# brindor_test(NAME SOURCES ... DEPS ... [TIMEOUT s] [SHARDS n] [COST s])
#   One GoogleTest executable per subsystem, test_<NAME>, registered with CTest.
# SHARDS N registers the program N times (name_1 .. name_N), each running a
# share of its tests, so a long program runs on several cores.
# COST is about how many seconds one entry runs: a first run, with no timings
# of an earlier one, starts the long entries first instead of last.
function(brindor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS;COST" "SOURCES;DEPS" ${ARGN})
  brindor_take_fixtures(sources fixtures ${ARG_SOURCES})
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${fixtures} ${ARG_DEPS} brindor_test_support GTest::gmock GTest::gtest_main)
  brindor_runs_testkit(test_${name} ${ARG_DEPS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(env "BRINDOR_BUILD_DIR=${PROJECT_BINARY_DIR};BRINDOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
    if(ARG_COST)
      set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
    brindor_test_in_run(${name})
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    add_test(NAME ${name}_${number} COMMAND test_${name})
    set_tests_properties(${name}_${number} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    if(ARG_COST)
      set_tests_properties(${name}_${number} PROPERTIES COST ${ARG_COST})
    endif()
    brindor_test_in_run(${name}_${number})
  endforeach()
endfunction()

# brindor_runs(TARGET program ...)
#   The test or benchmark TARGET starts these programs: they are built before
#   TARGET is linked (so building TARGET alone builds them too), while its own
#   sources compile beside them instead of after them.
function(brindor_runs target)
  foreach(program ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# A program that links voice-server's test kit starts voice-server.
function(brindor_runs_testkit target)
  if(voice_server_testkit IN_LIST ARGN)
    brindor_runs(${target} voice-server)
  endif()
endfunction()

# brindor_bench(NAME SOURCES ... DEPS ... [SMOKE_TIMEOUT s] [SMOKE_ENV VAR=value ...])
#   A Google Benchmark program, bench_<NAME>. With the tests it is also the
#   CTest test bench_<NAME>, one short run (BRINDOR_BENCH_SMOKE, and
#   SMOKE_ENV) that fails when the program fails, when a benchmark reports
#   an error or when none runs.
function(brindor_bench name)
  cmake_parse_arguments(ARG "" "SMOKE_TIMEOUT" "SOURCES;DEPS;SMOKE_ENV" ${ARGN})
  brindor_take_fixtures(sources fixtures ${ARG_SOURCES})
  add_executable(bench_${name} ${sources})
  target_link_libraries(bench_${name} PRIVATE ${fixtures} ${ARG_DEPS} benchmark::benchmark)
  brindor_runs_testkit(bench_${name} ${ARG_DEPS})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests)
  if(NOT BRINDOR_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_SMOKE_TIMEOUT)
    set(ARG_SMOKE_TIMEOUT 300)
  endif()
  add_test(NAME bench_${name}
    COMMAND ${CMAKE_COMMAND} -DBENCH=$<TARGET_FILE:bench_${name}> -P ${PROJECT_SOURCE_DIR}/cmake/BenchSmoke.cmake)
  set_tests_properties(bench_${name} PROPERTIES TIMEOUT ${ARG_SMOKE_TIMEOUT}
    ENVIRONMENT "BRINDOR_BENCH_SMOKE=1;BRINDOR_BUILD_DIR=${PROJECT_BINARY_DIR};BRINDOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_SMOKE_ENV}")
  brindor_test_in_run(bench_${name})
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, so parallel work
# on separate subsystems never has to edit a shared list.
function(brindor_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT child IN_LIST ARG_EXCEPT AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# brindor_globbed_library(NAME [SUBDIRS dir ...] DEPS ...)
#   A library of every .cpp in the folder (and the named subfolders), so that a
#   new module is a new file pair and nothing else.
function(brindor_globbed_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    return()  # a folder whose first module is not written yet
  endif()
  list(SORT sources)
  brindor_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# brindor_library(NAME SOURCES ... DEPS ...)
#   One static library per subsystem folder, target brindor_<NAME>.
#   Headers are included as "<subsystem>/<module>.h" from src/.
function(brindor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(brindor_${name} STATIC ${ARG_SOURCES})
  target_include_directories(brindor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(brindor_${name} PUBLIC ${ARG_DEPS})
endfunction()

# brindor_test(NAME SOURCES ... DEPS ...)
#   One GoogleTest executable per subsystem, test_<NAME>, registered with CTest.
# SHARDS N registers the program N times (name_1 .. name_N), each running a
# share of its tests, so a long program runs on several cores.
function(brindor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} brindor_test_support GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(env "BRINDOR_BUILD_DIR=${PROJECT_BINARY_DIR};BRINDOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    add_test(NAME ${name}_${number} COMMAND test_${name})
    set_tests_properties(${name}_${number} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# brindor_bench(NAME SOURCES ... DEPS ...)
function(brindor_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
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

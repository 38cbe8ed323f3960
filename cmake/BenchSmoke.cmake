# cmake -DBENCH=<program> -P BenchSmoke.cmake
#
# One short run of a benchmark program (the test sets BRINDOR_BENCH_SMOKE, so
# fixed iteration counts shrink to one), which fails when the program fails,
# when a benchmark reports an error (SkipWithError) or when none ran: a
# benchmark that cannot run any more fails the tests, not the next person who
# measures with it.
cmake_minimum_required(VERSION 3.25)

get_filename_component(name "${BENCH}" NAME)
set(dir "$ENV{TMPDIR}")
if(NOT dir)
  message(FATAL_ERROR "no TMPDIR for the benchmark's output")
endif()
set(out "${dir}/${name}-smoke.json")
file(REMOVE "${out}")
execute_process(
  COMMAND "${BENCH}" --benchmark_min_time=0.001 --benchmark_repetitions=1
          "--benchmark_out=${out}" --benchmark_out_format=json
  RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${name} ended with ${code}")
endif()
if(NOT EXISTS "${out}")
  message(FATAL_ERROR "${name} wrote no results")
endif()
file(READ "${out}" json)
file(REMOVE "${out}")
string(JSON count ERROR_VARIABLE bad LENGTH "${json}" benchmarks)
if(bad)
  message(FATAL_ERROR "${name}: its results are not readable: ${bad}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${name} ran no benchmark")
endif()
set(failed)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON run_name GET "${json}" benchmarks ${i} name)
  string(JSON error ERROR_VARIABLE none GET "${json}" benchmarks ${i} error_occurred)
  if(error STREQUAL "ON" OR error STREQUAL "true" OR error STREQUAL "1")
    string(JSON why ERROR_VARIABLE none GET "${json}" benchmarks ${i} error_message)
    list(APPEND failed "${run_name}: ${why}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " shown)
  message(FATAL_ERROR "${name}: benchmarks that measured nothing:\n  ${shown}")
endif()
message(STATUS "${name}: ${count} benchmarks ran")

# Helpers shared by every folder.

# kdio_test(<name> SOURCES ... LIBS ...): one GoogleTest program, registered
# with CTest test by test.  CTest runs every test in a process of its own,
# and every test process gets a fresh root folder (platform/testsupport), so
# tests never share a store and can run in parallel.
include(GoogleTest)
function(kdio_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kdio_testsupport GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# kdio_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program; built,
# never run by CTest.
function(kdio_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(KDIO_BENCHMARKS AND benchmark_FOUND)
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  endif()
endfunction()

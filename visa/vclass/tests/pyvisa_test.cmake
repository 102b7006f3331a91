# PyVISA against libvisa32.so on the bench, on a fresh root: kdinstall,
# kdbench start, the client, kdbench stop (also when a step fails).  Under
# the sanitizers (KDIO_PYTHON_PRELOAD set) the interpreter runs with their
# run time preloaded.
# Run as: cmake -DBIN=<bin> -DLIB=<libvisa32.so> -DPYTHON=<python3> -DSCRIPT=<client>
#               -DROOT=<scratch root> -P pyvisa_test.cmake
file(REMOVE_RECURSE ${ROOT})
set(ENV{KDIO_ROOT} ${ROOT})
set(failure "")

function(step)
  if(NOT failure STREQUAL "")
    return()
  endif()
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    set(failure "${ARGN} failed (${rc}): ${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

step(${BIN}/kdinstall)
step(${BIN}/kdbench start)
if(DEFINED ENV{KDIO_PYTHON_PRELOAD})
  step(${CMAKE_COMMAND} -E env LD_PRELOAD=$ENV{KDIO_PYTHON_PRELOAD} ASAN_OPTIONS=$ENV{KDIO_PYTHON_ASAN_OPTIONS}
       ${PYTHON} ${SCRIPT} ${LIB})
else()
  step(${PYTHON} ${SCRIPT} ${LIB})
endif()
set(ran "${failure}")
set(failure "")
step(${BIN}/kdbench stop)
if(NOT ran STREQUAL "")
  set(failure "${ran}")
endif()
file(REMOVE_RECURSE ${ROOT})
if(NOT failure STREQUAL "")
  message(FATAL_ERROR "${failure}")
endif()

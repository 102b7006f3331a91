# PyVISA against libvisa32.so on the bench, on a fresh root: kdinstall,
# kdbench start, the client, kdbench stop (also when a step fails).
# Run as: cmake -DBIN=<bin> -DLIB=<libvisa32.so> -DPYTHON=<python3> -DSCRIPT=<client>
#               -DROOT=<scratch root> -P pyvisa_test.cmake
file(REMOVE_RECURSE ${ROOT})
set(ENV{KDIO_ROOT} ${ROOT})
set(failure "")
foreach(step "${BIN}/kdinstall" "${BIN}/kdbench;start" "${PYTHON};${SCRIPT};${LIB}")
  execute_process(COMMAND ${step} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    set(failure "${step} failed (${rc}): ${out}${err}")
    break()
  endif()
endforeach()
execute_process(COMMAND ${BIN}/kdbench stop RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(failure STREQUAL "" AND NOT rc EQUAL 0)
  set(failure "kdbench stop failed (${rc}): ${out}${err}")
endif()
file(REMOVE_RECURSE ${ROOT})
if(NOT failure STREQUAL "")
  message(FATAL_ERROR "${failure}")
endif()

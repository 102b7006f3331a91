# The README's main job on a fresh root: kdinstall, kdshow, kdserialsim.
# Run as: cmake -DBIN=<bin folder> -DROOT=<scratch root> -P main_job_test.cmake
file(REMOVE_RECURSE ${ROOT})
set(ENV{KDIO_ROOT} ${ROOT})
foreach(step kdinstall kdshow kdserialsim)
  execute_process(COMMAND ${BIN}/${step} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}): ${out}${err}")
  endif()
endforeach()
if(NOT out MATCHES "^COM1 \\(COM1, /dev/pts/[0-9]+\\): KDIO,SIM-SERIAL,0,1.0\n$")
  message(FATAL_ERROR "unexpected answer: ${out}")
endif()
file(REMOVE_RECURSE ${ROOT})

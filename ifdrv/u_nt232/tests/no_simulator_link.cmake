# The driver library does not link the simulator: it reaches simulated
# lines through the provider it loads at run time.
# Run as: cmake -DOBJDUMP=<objdump> -DLIB=<librsport32.so> -P no_simulator_link.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${LIB}")
endif()
if(out MATCHES "NEEDED[ \t]+libkdsim")
  message(FATAL_ERROR "${LIB} links the simulator:\n${out}")
endif()

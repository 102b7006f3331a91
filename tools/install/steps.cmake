# What the scripts that run the installed programs on a scratch root share
# (main_job_test.cmake, readme_test.cmake): step runs one program of BIN,
# leaving out, err and rc in the caller's scope; fail stops the bench and
# ends the script with the text; run_ok is a step that must end with 0.
macro(step program)
  execute_process(COMMAND ${BIN}/${program} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
endmacro()

macro(fail text)
  execute_process(COMMAND ${BIN}/kdbench stop TIMEOUT 60 OUTPUT_QUIET ERROR_QUIET)
  message(FATAL_ERROR "${text}")
endmacro()

macro(run_ok program)
  step(${program} ${ARGN})
  if(NOT rc EQUAL 0)
    fail("${program} ${ARGN} (${rc}): ${out}${err}")
  endif()
endmacro()

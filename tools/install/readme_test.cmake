# The README's commands and examples on a fresh root, each checked against
# what the README says it gives: kdinstall and kdbench start (the resource
# manager's final line, no service's own output), kdidn's lines as the
# README prints them, the TOVL addresses of its "<address>  ->  <reply>"
# examples and vxi1,24 answering *IDN? (isend and irecv), the VXI-11
# clients' lines where their programs are installed, the console
# utilities' and kdvxisim's examples, kdshow, kdbench status and stop,
# and kdserialsim without the bench.  The bench is stopped also when a
# step fails.
# Run as: cmake -DBIN=<bin folder> -DROOT=<scratch root> -DREADME=<README.md> -P readme_test.cmake
file(REMOVE_RECURSE ${ROOT})
set(ENV{KDIO_ROOT} ${ROOT})
file(WRITE ${ROOT}.idn "*IDN?\n")

include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

function(expect_in text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    fail("no \"${what}\" in: ${text}")
  endif()
endfunction()

file(READ ${README} readme)

run_ok(kdinstall)
run_ok(kdbench start)
expect_in("${out}" "kdbench: Resource Manager completed successfully on interface 'vxi'!\n")
if("${out}${err}" MATCHES "StartServiceCtrlDispatcher|Windows 95 Only")
  fail("kdbench start showed a service's own output: ${out}${err}")
endif()
run_ok(kdbench status)

# kdidn prints exactly the block that follows "and prints".
string(REGEX MATCH "and prints\n\n((    [^\n]+\n)+)" block "${readme}")
string(REGEX REPLACE "(^|\n)    " "\\1" want "${CMAKE_MATCH_1}")
if(want STREQUAL "")
  fail("the README has no kdidn block")
endif()
step(kdidn)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  fail("kdidn (${rc}) printed:\n${out}${err}\nthe README says:\n${want}")
endif()

# "    <address>  ->  <reply>", and the embedded controller's vxi1,24.
string(REGEX MATCHALL "\n    [^ \n]+ +->  [^\n]+" examples "${readme}")
list(LENGTH examples count)
if(count LESS 3)
  fail("the README's TOVL examples: ${examples}")
endif()
list(APPEND examples "\n    vxi1,24  ->  KDIO,SIM-VXI-MSG,0,1.0")
expect_in("${readme}" "`iopen(\"vxi1,24\")` and `*IDN?` give `KDIO,SIM-VXI-MSG,0,1.0`")
foreach(example ${examples})
  string(REGEX MATCH "    ([^ ]+) +->  (.+)" m "${example}")
  set(address ${CMAKE_MATCH_1})
  set(reply ${CMAKE_MATCH_2})
  execute_process(COMMAND ${BIN}/isend ${address} INPUT_FILE ${ROOT}.idn RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 30)
  if(NOT rc EQUAL 0)
    fail("isend ${address} (${rc}): ${out}${err}")
  endif()
  step(irecv ${address})
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${reply}\n")
    fail("irecv ${address} (${rc}): ${out}${err}, the README says ${reply}")
  endif()
endforeach()

# The VXI-11 clients' lines, run as the README writes them.
foreach(client "/usr/bin/python3 -c" "lxi scpi")
  string(REGEX MATCH "\n    (${client} [^\n]+)" m "${readme}")
  if(NOT CMAKE_MATCH_1)
    fail("the README has no line \"${client} ...\"")
  endif()
  set(line ${CMAKE_MATCH_1})
  if(client STREQUAL "/usr/bin/python3 -c")
    execute_process(COMMAND /usr/bin/python3 -c "import pyvisa, pyvisa_py" RESULT_VARIABLE have OUTPUT_QUIET ERROR_QUIET)
  else()
    execute_process(COMMAND sh -c "command -v lxi" RESULT_VARIABLE have OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT have EQUAL 0)
    message(STATUS "not installed here, left out: ${line}")
    continue()
  endif()
  execute_process(COMMAND sh -c "${line}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    fail("${line} (${rc}): ${out}${err}")
  endif()
  expect_in("${out}" "KDIO,SIM-VXI11,0,1.0")
endforeach()

# The console utilities' and kdvxisim's examples.
expect_in("${readme}" "`ifetch [-b|-w|-l] vxi A16 0xC000`")
step(ifetch -w vxi A16 0xC000)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^0x[0-9a-fA-F]+")
  fail("ifetch -w vxi A16 0xC000 (${rc}): ${out}${err}")
endif()
run_ok(instrscan)
expect_in("${out}" "VXI0::24::INSTR")
expect_in("${readme}" "kdvxisim query 24 \"*IDN?\"")
run_ok(kdvxisim query 24 "*IDN?")
expect_in("${out}" "KDIO,SIM-VXI-MSG,0,1.0")
step(kdvxisim list)
if(NOT rc EQUAL 0 OR NOT out MATCHES "LA 24 slot [0-9]+ class [0-9a-z]+ manufacturer 0x[0-9a-f]+ model 0x[0-9a-f]+")
  fail("kdvxisim list (${rc}): ${out}${err}")
endif()
run_ok(kdshow)
expect_in("${out}" "kdib7")

run_ok(kdbench stop)
step(kdbench status)
if(NOT rc EQUAL 3)
  fail("kdbench status after stop (${rc}): ${out}${err}")
endif()
run_ok(kdserialsim)
expect_in("${out}" "KDIO,SIM-SERIAL,0,1.0")
file(REMOVE_RECURSE ${ROOT})
file(REMOVE ${ROOT}.idn)

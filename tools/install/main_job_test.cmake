# The README's main job on a fresh root: kdinstall, kdbench start, kdidn,
# kdbench stop; then the bench reports stopped and its daemon is gone.  The
# bench is stopped also when a step fails.
# Run as: cmake -DBIN=<bin folder> -DROOT=<scratch root> -P main_job_test.cmake
file(REMOVE_RECURSE ${ROOT})
set(ENV{KDIO_ROOT} ${ROOT})

include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

foreach(args "kdinstall" "kdbench;start")
  step(${args})
  if(NOT rc EQUAL 0)
    fail("${args} failed (${rc}): ${out}${err}")
  endif()
endforeach()

step(kdbench status)
if(NOT rc EQUAL 0 OR NOT out MATCHES "running \\(pid ([0-9]+)\\)")
  fail("kdbench status after start (${rc}): ${out}${err}")
endif()
set(pid ${CMAKE_MATCH_1})

step(kdidn)
if(NOT rc EQUAL 0)
  fail("kdidn (${rc}): ${out}${err}")
endif()
# The serial instrument, the GPIB card's two and its command module, the
# Plug and Play card's one, the one behind the VXI-11 gateway and the PCI
# card's one, each on a line of its own; the VXI mainframe's message-based
# module, and the codes of its register-based one; the same two behind
# the command module.
foreach(line "ASRL1::INSTR: KDIO,SIM-SERIAL,0,1.0" "GPIB0::5::INSTR: KDIO,SIM-GPIB0,5,1.0"
             "GPIB0::22::INSTR: KDIO,SIM-GPIB0,22,1.0" "GPIB0::9::0::INSTR: KDIO,SIM-CMDMOD,0,1.0"
             "GPIB1::5::INSTR: KDIO,SIM-GPIB1,5,1.0"
             "GPIB3::5::INSTR: KDIO,SIM-VXI11-GPIB,0,1.0" "GPIB2::5::INSTR: KDIO,SIM-GPIB2,5,1.0"
             "VXI0::24::INSTR: KDIO,SIM-VXI-MSG,0,1.0" "VXI0::32::INSTR: manufacturer 0x5D7, model 0x102"
             "GPIB-VXI0::24::INSTR: KDIO,SIM-VXI-MSG,0,1.0"
             "GPIB-VXI0::32::INSTR: manufacturer 0x5D7, model 0x102")
  string(FIND "${out}" "${line}\n" at)
  if(at EQUAL -1)
    fail("kdidn printed no line \"${line}\" (${rc}): ${out}${err}")
  endif()
endforeach()
# The kernel host that serves the card runs until kdbench stop.
step(kdkernelhost --status)
if(NOT rc EQUAL 0)
  fail("the kernel host is not running after kdidn (${rc}): ${out}${err}")
endif()

step(kdbench stop)
if(NOT rc EQUAL 0)
  fail("kdbench stop failed (${rc}): ${out}${err}")
endif()
# The link service ran with the bench and ended with it (its last line).
file(GLOB_RECURSE fwlog ${ROOT}/FWSERVICE.TXT)
if(fwlog)
  file(READ "${fwlog}" fwtext)
endif()
if(NOT fwtext MATCHES "Stopping Fwservice...\n$")
  message(FATAL_ERROR "the link service's log after kdbench stop: ${fwlog} ${fwtext}")
endif()
step(kdbench status)
if(NOT rc EQUAL 3 OR NOT out MATCHES "kdbench: stopped")
  message(FATAL_ERROR "kdbench status after stop (${rc}): ${out}${err}")
endif()
# No daemon left: its process is gone (or ended, awaiting its reaper).
if(EXISTS /proc/${pid}/stat)
  file(READ /proc/${pid}/stat stat)
  if(stat MATCHES "^${pid} \\([^)]*\\) [^ZX]")
    message(FATAL_ERROR "the bench daemon ${pid} still runs after kdbench stop")
  endif()
endif()
step(kdkernelhost --status)
if(rc EQUAL 0)
  message(FATAL_ERROR "the kernel host still runs after kdbench stop: ${out}${err}")
endif()
file(REMOVE_RECURSE ${ROOT})

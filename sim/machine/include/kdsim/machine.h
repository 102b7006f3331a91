/* The simulated machine of the installation (libkdsim_machine.so): the
 * simulated PC with every card model the installation has, built from the
 * bench file.  The kernel host builds it once before its boot drivers load:
 * the daemon kdkernelhost links it, the in-process host of libwinhost
 * loads it by name. */
#ifndef KDSIM_MACHINE_H
#define KDSIM_MACHINE_H

#include "kdsim/pc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded VXI controller's memory: when the bench has a mainframe
 * with Controller=embedded, the machine claims this window of ISA memory
 * for the controller's bus driver (its processes' event areas). */
#define KDSIM_MACHINE_CONTROLLER_OWNER "embedded controller memory"
#define KDSIM_MACHINE_CONTROLLER_MEMORY 0xE00000u
#define KDSIM_MACHINE_CONTROLLER_LENGTH 0x200000u

/* Registers the card models (the ISA GPIB card "gpib-isa", the GPIO card
 * "t8374"), then
 * kdsim_pc_build_bench(null, out): the bench file of the root, and the
 * controller memory above.  The codes
 * of kdsim_pc_build_bench, or a registration's.  Request thread; once per
 * process (KDSIM_PC_EXISTS when it has a PC). */
KDSIM_PC_API int kdsim_machine_build(kdsim_pc **out);

#ifdef __cplusplus
}
#endif

#endif

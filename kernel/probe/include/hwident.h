/* libhwident32.so ("hwident32.dll"): which embedded VXI controller the
 * program runs on, as a VXI manufacturer and model code.
 *
 * The machine's type is decided once, when the library is loaded (the
 * loader's init check, kdh_init_check): on Windows NT (GetVersion's top
 * bit clear) it loads "hwprb32.dll" (libhwprb32.so) from the library's
 * own folder (the folder it was loaded from: the link in the root's
 * folders), installs the hardware-check driver from "hwprb32.sys" in that
 * folder, asks it for the hardware type and removes it again.  The load
 * fails when the probe cannot run (the own folder unknown, hwprb32.dll or
 * one of its entries missing) and, on any other system, always: the
 * Windows 95 branch goes through a 16-bit library this system does not
 * have, so there the load fails as for a missing "hwident31.dll".  A
 * probe that runs but cannot install or ask leaves type 0. */
#ifndef KDIO_HWIDENT_H
#define KDIO_HWIDENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The embedded-controller maker's VXI manufacturer code and the system's
 * own (visa.h's VI_KD_MANF_ID), 12 bits. */
#define HWIDENT_CONTROLLER_MAKER 0xF4Cu
#define HWIDENT_OWN_MANUFACTURER 0x5D7u

/* Writes the code of the cached hardware type into *code: the
 * manufacturer in bits 16-27 and the model in bits 0-15 (type 8: the
 * controller maker's with model 0x00EF, 14: model 0x00C4, 34: the
 * system's own with model 0x0017), -1 for any other type (0: not an
 * embedded controller).  Answers 1; a null code is not written.  Any
 * thread. */
__attribute__((visibility("default"))) int32_t hwident(int32_t *code);

#ifdef __cplusplus
}
#endif

#endif

// The hardware-check driver's parts: the entry and dispatch (hwprb_k.cpp)
// and one handler per request kind.  Requests run on the caller's thread
// at PASSIVE_LEVEL; the driver holds no lock and keeps no state between
// requests (only the Plug and Play read-port flags of i_pnp, per image).
// A handler gets the request's system buffer, which holds the caller's
// record (its size checked by the dispatch) and receives the answer, and
// returns the bytes to hand back.
#pragma once

#include <stdint.h>

#include "nthost/ntkernel.h"

namespace hwprb {

// Read and write of one port or memory location in width bytes (1, 2, 4).
ULONG read_port(void *record, int width);
ULONG write_port(void *record, int width);
// The interrupt line check through the resource map, for driver.
ULONG irq_check(PDRIVER_OBJECT driver, void *record);
// The Plug and Play card search, the embedded controller's type, the GPIB
// chip module in the expansion slots.
ULONG find_pnp(void *record);
ULONG is_qbx_request(void *record);
ULONG module_found(void *record);
// The PCI card search with the card's serial memory word.
ULONG find_pci(void *record);

}  // namespace hwprb

// The driver's entry, which hwprb32.sys's DriverEntry is (and tests load
// with kh_load_driver_entry).
extern "C" NTSTATUS hwprb_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

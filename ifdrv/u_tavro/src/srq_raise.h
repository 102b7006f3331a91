// Raising a service request of an instrument (in its server): the request
// is queued for every session of the instrument's logical unit that has an
// SRQ handler, and each process concerned is woken through its SRQ event.
#pragma once

#include "objects.h"

namespace orbel {

// The line given when a process's queue already holds 32 requests.
constexpr const char *SRQ_LOST = "ORBEL SRQ EVENT WAS LOST DUE TO ICLOSE OR REMOVAL OF HANDLER";

// With the own-instrument flag set, device sessions of other instruments
// are passed over.  Takes SRQ mutexes (never the block mutex, which the
// caller may hold).  report gets the lost-request line; null drops it.
void raise_srq(const GlobalAttach &g, const InstrumentBlock &b, void (*report)(const char *line));

}  // namespace orbel

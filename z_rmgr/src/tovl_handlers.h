// The run's TOVL handlers.
//
// Error handler (installed for the run, removed around every bus access):
// reports the failing session's address and the error text, then ends the
// run fatally.  Interrupt handler (on TOVL's handler thread): reason 17, a
// system reset, and any unknown reason end the run fatally; reason 31
// only sets the run's flag.  A fatal end decided on TOVL's thread is
// carried out by the run's own thread at its next check.
#pragma once

#include "tovl.h"

namespace rmgr {

void rm_errhandler(INST id, int error);
void rm_intrhandler(INST id, int32_t reason, int32_t value);

}  // namespace rmgr

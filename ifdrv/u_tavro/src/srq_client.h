// install_srq of the interface driver.
#pragma once

#include "driver.h"

namespace orbel {

// Installs (non-null) or removes the session's SRQ handler.  0, or
// I_ERR_NORSRC with "ORBEL UNABLE TO ASSIGN SRQ QUEUE" when all 64 SRQ
// records are taken.
int install_srq(Session &s, vorba_srq_handler handler, void *user);

}  // namespace orbel

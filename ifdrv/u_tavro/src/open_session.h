// open and close of the interface driver.
#pragma once

#include "driver.h"

namespace orbel {

// open's steps: 0 with the new session in *out, or the ierrno with its line.
int session_open(int32_t primary, const char *bracket, const char *remote, vorba_info *info, Session **out);
// close: its SRQ state, locks and id slot go, the record is freed.  0.
int session_close(Session *s);

}  // namespace orbel

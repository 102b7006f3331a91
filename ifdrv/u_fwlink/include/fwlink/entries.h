// The link driver's entries as TOVL's table holds them (vorba.h gives each
// entry's contract).  Here is what the link driver adds:
//
// - Sessions are ids handed out by open (fwlink/session_table.h).  Every
//   entry but open and tovlinfo first checks them: before any open of the
//   process it returns 4 without a line; an unknown or closed id gives 4
//   and "ERROR, fwlink<Entry>, Invalid session!".  write clears *actual and
//   read *actual and *reason before the check.
// - open: service mode only for the bracket text "FWSERVICE" exactly; the
//   first open makes the process's object tree (3 when no transport knows
//   the unit); interface and device resources stay for later opens.  Runs
//   under the tree lock; its waits are bounded.
// - close: removes both handlers, unlocks until that fails, detaches the
//   session from its resource and ends its handler thread; returns at once.
// - abort: "ERROR, Session::abort, Not implemented!" and 22, always.
// - Timeouts are host-layer milliseconds, 0 none (a Deadline per call).
//
// Threads: any thread, also several on one session.
#pragma once

#include "vorba.h"

namespace fwlink {

int fwlinkOpen(void *reserved, int32_t primary, int32_t secondary, int32_t protocol, const char *bracket,
               const char *remote, vorba_info *info, void **session);
int fwlinkClose(void *session);
int fwlinkWrite(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual);
int fwlinkRead(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
               uint32_t *actual, int32_t *reason);
int fwlinkDocmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                void *data);
int fwlinkMap(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space, uint32_t pagestart,
              uint32_t pagecnt);
int fwlinkUnmap(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt);
int fwlinkLock(void *session, int32_t flags, uint32_t timeout);
int fwlinkUnlock(void *session);
int fwlinkInstallSrq(void *session, vorba_srq_handler handler, void *user);
int fwlinkInstallIntr(void *session, vorba_intr_handler handler, void *user);
int fwlinkSetIntr(void *session, int32_t reason, int32_t value);
int fwlinkTovlinfo(const vorba_tovlinfo *record);
int fwlinkAbort(void *session);

}  // namespace fwlink

extern "C" __attribute__((visibility("default"))) void fwlink_getentry(vorba_table *table, vorba_info *info);

// The built-in driver of the kernel card interfaces: the interfaces whose
// driver is isagpib, pcigpib or giocard are served by kernel card drivers
// in the kernel host, not by driver libraries.  TOVL binds them to the
// entry table below, which drives each session through one exclusive
// numbered device of the card driver ("\\.\<prefix>000" .. "199") and the
// device-control records of o_winnt/pil_records.h.
//
// Per session: the first free numbered device is opened (a busy one is
// skipped; all 200 busy gives I_ERR_NORSRC), its version record must read
// PIL_VERSION_TEXT, 4, 4 (else I_ERR_VERSION), then the open request names
// the interface (its logical unit in decimal, its symbolic name when the
// unit is 0) and the device address.  Reads, writes and commands are each
// followed by the last-error request, whose ierrno, count and reason are
// the call's answer; the session's settings (timeout, termination
// character, lock wait, END) go to the device with the set-mode request
// whenever they change.  A session with a handler keeps one thread that
// holds a signal request pending and hands what it brings to TOVL's
// handler queue.
//
// Failures of the device calls themselves: a kernel host that has gone
// gives I_ERR_NOCONN; a cancelled or alerted request I_ERR_INTERRUPT; any
// other I_ERR_OS, unless the last-error request gives the driver's own
// number.
#pragma once

#include <cstdint>
#include <string>

#include "o_winnt/pil_records.h"
#include "vorba.h"
#include "winhost/wintypes.h"

namespace tovl::core {

// Fills table and info for a driver name (lower case) served by a kernel
// card driver and answers true; false for any other name, touching
// nothing.
bool kdev_bind(const std::string &driver, vorba_table *table, vorba_info *info);

// The records the driver builds, apart for tests.

// The open record of an interface (info) and a device address: primary -1
// the interface, -2 its commander, else primary and secondary (-1 none).
pil_open_record kdev_open_record(const vorba_info &info, int32_t primary, int32_t secondary, uint32_t process_tag);

// The set-mode record of a transfer.  A write sets the END bit (flags
// VORBA_FLAG_END) and keeps the termination character of last; a read sets
// the termination character (flags VORBA_FLAG_TERMCHR, termchar's low
// byte) and keeps last's END bit; both take the timeout and lock wait.
enum class KdevTransfer { Write, Read };
pil_setmode_record kdev_setmode_record(const pil_setmode_record &last, KdevTransfer transfer, int32_t flags,
                                       uint32_t timeout, int32_t termchar);
// The device's mode before any set-mode request of the session: the
// transfer bits without END or termination character, no timeout, lock
// wait on.
pil_setmode_record kdev_initial_mode();
bool kdev_same_mode(const pil_setmode_record &a, const pil_setmode_record &b);

// The answer of one device call: ok and the Win32 error it failed with,
// and the last-error record when one was fetched (null when none was, or
// when fetching it failed with fetch_error).
struct KdevOutcome {
    bool ok = true;
    DWORD error = 0;
    const pil_geterr_record *last = nullptr;
    DWORD fetch_error = 0;
};
int kdev_result(const KdevOutcome &outcome);

// The numbered device a session opened (0..199); -1 for none.  For tests.
int kdev_device_number(void *session);
// Waits up to ms (host clock) until the session has n device calls in
// progress; answers whether it has.  For tests.
bool kdev_wait_calls(void *session, int n, uint32_t ms);

}  // namespace tovl::core

// The link driver's process-wide state: the root of the object tree, the
// tree lock, TOVL's callbacks, the interrupt-enable bookkeeping and the
// error printer.
//
// Threads: every call may come from any thread.  The root is created and
// the tree changed only under the tree lock (treeLock); the interrupt-enable
// count and the registrations it makes are serialised process-wide.
#pragma once

#include <cstdint>
#include <mutex>

#include "vorba.h"
#include "winhost/wintypes.h"

namespace fwlink {

class Base;

// The process's root; null until the first open made it.  Read and set
// under treeLock.
Base *root();
void setRoot(Base *base);
std::mutex &treeLock();

// Stores the three callbacks of TOVL's record (copied; record may go).
void setTovlInfo(const vorba_tovlinfo *record);

// The manual-reset event that is set while TOVL lets handlers run; created
// set when the library is loaded.
HANDLE intrsEnabled();
// TOVL's delivery control: sets intrsEnabled for a non-zero enabled, resets
// it for 0.  Only sets or resets the event.
void intrEnableFn(int enabled);
// The count of interfaces whose sessions need handlers: the first up
// registers intrEnableFn with TOVL, the last down withdraws it.
void intrEnableCountUp();
void intrEnableCountDown();
int32_t intrEnableCount();

// One line through TOVL's put_msg: "T5291: ", on the Windows 95 family the
// local time ("Thu Dec 17 12:49:02 2026 : "), then the message; at most
// 1023 characters (a longer one is cut).  A line holding "ignorethis" is
// dropped; without put_msg (tovlinfo not called yet) every line is.
// Returns 0.
int errorPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The firmware update's status window procedure, exported by name with the
// window procedure's signature: the destroy message (2) ends the window's
// message loop, paint (0x0F) writes its two lines through put_msg, close
// (0x10) destroys it as the default procedure does; every result 0.  Any
// thread; it takes no lock.
extern "C" intptr_t WindowProc(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace fwlink

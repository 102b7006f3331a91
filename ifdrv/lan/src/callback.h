// The callback service: the RPC service of the driver's callback program,
// made once per process at the first callback enable, its thread, the
// enabling of a session's service-request and interrupt callbacks on the
// server, and the delivery of callbacks to the sessions' handlers.
//
// Safe form.  The service listens on the local address of the connection
// to the server that made it (127.0.0.1 for a server on this computer),
// never on every interface, and that address is the one the callback
// address record carries.  A connection to it is served only when it
// comes from the address of a host record in use; any other is closed at
// once.
//
// Threads.  The callback thread polls every service socket (2 s slices;
// poll, so any descriptor is served), hands a connection to the RPC run
// time only when whole call records wait on it (callback_input.h),
// serves input only while the interrupt-enable event is set (so nothing
// runs while TOVL holds delivery back) and runs the handlers, one at a
// time.  Delivery holds the session for the handler's run, and close
// waits for a running handler (wait_handlers).
#pragma once

#include <rpc/rpc.h>

#include <cstdint>

#include "lan_driver.h"

namespace lan {

// Enables (on) or disables the server's SRQ (srq set) or interrupt
// callbacks of the session: makes the callback service first when an
// enable finds it unmade, then the protocol's set-callback.  A disable
// before the service exists is 0.  Takes the global mutex for its run.
// 0 or the error, with its line.
int enable_srq_callback(Session &s, bool on);
int enable_intr_callback(Session &s, bool on);

// From the driver's dispatcher, on the callback thread: a service request
// or an interrupt naming the session by handle (len bytes).  A handle of
// another length, or one that names no open session, calls nothing and
// writes its line.
void deliver_srq(const char *handle, unsigned len);
void deliver_intr(const char *handle, unsigned len, int32_t reason, int32_t value);

// Waits until no handler of s runs on the callback thread (at most
// kHandlerWaitMs; at once on the callback thread itself, where a handler
// may close its own session).  The caller has cleared s's handlers or
// marked it closed first.
void wait_handlers(Session &s);
constexpr uint32_t kHandlerWaitMs = 1000;

// Whether the calling thread is the callback thread.
bool on_callback_thread();

// The callback address record as made (address 0 while unmade).
CallbackAddr callback_address();

}  // namespace lan

// Handler delivery: drivers report service requests and interrupts through
// the trampolines below on their own threads; TOVL queues them and runs the
// sessions' handlers in order on its one handler thread, while delivery is
// not held.
#pragma once

#include <cstdint>

#include "tovl.h"

namespace tovl::core {

// The user word TOVL gives a driver with a handler: the session id.
inline void *user_word(INST id) { return reinterpret_cast<void *>(static_cast<intptr_t>(id)); }
void srq_trampoline(void *user);
void intr_trampoline(void *user, int32_t reason, int32_t value);

// The callbacks of the record handed to each driver's tovlinfo entry.
void register_intr_enable(vorba_intr_enable_fn fn, int on);
void get_intr_enable(int *state);

// Runs the handler of one event on the handler thread (sessions.cpp).
void run_handler(INST id, bool srq, int32_t reason, int32_t value);

void start_delivery();
// Drops queued events, ends waits and stops the handler thread.
void stop_delivery();
// Nested hold and release of delivery; a hold made off the handler
// thread returns once no handler runs.
void hold_delivery();
void release_delivery();
// Returns once no handler of session id runs (at once on the handler
// thread).
void wait_handlers_of(INST id);
// iwaithdlr: lets queued handlers run while the caller waits, when every
// hold in effect is the caller's own.
int wait_handler(uint32_t ms);

}  // namespace tovl::core

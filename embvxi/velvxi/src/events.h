// Service requests and interrupts: the handlers a session has, the bus
// event handler, the process's queue and its delivery.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velvxi {

// Re-evaluates s's handlers against what it had (previous reasons,
// interrupt and service-request handlers): the process's handler count and
// TOVL's interrupt-enable registration, the bus event handlers of s's
// event mask and its enable mask.  Every lost handler kind counts down.
void register_handlers(Session *s, uint32_t previous_reasons, vorba_intr_handler previous_intr,
                       vorba_srq_handler previous_srq);

// Delivers p's queue while TOVL lets handlers run (the driver lock is
// taken; a delivery already running returns at once).
void dispatch(Process *p);

// The process record is given back: TOVL's interrupt-enable function no
// longer reaches it.
void forget_process(Process *p);

// The bus library's event handler of every session.
void bus_event(QBX_SESSION bus, uint32_t event, uint32_t value);

}  // namespace velvxi

// Handler calls.
#include "delivery.h"
#include "errors.h"
#include "sessions.h"

using namespace tovl::core;

// Removing a handler returns once no handler of the session runs.
extern "C" int ionsrq(INST id, tovl_srqhandler fn) {
    return finish(id, with_session(id, [&](Session &s) {
                      if (!s.entries().install_srq) return I_ERR_NOTSUPP;
                      // Delivery runs before the driver learns of the handler, so a request that
                      // arrives at once finds it ready.
                      if (fn) start_delivery();
                      int err;
                      {
                          std::lock_guard lock(s.mutex);
                          // The driver gets the trampoline and the session's user word, not the
                          // application's function, or null to remove the handler.
                          err = s.entries().install_srq(s.driver_session, fn ? srq_trampoline : nullptr,
                                                          user_word(s.id));
                          // Set only when the driver agreed, and under the same lock, so that the
                          // driver's state and the session's handler stay in step.
                          if (!err) s.srq = fn;
                      }
                      // Waits after the lock is released: a handler still running may call
                      // something like itimeout, which takes the same mutex, and the two would
                      // wait for each other.
                      if (!err && !fn) wait_handlers_of(s.id);
                      return err;
                  }));
}

extern "C" int ionintr(INST id, tovl_intrhandler fn) {
    return finish(id, with_session(id, [&](Session &s) {
                      if (!s.entries().install_intr) return I_ERR_NOTSUPP;
                      // As in ionsrq, delivery starts first, and only for an install; a removal
                      // needs no start.
                      if (fn) start_delivery();
                      int err;
                      {
                          std::lock_guard lock(s.mutex);
                          err = s.entries().install_intr(s.driver_session, fn ? intr_trampoline : nullptr,
                                                           user_word(s.id));
                          if (!err) s.intr = fn;
                      }
                      // Outside the lock for the same reason as in ionsrq. A failed removal does
                      // not wait, since the handler is still installed.
                      if (!err && !fn) wait_handlers_of(s.id);
                      return err;
                  }));
}

extern "C" int isetintr(INST id, int32_t reason, int32_t value) {
    return finish(id, with_session(id, [&](Session &s) {
                      if (!s.entries().set_intr) return I_ERR_NOTSUPP;
                      return s.entries().set_intr(s.driver_session, reason, value);
                  }));
}

extern "C" int iholdintr(void) {
    hold_delivery();
    return 0;
}

extern "C" int ireleaseintr(void) {
    release_delivery();
    return 0;
}

// A wait whose time passed is an answer, not a failure: callers poll with
// it, so the error handler does not run for it.
extern "C" int iwaithdlr(uint32_t ms) {
    int err = wait_handler(ms);
    // The wait belongs to no session, hence id 0.
    return finish(0, err, err != I_ERR_TIMEOUT);
}

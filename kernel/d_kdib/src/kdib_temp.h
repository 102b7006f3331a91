// The temporary session a device or commander driver calls the interface
// with: it names the interface as its driver and carries the caller's
// settings, so the interface's grab lets the caller's own nested calls in.
#pragma once

#include "i_kdib/kdibintf.h"
#include "ierrno.h"

class kdib_temp {
  public:
    // A fresh session on the interface (none when memory is short: s()
    // is null).
    explicit kdib_temp(kdibintf &interface);
    ~kdib_temp();
    kdib_temp(const kdib_temp &) = delete;
    kdib_temp &operator=(const kdib_temp &) = delete;

    session *s() const { return s_; }
    // process_tag, owner, mode, timeout, termchar, may_block and
    // srq_pending of from.  A mode without method bits takes method (the
    // device driver's sihint, 0 for none).
    void copy(const session &from, uint32_t method = 0);

  private:
    session *s_;
};

// Raises a non-zero number (PIL_STATUS_ERRNO).
inline void kdib_check(int number) {
    if (number) pil_raise(number);
}

// A grab taken for the life of the object: take raises a failed grab's
// number (PIL_STATUS_ERRNO).
class kdib_grab {
  public:
    kdib_grab() = default;
    ~kdib_grab() {
        if (driver_) driver_->release_driver();
    }
    kdib_grab(const kdib_grab &) = delete;
    kdib_grab &operator=(const kdib_grab &) = delete;
    void take(selectable_driver &d, session &s) {
        kdib_check(d.grab_driver(s));
        driver_ = &d;
    }

  private:
    selectable_driver *driver_ = nullptr;
};

// The frame of a device or commander transfer: count 0 answers at once (a
// read's reason 1); else the caller's timer on self, a temporary session
// (9 without), the lock check and the grab of self, the caller's settings
// in the temporary session (method as kdib_temp::copy), then body(temp,
// count, total): count stays 0 until the body's transfer moves bytes into
// it, so a failure before the transfer reports none.  A failure raised anywhere in it
// ends here with its number; what the frame took is given back either way.
template <class Body>
int kdib_transfer(selectable_driver &self, kdibintf &interface, session &s, uint32_t method, uint32_t &count,
                  int *reason, Body body) {
    if (reason) *reason = 0;
    if (count == 0) {
        if (reason) *reason = KDIB_REASON_COUNT;
        return 0;
    }
    uint32_t total = count;
    count = 0;
    kdib_temp temp(interface);
    bool timer = false;
    int r = pil_catch([&] {
        kdib_check(self.settimer(s));
        timer = true;
        if (!temp.s()) pil_raise(I_ERR_NORSRC);
        kdib_check(self.lock_check(s));
        kdib_grab own;
        own.take(self, s);
        temp.copy(s, method);
        return body(*temp.s(), count, total);
    });
    if (timer) self.unsettimer(s);
    return r;
}

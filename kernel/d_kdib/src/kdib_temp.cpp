#include "kdib_temp.h"

#include <new>

#include "i_kdib/kdibintf.h"

kdib_temp::kdib_temp(kdibintf &interface) : s_(new (std::nothrow) session) {
    if (s_) s_->driver = &interface;
}

kdib_temp::~kdib_temp() { delete s_; }

void kdib_temp::copy(const session &from, uint32_t method) {
    if (!s_) return;
    s_->process_tag = from.process_tag;
    s_->owner = from.owner;
    s_->mode = from.mode;
    // Mend: the sihint set on a device session takes effect: the caller's
    // mode without method bits would otherwise reach the chip as "use the
    // interface's sihint" and the device's choice would be lost.
    if (!(s_->mode & KDIB_MODE_METHOD)) s_->mode |= method & KDIB_MODE_METHOD;
    s_->timeout = from.timeout;
    s_->termchar = from.termchar;
    s_->may_block = from.may_block;
    s_->srq_pending = from.srq_pending;
}

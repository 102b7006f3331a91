// The per-handle session: its life, and its reads and writes through the
// driver it selected.
#include "o_winnt/pk_k.h"

#include "ierrno.h"
#include "o_winnt/pil_os.h"

namespace {
NTSTATUS status_of(int32_t number) { return static_cast<NTSTATUS>(pil2nterr(number)); }
}  // namespace

pk_k::pk_k(int32_t i) : index(i) {}

pk_k::~pk_k() {
    if (!listed()) return;
    owner = pil_current_thread();
    selectable_driver *d = driver;
    d->del_session(this);
    kunselect(d);
}

bool pk_k::listed() const {
    if (!driver) return false;
    for (const session *s = driver->sessions; s; s = s->next)
        if (s == this) return true;
    return false;
}

NTSTATUS pk_k::read(void *buffer, uint32_t length, uint32_t &count) {
    owner = pil_current_thread();
    count = 0;
    // Mend: the failure is kept as the handle's last error, so geterr
    // reports it (it used to keep the earlier request's, often success).
    if (!driver) return status_of(last_result = I_ERR_BADID);
    uint32_t n = length;
    int reason = 0;
    last_result = driver->bfread(*this, buffer, n, reason);
    last_count = n;
    last_reason = reason;
    count = n;
    return status_of(last_result);
}

NTSTATUS pk_k::write(void *buffer, uint32_t length, uint32_t &count) {
    owner = pil_current_thread();
    count = 0;
    if (!driver) return status_of(last_result = I_ERR_BADID);
    uint32_t n = length;
    last_result = driver->bfwrite(*this, buffer, n);
    last_count = n;
    count = n;
    return status_of(last_result);
}

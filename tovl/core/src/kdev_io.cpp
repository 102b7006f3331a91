// Writes, reads and commands of a kernel card session: each one request
// and the last-error request after it, whose ierrno, count and reason are
// the answer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ierrno.h"
#include "kdev_session.h"
#include "winhost/device.h"

namespace tovl::core {
namespace {

// Merges the call's settings into the mode last recorded, under the mutex because lock and map
// requests change it outside the pair. A write with END gives 0x0E, a read with a termination
// character then 0x8E, and the next such write 0x8E again, so with equal timeout and lock wait
// kdev_sync_mode sends nothing.
pil_setmode_record mode_for(KdevSession &s, KdevTransfer t, int32_t flags, uint32_t timeout, int32_t termchar) {
    std::lock_guard lock(s.mutex);
    return kdev_setmode_record(s.mode, t, flags, timeout, termchar);
}

}  // namespace

int kdev_write(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    if (actual) *actual = 0;
    if (!buf && count) return I_ERR_PARAM;
    if (count == 0) return 0;
    KdevCall call(session);
    KdevSession &s = *call;
    // Declared after call so that it is destroyed first: the pair is given up while call still
    // keeps the session alive. The timeout here bounds only the wait for the pair; the device gets
    // its own through the mode.
    KdevPair pair(call, timeout);
    if (pair.error()) return pair.error();
    if (int err = kdev_sync_mode(s, mode_for(s, KdevTransfer::Write, flags, timeout, 0))) return err;
    // The set-mode request does not watch for aborts, so one that came meanwhile is caught here
    // before data is sent. A later one is caught inside kdev_request.
    if (pair.aborted()) return I_ERR_INTERRUPT;
    DWORD n = 0;
    DWORD e = kdev_request(s.handle, KdevOp::Write, 0, const_cast<char *>(buf), count, nullptr, 0, &n, &pair);
    pil_geterr_record last{};
    bool have = false;
    int err = kdev_answer(s, e == 0, e, &last, &have);
    // The driver's count is capped at the request: 120 reported for 100 bytes gives 100. Without a
    // last-error record the count of the request itself is used.
    if (actual) *actual = have ? std::min(last.count, count) : n;
    return err;
}

int kdev_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
              uint32_t *actual, int32_t *reason) {
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    if (!buf && size) return I_ERR_PARAM;
    // A buffer of no bytes is full at once, so the read ends by count without a device request.
    if (size == 0) {
        if (reason) *reason = I_TERM_MAXCNT;
        return 0;
    }
    KdevCall call(session);
    KdevSession &s = *call;
    KdevPair pair(call, timeout);
    if (pair.error()) return pair.error();
    if (int err = kdev_sync_mode(s, mode_for(s, KdevTransfer::Read, flags, timeout, termchar))) return err;
    if (pair.aborted()) return I_ERR_INTERRUPT;
    DWORD n = 0;
    DWORD e = kdev_request(s.handle, KdevOp::Read, 0, nullptr, 0, buf, size, &n, &pair);
    pil_geterr_record last{};
    bool have = false;
    int err = kdev_answer(s, e == 0, e, &last, &have);
    if (actual) *actual = have ? std::min(last.count, size) : n;
    // Without a last-error record the reason stays 0.
    if (reason && have) *reason = last.reason;
    return err;
}

// The block goes behind the command's header and comes back there; it is
// copied back to the caller only when the command succeeded.  The device
// takes no width: its commands know their own units.
int kdev_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
               void *data) {
    // Must precede the size computation below, where a negative length would turn into a huge
    // size_t.
    if (length < 0 || length > KDEV_MAX_COMMAND || (length > 0 && !data)) return I_ERR_PARAM;
    KdevCall call(session);
    KdevSession &s = *call;
    std::vector<unsigned char> block(sizeof(pil_docmd_record) + static_cast<size_t>(length));
    pil_docmd_record head{};
    head.command = code;
    head.lockwait = (flags & VORBA_FLAG_LOCKWAIT) ? 1 : 0;
    head.timeout = timeout;
    head.length = length;
    std::memcpy(block.data(), &head, sizeof head);
    if (length) std::memcpy(block.data() + sizeof head, data, static_cast<size_t>(length));
    KdevPair pair(call, timeout);
    // No set-mode request is needed, since the command's header carries its own timeout and lock
    // wait.
    if (pair.error() || pair.aborted()) return pair.error() ? pair.error() : I_ERR_INTERRUPT;
    const auto size = static_cast<DWORD>(block.size());
    DWORD e = kdev_request(s.handle, KdevOp::Ioctl, PIL_IOCTL_DOCMD, block.data(), size, block.data(), size, nullptr,
                           &pair);
    // Keeps the recorded mode in step with the header's settings, even after a failure. After a
    // command with 5000, a read with 1000 then differs and sends set-mode again.
    kdev_note_settings(s, head.timeout, head.lockwait);
    int err = kdev_answer(s, e == 0, e);
    if (!err && length) std::memcpy(data, block.data() + sizeof head, static_cast<size_t>(length));
    return err;
}

}  // namespace tovl::core

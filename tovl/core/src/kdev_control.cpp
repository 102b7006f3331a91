// Locks and maps of a kernel card session.  These requests answer in
// their own records, so they run beside the session's request pair.
#include <algorithm>

#include "ierrno.h"
#include "kdev_session.h"
#include "winhost/device.h"

namespace tovl::core {
namespace {

// The answer of a request that carries its result in its record.
int own_answer(DWORD error, int32_t result) {
    KdevOutcome o;
    o.ok = error == 0;
    o.error = error;
    if (error) return kdev_result(o);
    return result;
}

int lock_request(KdevSession &s, DWORD code, int16_t lockwait, uint32_t timeout) {
    pil_lock_record rec{};
    rec.lockwait = lockwait;
    rec.timeout = timeout;
    DWORD e = kdev_ioctl(s.handle, code, &rec, sizeof rec, sizeof rec);
    kdev_note_settings(s, timeout, lockwait);
    return own_answer(e, rec.result);
}

// The settings the device has now, for the requests TOVL gives none.
void current_settings(KdevSession &s, int16_t *lockwait, uint32_t *timeout) {
    std::lock_guard lock(s.mutex);
    *lockwait = s.mode.lockwait;
    *timeout = s.mode.timeout;
}

int unmap_request(KdevSession &s, const KdevMap &m) {
    pil_map_record rec{};
    current_settings(s, &rec.lockwait, &rec.timeout);
    rec.uaddr = m.id;
    rec.space = m.space;
    rec.first = m.first;
    rec.count = m.count;
    DWORD e = kdev_ioctl(s.handle, PIL_IOCTL_UNMAP, &rec, sizeof rec, sizeof rec);
    return own_answer(e, rec.result);
}

}  // namespace

int kdev_lock(void *session, int32_t flags, uint32_t timeout) {
    KdevCall call(session);
    return lock_request(*call, PIL_IOCTL_LOCK, (flags & VORBA_FLAG_LOCKWAIT) ? 1 : 0, timeout);
}

int kdev_unlock(void *session) {
    KdevCall call(session);
    int16_t lockwait;
    uint32_t timeout;
    current_settings(*call, &lockwait, &timeout);
    return lock_request(*call, PIL_IOCTL_UNLOCK, lockwait, timeout);
}

// The record's user address is the kernel host's view id; the process
// address is the view as the session's handle sees it.
int kdev_map(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space, uint32_t pagestart,
             uint32_t pagecnt) {
    *address = nullptr;
    KdevCall call(session);
    KdevSession &s = *call;
    pil_map_record rec{};
    rec.lockwait = (flags & VORBA_FLAG_LOCKWAIT) ? 1 : 0;
    rec.timeout = timeout;
    rec.space = space;
    rec.first = pagestart;
    rec.count = pagecnt;
    DWORD e = kdev_ioctl(s.handle, PIL_IOCTL_MAP, &rec, sizeof rec, sizeof rec);
    kdev_note_settings(s, timeout, rec.lockwait);
    if (int err = own_answer(e, rec.result)) return err;
    KdevMap m{nullptr, rec.uaddr, space, pagestart, pagecnt};
    m.address = static_cast<char *>(kdh_device_view(s.handle, rec.uaddr));
    if (!m.address) {
        unmap_request(s, m);  // mapped in the kernel host, but not to be reached from here
        return I_ERR_BADMAP;
    }
    std::lock_guard lock(s.mutex);
    s.maps.push_back(m);
    *address = m.address;
    return 0;
}

int kdev_unmap(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt) {
    KdevCall call(session);
    KdevSession &s = *call;
    KdevMap m;
    {
        std::lock_guard lock(s.mutex);
        auto it = std::find_if(s.maps.begin(), s.maps.end(), [&](const KdevMap &k) {
            return k.address == address && k.space == space && k.first == pagestart && k.count == pagecnt;
        });
        if (it == s.maps.end()) return I_ERR_BADMAP;
        m = *it;
    }
    if (int err = unmap_request(s, m)) return err;
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.maps.begin(), s.maps.end(),
                           [&](const KdevMap &k) { return k.address == m.address && k.id == m.id; });
    if (it != s.maps.end()) s.maps.erase(it);
    return 0;
}

}  // namespace tovl::core

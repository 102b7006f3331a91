// The per-handle session's request decoder: one record per device-control
// code, each checked for its length before anything else.
#include <cstring>

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "o_winnt/pk_k.h"

namespace {

NTSTATUS status_of(int32_t number) { return static_cast<NTSTATUS>(pil2nterr(number)); }

// The bytes a code's record needs in the buffer (max of the input and
// output lengths) and written back (the output length); -1: no record of
// that code is decoded here.
struct Layout {
    uint32_t code;
    uint32_t size;
    bool out;  // the record has fields written back
};
constexpr Layout kLayouts[] = {
    {PIL_IOCTL_GETERR, sizeof(pil_geterr_record), true},   {PIL_IOCTL_DOCMD, sizeof(pil_docmd_record), true},
    {PIL_IOCTL_LOCK, sizeof(pil_lock_record), true},       {PIL_IOCTL_UNLOCK, sizeof(pil_lock_record), true},
    {PIL_IOCTL_MAP, sizeof(pil_map_record), true},         {PIL_IOCTL_UNMAP, sizeof(pil_map_record), true},
    {PIL_IOCTL_SESSFLAGS, sizeof(pil_sessflags_record), false},
    {PIL_IOCTL_INTRREAS, sizeof(pil_intrreas_record), false},
    {PIL_IOCTL_OPEN, sizeof(pil_open_record), true},       {PIL_IOCTL_STOPSIG, 0, false},
    {PIL_IOCTL_SETMODE, sizeof(pil_setmode_record), false},
};

const Layout *layout_of(uint32_t code) {
    for (const Layout &l : kLayouts)
        if (l.code == code) return &l;
    return nullptr;
}

// The codes that need a selected driver.
bool needs_driver(uint32_t code) {
    switch (code) {
    case PIL_IOCTL_DOCMD:
    case PIL_IOCTL_LOCK:
    case PIL_IOCTL_UNLOCK:
    case PIL_IOCTL_MAP:
    case PIL_IOCTL_UNMAP:
    case PIL_IOCTL_SESSFLAGS:
    case PIL_IOCTL_INTRREAS: return true;
    default: return false;
    }
}

}  // namespace

NTSTATUS pk_k::ioctl(uint32_t code, void *record, uint32_t in_length, uint32_t out_length) {
    owner = pil_current_thread();
    const Layout *l = layout_of(code);
    if (!l) {
        last_result = pil_generr(3, I_ERR_INTERNAL, 2, nullptr);
        return status_of(last_result);
    }
    // Bad input: a buffer shorter than the record is refused before any
    // other check (the driver would read and write past it).
    const uint32_t buffer = in_length > out_length ? in_length : out_length;
    if (buffer < l->size || (l->out && out_length < l->size)) {
        last_result = I_ERR_PARAM;
        return status_of(last_result);
    }
    if (needs_driver(code) && !driver) {
        last_result = I_ERR_BADID;
        return status_of(last_result);
    }
    switch (code) {
    case PIL_IOCTL_GETERR: {
        pil_geterr_record r{last_result, last_count, last_reason};
        std::memcpy(record, &r, sizeof r);
        last_result = 0;
        break;
    }
    case PIL_IOCTL_DOCMD: last_result = docmd(record, in_length, out_length); break;
    case PIL_IOCTL_LOCK:
    case PIL_IOCTL_UNLOCK: {
        pil_lock_record r;
        std::memcpy(&r, record, sizeof r);
        may_block = r.lockwait;
        timeout = r.timeout;
        r.result = code == PIL_IOCTL_LOCK ? driver->lock(*this) : driver->unlock(*this);
        std::memcpy(record, &r, sizeof r);
        last_result = 0;
        break;
    }
    case PIL_IOCTL_MAP:
    case PIL_IOCTL_UNMAP: {
        pil_map_record r;
        std::memcpy(&r, record, sizeof r);
        if (code == PIL_IOCTL_MAP)
            map(r);
        else
            unmap(r);
        std::memcpy(record, &r, sizeof r);
        last_result = 0;
        break;
    }
    case PIL_IOCTL_SESSFLAGS: {
        pil_sessflags_record r;
        std::memcpy(&r, record, sizeof r);
        want_srq = r.want_srq;
        want_intr = r.want_intr;
        driver->session_changed();
        last_result = 0;
        break;
    }
    case PIL_IOCTL_INTRREAS: {
        pil_intrreas_record r;
        std::memcpy(&r, record, sizeof r);
        // Bad input: the session keeps reasons 0..31.
        if (r.index < 0 || r.index > 31) {
            last_result = I_ERR_PARAM;
            break;
        }
        setintrreason(r.index, r.value);
        last_result = 0;
        break;
    }
    case PIL_IOCTL_OPEN: {
        pil_open_record r;
        std::memcpy(&r, record, sizeof r);
        last_result = open(r);
        std::memcpy(record, &r, sizeof r);
        break;
    }
    case PIL_IOCTL_STOPSIG:
        stopsig();
        // Mend: the request succeeds; the stale last_result of an earlier
        // request made a successful stop look failed.
        return STATUS_SUCCESS;
    case PIL_IOCTL_SETMODE: {
        pil_setmode_record r;
        std::memcpy(&r, record, sizeof r);
        mode = r.mode | r.more;
        timeout = r.timeout;
        termchar = r.termchar;
        may_block = r.lockwait;
        last_result = 0;
        break;
    }
    }
    return status_of(last_result);
}

int pk_k::docmd(void *record, uint32_t in_length, uint32_t out_length) {
    pil_docmd_record r;
    std::memcpy(&r, record, sizeof r);
    const uint32_t buffer = in_length > out_length ? in_length : out_length;
    // Bad input: the data must lie inside the request's buffer.
    if (r.length < 0 || static_cast<uint64_t>(r.length) + sizeof r > buffer) return I_ERR_PARAM;
    may_block = r.lockwait;
    timeout = r.timeout;
    return driver->bdocmd(*this, r.command, r.length, static_cast<char *>(record) + sizeof r);
}

int pk_k::open(pil_open_record &r) {
    char name[PIL_OPEN_NAME + 1];
    std::memcpy(name, r.name, PIL_OPEN_NAME);
    name[PIL_OPEN_NAME] = '\0';  // read up to its 40th byte
    // Safe form: the mappings of a process are told apart by the client's
    // real process id, whatever tag the record carries.
    process_tag = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId()));
    // Mend: a second open gives the earlier selection back first, so no
    // driver lists this session twice.
    if (listed()) {
        selectable_driver *old = driver;
        old->del_session(this);
        kunselect(old);
    }
    driver = kselect(name, r.primary, r.secondary, r.third);
    r.index = index;
    if (!driver) return pil_generr(3, I_ERR_BADADDR, 1, nullptr);
    return driver->add_session(this);
}

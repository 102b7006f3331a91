// map and unmap: windows per space, the device's memory from its
// resource-manager record, and the process's shared memory.
#include "maps.h"

#include "embvxi/busward_records.h"
#include "ierrno.h"
#include "rm_record.h"
#include "session_lock.h"
#include "velvxi.h"
#include "winhost/wintime.h"

namespace velvxi {
namespace {

// The controller's range of one space (bit 1 A16, 2 A24, 4 A32): the page
// mappings' when the environment's page-mapping spaces have the bit, else
// the window mappings'.
void range_of(uint16_t kind, uint32_t &low, uint32_t &high) {
    // kind must be a single space bit, as it is both the mask tested here and the case chosen
    // below. Both bounds are inclusive.
    const bool page = env16(BUS_ENV_PAGE_SPACES) & kind;
    switch (kind) {
    case BUS_KIND_PROCESS:
        low = env16(page ? BUS_ENV_PAGE_A16_LOW : BUS_ENV_WINDOW_A16_LOW);
        high = env16(page ? BUS_ENV_PAGE_A16_HIGH : BUS_ENV_WINDOW_A16_HIGH);
        return;
    case BUS_KIND_PAGE:
        low = env32(page ? BUS_ENV_PAGE_A24_LOW : BUS_ENV_WINDOW_A24_LOW);
        high = env32(page ? BUS_ENV_PAGE_A24_HIGH : BUS_ENV_WINDOW_A24_HIGH);
        return;
    default:
        low = env32(page ? BUS_ENV_PAGE_A32_LOW : BUS_ENV_WINDOW_A32_LOW);
        high = env32(page ? BUS_ENV_PAGE_A32_HIGH : BUS_ENV_WINDOW_A32_HIGH);
    }
}

// Works in 64 KB pages with both ends included: for a range of 0x200000 to 0x7FFFFF, page 0x70
// with count 0x10 ends at 0x7F and fits, while count 0x11 does not. count must not be 0, or the
// last page would fall before the first.
bool fits(uint16_t kind, uint32_t page, uint32_t count) {
    uint32_t low = 0, high = 0;
    range_of(kind, low, high);
    return page >= (low >> 16) && page + count - 1 <= (high >> 16);
}

// Callers have limited page and count to 16 bits, so the shifts to bytes stay within 32 bits.
int paged(uint16_t kind, uint32_t page, uint32_t count, Window *w) {
    if (!fits(kind, page, count)) return I_ERR_NOTIMPL;
    *w = {kind, page << 16, count << 16, 0};
    return I_ERR_NOERROR;
}

// Space 4: the device's memory.
int device_window(const Session *s, uint32_t page, uint32_t count, Window *w) {
    RmRecord r;
    if (rm_record(s->logical_address, &r) != I_ERR_NOERROR) return I_ERR_BADMAP;
    const uint32_t base = static_cast<uint32_t>(r.memory_base), size = static_cast<uint32_t>(r.memory_size);
    if (r.memory_space == 24) {
        // Base and size are in 256-byte units here, so 8 bits less make a 64 KB page. Base 0x2000
        // turns page 0 into 0x20, and size 0x1000 puts the last page at 0x2F: count 16 is
        // accepted, 17 gives I_ERR_BADMAP. Size 0 is refused first, because size - 1 would wrap.
        page += base >> 8;
        if (count > 255 || page > 255) return I_ERR_PARAM;
        if (size == 0 || page + count - 1 > ((base + size - 1) >> 8)) return I_ERR_BADMAP;
        return paged(BUS_KIND_PAGE, page, count, w);
    }
    if (r.memory_space == 32) {
        // A32 units are already 64 KB pages, so base and size are used without a shift.
        page += base;
        if (page > 0xFFFF) return I_ERR_PARAM;
        if (size == 0 || page + count - 1 > base + size - 1) return I_ERR_BADMAP;
        return paged(BUS_KIND_WINDOW, page, count, w);
    }
    return I_ERR_BADMAP;
}

}  // namespace

int map_window(const Session *s, int32_t space, uint32_t page, uint32_t count, Window *w) {
    const bool device = s->kind == kDevice;
    switch (space) {
    case kMapA16: {
        if (s->kind == kCommander) return I_ERR_NOTSUPP;
        uint32_t low = 0, high = 0;
        // Page and count are ignored: the caller gets the whole A16 range, its size counted with
        // both ends.
        range_of(BUS_KIND_PROCESS, low, high);
        *w = {BUS_KIND_PROCESS, low, high - low + 1, 0};
        return I_ERR_NOERROR;
    }
    case kMapA24:
        if (s->kind == kCommander) return I_ERR_NOTSUPP;
        if (count == 0 || count >= 256 || page >= 256) return I_ERR_PARAM;
        return paged(BUS_KIND_PAGE, page, count, w);
    case kMapA32:
        if (s->kind == kCommander) return I_ERR_NOTSUPP;
        if (count == 0 || count >= 0xFFFF || page > 0xFFFF) return I_ERR_PARAM;
        return paged(BUS_KIND_WINDOW, page, count, w);
    case kMapConfig:
        // Each logical address has 64 bytes of A16 from 0xC000 up, so address 5 starts at 0xC140.
        if (!device) return I_ERR_NOTSUPP;
        *w = {BUS_KIND_PROCESS, 0xC000u + 64u * static_cast<uint32_t>(s->logical_address), 64, 0};
        return I_ERR_NOERROR;
    case kMapDevice:
        if (!device) return I_ERR_NOTSUPP;
        if (count == 0 || count > 0xFFFF) return I_ERR_PARAM;
        return device_window(s, page, count, w);
    // The page becomes an offset into the one shared mapping instead of a bus base. Whether it
    // fits is settled in attempt, once the mapping exists and its size is known.
    case kMapShared:
        // Mend: page and count are checked before they are shifted.
        if (count == 0 || count > 0xFFFF || page > 0xFFFF) return I_ERR_PARAM;
        *w = {static_cast<uint16_t>(BUS_SPACE_SHARED), 0, count << 16, page << 16};
        return I_ERR_NOERROR;
    default: return I_ERR_PARAM;
    }
}

int16_t ensure_shared_memory() {
    Driver::SharedMemory &m = driver().shared;
    // m.bus marks the mapping as made and is set last, so a failed attempt leaves it null and the
    // next call tries again. The mapping has a bus session of its own and so does not depend on
    // the session that first asked for it.
    if (m.bus) return QBX_SUCCESS;
    QBX_SESSION bus = nullptr;
    int16_t st = QbxOpenSession(&bus);
    if (st != QBX_SUCCESS) return st;
    m.offset = 0;
    st = QbxMapSharedMemory(bus, &m.bus_address, &m.size, &m.address);
    if (st != QBX_SUCCESS) {
        QbxCloseSession(bus);
        m.bus_address = m.size = 0;
        m.address = nullptr;
        return st;
    }
    m.bus = bus;
    return QBX_SUCCESS;
}

void release_shared_memory(const Driver::SharedMemory &m) {
    if (!m.bus) return;
    // The unmap needs the bus session, so the session is closed after it.
    QbxUnmapSharedMemory(m.bus, m.address);
    QbxCloseSession(m.bus);
}

void forget_mappings(const Session *s) {
    // The whole table is walked, since one session may own several entries. No lock is taken here,
    // unlike in forget.
    for (Driver::Mapping &m : driver().mappings)
        if (m.session == s) m = {};
}

void *mapping_by_word(const Session *s, uint32_t word) {
    // Only the low 32 bits are compared, so a pointer cut to a 32-bit word can be turned back into
    // the full one. If two entries of s share them, the first wins.
    for (const Driver::Mapping &m : driver().mappings)
        if (m.session == s && static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m.address)) == word) return m.address;
    return nullptr;
}

namespace {

// Takes the first free entry. With the table full the mapping still works for the caller, but
// mapping_by_word will not find it.
void remember(Session *s, void *address) {
    std::lock_guard g(driver().lock);
    for (Driver::Mapping &m : driver().mappings)
        if (!m.session) {
            m = {s, address};
            return;
        }
}

// Clears one entry per unmap, so an address recorded twice keeps its other entry.
void forget(const Session *s, void *address) {
    std::lock_guard g(driver().lock);
    for (Driver::Mapping &m : driver().mappings)
        if (m.session == s && m.address == address) {
            m = {};
            return;
        }
}

// One attempt: 0 and *address, I_ERR_NOTIMPL when the shared memory is
// too small, else a bus failure (-1).
int attempt(Session *s, const Window &w, void **address) {
    if (w.kind == BUS_SPACE_SHARED) {
        std::lock_guard g(driver().lock);
        if (ensure_shared_memory() != QBX_SUCCESS) return -1;
        const Driver::SharedMemory &m = driver().shared;
        // Added in 64 bits: offset 0xFFFF0000 plus size 0x10000 would wrap to 0 in 32 and pass.
        if (static_cast<uint64_t>(w.offset) + w.size > m.size) return I_ERR_NOTIMPL;
        *address = m.address;
        return I_ERR_NOERROR;
    }
    if (env16(BUS_ENV_PAGE_SPACES) != 0)
        return QbxMapBusMemory(s->bus_session, w.kind, 2, w.base, w.size, address) == QBX_SUCCESS ? 0 : -1;
    // This call takes no size, and the mapping counts only once validated. One that fails is
    // unmapped first, so that retries do not pile up mappings.
    if (QbxMapBusMemoryExt(s->bus_session, w.kind, 2, w.base, address) != QBX_SUCCESS) return -1;
    if (QbxValidateBusMapping(s->bus_session, *address) != QBX_SUCCESS) {
        QbxUnmapBusMemory(s->bus_session, *address);
        return -1;
    }
    return I_ERR_NOERROR;
}

}  // namespace
}  // namespace velvxi

using namespace velvxi;

extern "C" int velvxi_map(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space,
                          uint32_t pagestart, uint32_t pagecnt) {
    auto *s = static_cast<Session *>(session);
    if (!address) return I_ERR_PARAM;
    Window w{};
    if (int e = map_window(s, space, pagestart, pagecnt, &w)) return e;
    uint32_t previous = GetTickCount();
    // The deadline is set before the session lock is waited for, so that wait uses up part of the
    // timeout.
    const uint32_t deadline = deadline_of(previous, timeout);
    if (int e = lock_session(s, flags, timeout)) return e;
    void *mapped = nullptr;
    int result = 0;
    for (;;) {
        const int a = attempt(s, w, &mapped);
        // Only a negative result, a bus failure, is tried again; success and I_ERR_NOTIMPL end the
        // loop. At least one attempt is made whatever the timeout.
        if (a >= 0) {
            result = a;
            break;
        }
        if (!(flags & VORBA_FLAG_LOCKWAIT)) {
            result = I_ERR_LOCKED;
            break;
        }
        const uint32_t now = GetTickCount();
        if (deadline_passed(deadline, previous, now)) {
            result = I_ERR_TIMEOUT;
            break;
        }
        yield_step();
        previous = now;
    }
    if (result == I_ERR_NOERROR) {
        *address = static_cast<char *>(mapped) + w.offset;
        // The shared mapping belongs to the process, so it is not recorded under a session.
        if (w.kind != BUS_SPACE_SHARED) remember(s, mapped);
    }
    unlock_session(s);
    return result;
}

extern "C" int velvxi_unmap(void *session, char *address, int32_t space, uint32_t, uint32_t) {
    auto *s = static_cast<Session *>(session);
    if (space < 0 || space == 5 || space > kMapShared) return I_ERR_PARAM;
    if (space == kMapShared) return I_ERR_NOERROR;  // mapped until the process's last close
    // Bus windows have offset 0, so the caller's address is the mapped one. The entry is forgotten
    // only after the unmap succeeds.
    if (QbxUnmapBusMemory(s->bus_session, address) != QBX_SUCCESS) return I_ERR_BADMAP;
    forget(s, address);
    return I_ERR_NOERROR;
}

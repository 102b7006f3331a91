/*
 * Keeps what the driver knows of each client process and hands out the events and delivery notices
 * meant for it. A process record is made on first use; its sessions are bits in a set, and its
 * event area is a slice of controller memory mapped into both the driver and the process, with one
 * block per handle. Posting goes through block, which gives null until the area exists, so an
 * event posted before that is not stored. Notices live in a separate map under a spin lock, and
 * the calls that take a request out return it for the caller to complete.
 */
#include "bus_state.h"

#include "bus_requests.h"

#include "embvxi/busward_records.h"
#include "kdsim/machine.h"
#include "vxibus.h"

namespace busward {
namespace {

// One process's event area: a block per handle 0-255, whole pages, in the
// part of the controller memory below the shared memory.
constexpr uint32_t kAreaBytes = (BUS_EVENT_BLOCK * (kMaxHandles + 1) + 4095) / 4096 * 4096;
constexpr uint32_t kAreaSlots = (KDSIM_MACHINE_CONTROLLER_LENGTH - kSharedBytes) / kAreaBytes;
static_assert(kAreaSlots <= 64, "the slot bitmap");

}  // namespace

BusState::BusState() { KeInitializeSpinLock(&notice_lock_); }

// Looks the process up without making a record for it. The range test comes before the bitset is
// indexed.
bool BusState::is_open(uint32_t pid, uint32_t handle) {
    auto it = processes_.find(pid);
    return handle >= 1 && handle <= kMaxHandles && it != processes_.end() && it->second.open[handle];
}

uint32_t BusState::open_handle(uint32_t pid) {
    Process &p = process(pid);
    for (uint32_t h = 1; h <= kMaxHandles; ++h)
        if (!p.open[h]) {
            p.open[h] = true;
            // A new session starts with no pending bits or values; without an area there is
            // nothing to clear yet.
            for (uint32_t off = 0; off < BUS_EVENT_BLOCK; off += 4)
                if (PULONG w = block(p, h, off)) WRITE_REGISTER_ULONG(w, 0);
            return h;
        }
    return 0;
}

void BusState::close_handle(uint32_t pid, uint32_t handle) {
    Process &p = process(pid);
    release_lock(pid, handle);
    for (auto it = p.mappings.begin(); it != p.mappings.end();)
        it = it->second == handle ? p.mappings.erase(it) : std::next(it);
    for (uint32_t off = 0; off < BUS_EVENT_BLOCK; off += 4)
        if (PULONG w = block(p, handle, off)) WRITE_REGISTER_ULONG(w, 0);
    p.open[handle] = false;
    p.enables[handle] = 0;
}

void BusState::drop_process(uint32_t pid) {
    auto it = processes_.find(pid);
    if (it == processes_.end()) return;
    release_lock(pid, 0);
    // Given back before the record is erased, because the record holds the kept address of the
    // mapping.
    release_area(it->second);
    processes_.erase(it);
    KIRQL irql;
    KeAcquireSpinLock(&notice_lock_, &irql);
    notices_.erase(pid);  // its waiting request was cancelled before the cleanup
    KeReleaseSpinLock(&notice_lock_, irql);
}

uint32_t BusState::event_area(uint32_t pid) {
    Process &p = process(pid);
    if (p.area >= 0) return p.view;
    for (uint32_t slot = 0; slot < kAreaSlots; ++slot) {
        if (areas_[slot]) continue;
        const uint64_t physical = KDSIM_MACHINE_CONTROLLER_MEMORY + uint64_t(slot) * kAreaBytes;
        PHYSICAL_ADDRESS a;
        a.QuadPart = static_cast<LONGLONG>(physical);
        auto *kernel = static_cast<PUCHAR>(MmMapIoSpace(a, kAreaBytes, MmNonCached));
        if (!kernel) return 0;
        const uint32_t view = map_physical_into_process(physical, kAreaBytes);
        if (!view) {
            MmUnmapIoSpace(kernel, kAreaBytes);
            return 0;
        }
        // The slot can have served a process that has ended, so its old events are wiped.
        for (uint32_t off = 0; off < kAreaBytes; off += 4)
            WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(kernel + off), 0);
        // The slot is taken only once both mappings exist, so a failure above leaves it free for a
        // later try.
        areas_[slot] = true;
        p.area = static_cast<int>(slot);
        p.view = view;
        p.kernel_area = kernel;
        return view;
    }
    return 0;
}

void BusState::release_area(Process &p) {
    if (p.area < 0) return;
    MmUnmapIoSpace(p.kernel_area, kAreaBytes);
    areas_[static_cast<size_t>(p.area)] = false;
    p.area = -1;
    p.kernel_area = nullptr;
    p.view = 0;
}

PULONG BusState::block(Process &p, uint32_t handle, uint32_t offset) {
    if (!p.kernel_area) return nullptr;
    return reinterpret_cast<PULONG>(p.kernel_area + BUS_EVENT_BLOCK * handle + offset);
}

void BusState::post_event(uint32_t pid, uint32_t handle, uint32_t bits, uint32_t slot, uint32_t value) {
    Process &p = process(pid);
    PULONG pending = block(p, handle, BUS_EVENT_PENDING);
    if (!pending) return;
    // Bits are added to those still pending, so 0x1 with a new 0x4 gives 0x5, while the slot's
    // value is overwritten and only the latest is kept.
    WRITE_REGISTER_ULONG(pending, READ_REGISTER_ULONG(pending) | bits);
    WRITE_REGISTER_ULONG(block(p, handle, BUS_EVENT_VALUES + 4 * slot), value);
}

uint32_t BusState::wanted_events() {
    uint32_t bits = 0;
    for (auto &[pid, p] : processes_)
        if (p.delivery)
            for (uint32_t h = 1; h <= kMaxHandles; ++h)
                if (p.open[h]) bits |= p.enables[h];
    return bits;
}

// A process is listed once however many of its sessions took the event, so one notice is enough
// for it.
std::vector<uint32_t> BusState::post_to_enabled(uint32_t bit, uint32_t slot, uint32_t value) {
    std::vector<uint32_t> posted;
    for (auto &[pid, p] : processes_) {
        if (!p.delivery) continue;
        bool any = false;
        for (uint32_t h = 1; h <= kMaxHandles; ++h)
            if (p.open[h] && (p.enables[h] & bit)) {
                post_event(pid, h, bit, slot, value);
                any = true;
            }
        if (any) posted.push_back(pid);
    }
    return posted;
}

// Nests for the session that holds it: two locks need two unlocks before another session gets in.
int16_t BusState::lock(uint32_t pid, uint32_t handle) {
    if (lock_depth_ && (lock_pid_ != pid || lock_handle_ != handle)) return QBX_LOCKED;
    lock_pid_ = pid;
    lock_handle_ = handle;
    ++lock_depth_;
    return QBX_SUCCESS;
}

int16_t BusState::unlock(uint32_t pid, uint32_t handle) {
    if (!lock_depth_ || lock_pid_ != pid || lock_handle_ != handle) return QBX_NOT_LOCKED;
    --lock_depth_;
    return QBX_SUCCESS;
}

// Drops the whole nesting at once. Handle 0 stands for any session of the process; a lock held by
// another process is left alone.
void BusState::release_lock(uint32_t pid, uint32_t handle) {
    if (lock_depth_ && lock_pid_ == pid && (handle == 0 || lock_handle_ == handle)) lock_depth_ = 0;
}

// A process has either a waiting request or a kept notice, not both. A kept 1 followed by 0
// becomes 0, but a kept 0 followed by 1 stays 0, so the end is still delivered.
BusState::Completion BusState::notify(uint32_t pid, uint32_t argument) {
    Completion c;
    KIRQL irql;
    KeAcquireSpinLock(&notice_lock_, &irql);
    Notice &n = notices_[pid];
    if (n.waiting) {
        c.irp = n.waiting;
        c.argument = argument;
        n.waiting = nullptr;
    } else {
        // An end that is kept stays the answer.
        if (!n.kept || n.argument != 0) n.argument = argument;
        n.kept = true;
    }
    KeReleaseSpinLock(&notice_lock_, irql);
    return c;
}

BusState::Completion BusState::take_notice(uint32_t pid, PIRP irp, bool &answered, uint32_t &argument) {
    Completion replaced;
    KIRQL irql;
    KeAcquireSpinLock(&notice_lock_, &irql);
    Notice &n = notices_[pid];
    answered = n.kept;
    if (n.kept) {
        argument = n.argument;
        n.kept = false;
    } else {
        // One waiting registration a process: a newer one ends the older.
        replaced.irp = n.waiting;
        n.waiting = irp;
    }
    KeReleaseSpinLock(&notice_lock_, irql);
    return replaced;
}

void BusState::reset_notices(uint32_t pid) {
    KIRQL irql;
    KeAcquireSpinLock(&notice_lock_, &irql);
    notices_[pid].kept = false;
    KeReleaseSpinLock(&notice_lock_, irql);
}

// A cancel knows only the request and not its process, so every notice is searched. False means
// the request was not, or no longer, waiting.
bool BusState::drop_waiting(PIRP irp) {
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&notice_lock_, &irql);
    for (auto &[pid, n] : notices_)
        if (n.waiting == irp) {
            n.waiting = nullptr;
            found = true;
        }
    KeReleaseSpinLock(&notice_lock_, irql);
    return found;
}

}  // namespace busward

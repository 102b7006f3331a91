// Writing finished lines: at once at DISPATCH_LEVEL or below; from
// interrupt level through a ring of 20 slots that the log device's DPC
// drains.
#include <cstring>

#include "os_internal.h"

namespace pil_os {
namespace {

constexpr int kSlots = 20;
// Mend: a slot holds a whole line (the stream's 256 characters), not its
// first 80, so lines written at interrupt level reach the kernel log file
// whole too.
constexpr size_t kSlotChars = 256;
const char kOverflow[] = "log buffer overflow occurred";

struct Ring {
    char slots[kSlots][kSlotChars + 1];
    int write = 0;  // the newest queued slot
    int read = 0;   // the slot taken last
};
Ring ring;
KDPC log_dpc;

void put(int slot, const char *text) {
    std::strncpy(ring.slots[slot], text, kSlotChars);
    ring.slots[slot][kSlotChars] = '\0';
}

// The ring's indices change only with interrupts masked, which in the
// kernel host also holds every other masked thread off.
void drain(PKDPC, PVOID, PVOID, PVOID) {
    char text[kSlotChars + 1];
    for (;;) {
        int saved;
        pil_disable_intr(saved, 0);
        bool empty = ring.read == ring.write;
        if (!empty) {
            ring.read = (ring.read + 1) % kSlots;
            std::memcpy(text, ring.slots[ring.read], sizeof text);
        }
        pil_restore_intr(saved);
        if (empty) return;
        pil_os_log_msg(text);
    }
}

}  // namespace

void init_log_ring() { KeInitializeDpc(&log_dpc, drain, nullptr); }

}  // namespace pil_os

void pil_os_log(int level, const char *text) {
    using namespace pil_os;
    if (level < 0 || level > 31 || !(level_mask() & (1u << level)) || !text) return;
    if (KeGetCurrentIrql() <= DISPATCH_LEVEL) {
        pil_os_log_msg(text);
        return;
    }
    int saved;
    pil_disable_intr(saved, 0);
    int next = (ring.write + 1) % kSlots;
    bool queue = false;
    if (next == ring.read) {
        put(ring.write, kOverflow);
    } else {
        queue = ring.write == ring.read;  // the DPC drains a ring that was empty
        ring.write = next;
        // Mend: copied before the mask goes, so the DPC on its own thread
        // never takes a slot that is still being filled.
        put(next, text);
    }
    pil_restore_intr(saved);
    if (queue) KeInsertQueueDpc(&log_dpc, nullptr, nullptr);
}

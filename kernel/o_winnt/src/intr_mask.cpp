// Interrupt masking by raising the thread's level to 29.
//
// Mend: the nesting count and the kept level are the calling thread's own.
// The level is per thread, so one driver-wide count would let a DPC or a
// second request find the count above 0 and run unmasked.
#include "os_internal.h"

namespace pil_os {
namespace {
thread_local MaskState mask{0, PASSIVE_LEVEL, false};
}  // namespace

MaskState take_mask_state() {
    MaskState s = mask;
    mask = MaskState{0, PASSIVE_LEVEL, false};
    return s;
}

void put_mask_state(const MaskState &s) { mask = s; }

}  // namespace pil_os

using pil_os::kMaskLevel;

void pil_disable_intr(int &saved, int) {
    auto &m = pil_os::mask;
    if (m.count == 0) {
        KIRQL old = KeGetCurrentIrql();
        // Mend: a thread already at 29 or above (a service routine of a
        // higher level) is masked as it is; NT forbids raising to a lower
        // level.
        m.raised = old < kMaskLevel;
        if (m.raised) KeRaiseIrql(kMaskLevel, &old);
        m.kept = old;
    }
    ++m.count;
    saved = m.kept;
}

void pil_restore_intr(int) {
    auto &m = pil_os::mask;
    if (m.count <= 0) return;
    if (--m.count == 0 && m.raised) {
        m.raised = false;
        KeLowerIrql(m.kept);
    }
}

// Sleep and wake-up by key: a table of 200 waiting marks, polled by the
// sleepers between zero-length delays that give the driver mutex up.
#include <mutex>

#include "ierrno.h"
#include "os_internal.h"

namespace pil_os {
namespace {

struct SleepEntry {
    void *key;  // null: free
    // Mend: set while the sleeper waits; pil_wakeup clears it, which is
    // what ends the sleep (setting it, as it once did, woke nobody).
    short waiting;
};
// Sleepers and wakers of every context change the table for a few
// instructions at a time under this lock.
std::mutex table_lock;
SleepEntry sleepers[kSleepEntries];

bool still_waiting(int index) {
    std::lock_guard lock(table_lock);
    return sleepers[index].waiting != 0;
}

}  // namespace

int claim_sleep_entry(void *key) {
    std::lock_guard lock(table_lock);
    for (int i = 0; i < kSleepEntries; ++i) {
        if (!sleepers[i].key) {
            sleepers[i] = SleepEntry{key, 1};
            return i;
        }
    }
    return -1;
}

void release_sleep_entry(int index) {
    std::lock_guard lock(table_lock);
    if (index >= 0 && index < kSleepEntries) sleepers[index] = SleepEntry{nullptr, 0};
}

}  // namespace pil_os

int pil_sleep(void *key) {
    using namespace pil_os;
    int index = claim_sleep_entry(key);
    if (index < 0) {
        pil_log << char(1) << "pil_sleep: array full!!!" << '\n';
        // Mend: the wait fails rather than return at once as if woken.
        return I_ERR_INTERNAL;
    }
    MaskState mask = take_mask_state();
    KIRQL level = KeGetCurrentIrql();
    if (level > PASSIVE_LEVEL) KeLowerIrql(PASSIVE_LEVEL);
    int answer = 0;
    while (answer == 0 && still_waiting(index)) answer = pil_long_delay(0);
    if (level > PASSIVE_LEVEL) {
        KIRQL old;
        KeRaiseIrql(level, &old);
    }
    release_sleep_entry(index);
    put_mask_state(mask);
    return answer;
}

void pil_wakeup(void *key) {
    using namespace pil_os;
    if (!key) return;
    std::lock_guard lock(table_lock);
    for (SleepEntry &e : sleepers)
        if (e.key == key) e.waiting = 0;
}

// What the OS layer's parts share inside a driver.
#pragma once

#include "o_winnt/pil_os.h"

namespace pil_os {

// "Ddk ": the tag of every pool block of the drivers.
constexpr ULONG kPoolTag = 'D' | ('d' << 8) | ('k' << 16) | (' ' << 24);

// The level every device interrupt is masked at.
constexpr KIRQL kMaskLevel = 29;

// The levels whose lines are written: bits 0, 1 and 2.
unsigned level_mask();
// For tests: another mask; answers the previous one.
unsigned set_level_mask(unsigned mask);

// The driver mutex and log device given by the shell (null until then).
PKMUTEX driver_mutex();
PDEVICE_OBJECT log_device();

// The log ring: initialised by pil_os_init.
void init_log_ring();
// The timer table: initialised by pil_os_init.
void init_timers();

// The calling thread's interrupt mask: nesting count and kept level.
struct MaskState {
    int count;
    KIRQL kept;
    bool raised;  // pil_disable_intr raised the level (it was below 29)
};
MaskState take_mask_state();          // and clears it
void put_mask_state(const MaskState &s);

// The sleep table: claims the first free entry for key (its index, -1
// when all are in use), releases it.  Tests fill the table through these.
constexpr int kSleepEntries = 200;
int claim_sleep_entry(void *key);
void release_sleep_entry(int index);

}  // namespace pil_os

// Futex waits and wakes on 32-bit words, shared between processes when the
// word lies in shared memory.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace winhost {

inline std::atomic<uint32_t> &atomic_word(uint32_t &w) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return reinterpret_cast<std::atomic<uint32_t> &>(w);
}

// Sleeps while *word == expected, until woken or the absolute
// CLOCK_MONOTONIC time `until` (NULL: no limit).  Spurious returns happen;
// callers re-check their condition.
inline void futex_wait(uint32_t *word, uint32_t expected, const timespec *until) {
    ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Wakes up to n sleepers.
inline void futex_wake(uint32_t *word, int n) { ::syscall(SYS_futex, word, FUTEX_WAKE, n, nullptr, nullptr, 0); }
inline void futex_wake_all(uint32_t *word) { futex_wake(word, INT_MAX); }

}  // namespace winhost

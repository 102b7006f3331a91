// The LAN timeout: how long an RPC channel waits for the server, in whole
// seconds, process-wide.  It starts at lan_delta, follows the I/O
// timeouts of the operations (auto_lan_timeout) until an explicit value
// (docmd 0x60000) replaces it; every change sets every channel's timeout.
#pragma once

#include <cstdint>

namespace lan {

// The value that means no limit.
constexpr int32_t kInfiniteSeconds = 0x7FFFFFFF;

// Starts the state at the first open: LAN timeout = lan_delta seconds,
// nothing explicit.
void init_lan_timeout(int32_t lan_delta);

// The LAN timeout in seconds; read without a lock.
int32_t lan_timeout_seconds();

// The timeout a channel gets for a LAN timeout of s seconds: s, at most
// the 10^8 s the RPC run time takes (so the infinite value sets that).
int32_t channel_seconds(int32_t s);

// The longest wait for the global mutex and for another session's lock:
// LAN timeout x 1000 ms computed in 64 bits (Mend: a large LAN timeout no
// longer wraps to a short wait), at most the host's longest finite wait;
// with zero_is_default a LAN timeout of 0 gives 120000 ms, else 0; the
// infinite value gives INFINITE.
uint32_t lan_wait_ms(bool zero_is_default);
inline uint32_t mutex_wait_ms() { return lan_wait_ms(true); }

// The automatic LAN timeout: runs before write, read, lock and every
// docmd but 0x60001 with the operation's timeout in ms, under the global
// mutex.  Nothing after an explicit value or in infinite mode.  A timeout
// of 0 (no limit) becomes tovl_infinity x 1000 ms for the operation too,
// or, with tovl_infinity 0, makes the LAN timeout infinite for good (the
// operation keeps 0).  A timeout above the covered one makes the LAN
// timeout its whole seconds (rounded up) + lan_delta and covers those
// seconds; every channel then gets it.  So the LAN timeout only grows.
// 0, or -1 when the mutex or a channel refused; callers turn -1 into
// I_ERR_OS.
int auto_lan_timeout(uint32_t &timeout_ms);

// docmd 0x60000: under the global mutex, marks the value explicit, makes
// it the LAN timeout and sets every channel's timeout to it.  0, or -1
// when a channel refused (line "couldn't set LAN timeout via
// clnt_control", code 0).
int set_explicit_lan_timeout(int32_t seconds);

// Sets every channel of the host list to seconds: 0 or -1 as above.
// Under the global mutex.
int set_all_channel_timeouts(int32_t seconds);

}  // namespace lan

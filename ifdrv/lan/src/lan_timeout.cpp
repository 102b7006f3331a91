#include "lan_timeout.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "connect.h"
#include "global.h"
#include "lan_lines.h"
#include "settings.h"
#include "winhost/synch.h"

namespace lan {
namespace {

std::atomic<int32_t> seconds{25};
// Changed under the global mutex.
uint32_t covered_ms = 0;  // the I/O timeout the LAN timeout covers
bool explicit_set = false, infinite = false;

// The longest wait that is not INFINITE.
constexpr uint64_t kLongestWaitMs = 0xFFFFFFFEull;
// The longest timeout the RPC run time accepts for a channel (it refuses
// more than 10^8 s); a longer LAN timeout, the infinite one too, sets this.
constexpr int32_t kLongestChannelSeconds = 100000000;

}  // namespace

void init_lan_timeout(int32_t lan_delta) {
    seconds = lan_delta;
    covered_ms = 0;
    explicit_set = infinite = false;
}

int32_t lan_timeout_seconds() { return seconds; }

int32_t channel_seconds(int32_t s) { return s > kLongestChannelSeconds ? kLongestChannelSeconds : s < 0 ? 0 : s; }

uint32_t lan_wait_ms(bool zero_is_default) {
    int32_t s = seconds;
    if (s == kInfiniteSeconds) return INFINITE;
    if (s <= 0) return zero_is_default ? 120000u : 0u;
    uint64_t ms = static_cast<uint64_t>(s) * 1000u;
    return static_cast<uint32_t>(ms < kLongestWaitMs ? ms : kLongestWaitMs);
}

int auto_lan_timeout(uint32_t &timeout_ms) {
    GlobalHold hold;
    if (hold.error()) return -1;
    int r = 0;
    if (!explicit_set && !infinite) {
        uint32_t t = timeout_ms;
        bool grow = true;
        if (t == 0) {
            const int32_t inf = settings().tovl_infinity;
            if (inf == 0) {
                infinite = true;
                seconds = kInfiniteSeconds;
                r = set_all_channel_timeouts(kInfiniteSeconds);
                grow = false;
            } else {
                // Mend: computed in 64 bits and kept to 32, so a large
                // setting gives the longest timeout instead of a wrapped one.
                t = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(inf) * 1000u, UINT32_MAX));
                timeout_ms = t;
            }
        }
        if (grow && t > covered_ms) {
            // Whole seconds, unsigned (Mend: in 64 bits, so neither the
            // rounding nor the sum wraps; the sum stays below the
            // infinite value).
            const uint64_t s = (static_cast<uint64_t>(t) + 999u) / 1000u;
            seconds = static_cast<int32_t>(std::min<uint64_t>(s + static_cast<uint64_t>(settings().lan_delta),
                                                              kInfiniteSeconds - 1));
            covered_ms = static_cast<uint32_t>(std::min<uint64_t>(s * 1000u, UINT32_MAX));
            r = set_all_channel_timeouts(seconds);
        }
    }
    if (hold.release()) return -1;
    return r;
}

int set_all_channel_timeouts(int32_t s) {
    struct timeval tv = {channel_seconds(s), 0};
    int result = 0;
    for_each_host([&](HostRecord &h) {
        if (result) return;
        if ((h.core && !clnt_control(h.core, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv))) ||
            (h.async && !clnt_control(h.async, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv)))) {
            lan_line(0, "couldn't set LAN timeout via clnt_control");
            result = -1;
        }
    });
    return result;
}

int set_explicit_lan_timeout(int32_t s) {
    GlobalHold hold;
    if (hold.error()) return -1;
    explicit_set = true;
    seconds = s;
    int r = set_all_channel_timeouts(s);
    if (hold.release()) return -1;
    return r;
}

}  // namespace lan

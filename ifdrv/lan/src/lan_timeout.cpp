#include "lan_timeout.h"

#include <atomic>

#include "connect.h"
#include "global.h"
#include "lan_lines.h"
#include "winhost/synch.h"

namespace lan {
namespace {

std::atomic<int32_t> seconds{25};
std::atomic<bool> explicit_set{false};

// The longest wait that is not INFINITE.
constexpr uint64_t kLongestWaitMs = 0xFFFFFFFEull;
// The longest timeout the RPC run time accepts for a channel (it refuses
// more than 10^8 s); a longer LAN timeout, the infinite one too, sets this.
constexpr int32_t kLongestChannelSeconds = 100000000;

}  // namespace

void init_lan_timeout(int32_t lan_delta) {
    seconds = lan_delta;
    explicit_set = false;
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

int auto_lan_timeout(uint32_t &) { return 0; }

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

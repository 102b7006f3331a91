// The interface commands (docmd): the call's frame and its blocks.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver.h"
#include "ierrno.h"
#include "session_lock.h"
#include "winhost/wintime.h"

namespace velvxi {

// One call: the session, the caller's flags and timeout, its block.
struct Command {
    Session *s;
    int32_t flags;
    uint32_t timeout;
    int32_t length;
    void *data;

    uint32_t word(int i) const {
        uint32_t v = 0;
        std::memcpy(&v, static_cast<const char *>(data) + 4 * i, 4);
        return v;
    }
    void set_word(int i, uint32_t v) const { std::memcpy(static_cast<char *>(data) + 4 * i, &v, 4); }
    uint16_t half(int i) const {
        uint16_t v = 0;
        std::memcpy(&v, static_cast<const char *>(data) + 2 * i, 2);
        return v;
    }
    void set_half(int i, uint16_t v) const { std::memcpy(static_cast<char *>(data) + 2 * i, &v, 2); }
    uint32_t bus_timeout() const { return timeout ? timeout : 0xFFFFFFFFu; }
};

bool message_based(const Session *s);
// The settable-trigger word as TOVL lines: what the lines-to-word
// translation allows unless a command says otherwise.
uint32_t settable_lines();

// The VXI block (0x10000-0x10010) and the suite's block (0x40000000 on);
// the result or -1 for a code the block does not have.
int vxi_command(const Command &c, int32_t code);
int controller_command(const Command &c, int32_t code);

// A wait of the polling commands: repeats poll (0 done, > 0 a failure,
// < 0 not yet) with one wait step between, until the deadline (timeout
// ms, 0 no limit under the caller's bound): I_ERR_TIMEOUT.
// Mend: a time-out of 0 is bounded to kPollBoundMs, since both locks are
// held meanwhile.
constexpr uint32_t kPollBoundMs = 10000;
template <class Poll>
int poll_until(uint32_t timeout, Poll poll) {
    if (timeout == 0) timeout = kPollBoundMs;
    uint32_t previous = GetTickCount();
    const uint32_t deadline = deadline_of(previous, timeout);
    for (;;) {
        const int r = poll();
        if (r >= 0) return r;
        const uint32_t now = GetTickCount();
        if (deadline_passed(deadline, previous, now)) return I_ERR_TIMEOUT;
        yield_step();
        previous = now;
    }
}

}  // namespace velvxi

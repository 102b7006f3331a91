// The exchange state machine (states 0-8, inputs 0-8, actions A-D) and
// the IEEE 488.2 status-byte rules.
#include "exchange.h"

#include <cstring>

#include "ring.h"

namespace orbel {
namespace {

// Drives the message exchange between an application and a parser over one shared stream record,
// and keeps its status byte and service request latch. exchange looks first at the stored state
// and then at the input, and the outcomes that several states share run through the action
// functions, which change state, rings and output_state together and give the result number.
// Emptying the output also clears STB_MAV through stb_clear, which can withdraw a pending request.
// The hooks run inside these calls, so they run under whatever lock the caller holds.
void set_state(StreamRecord &s, int state) { s.state = static_cast<uint8_t>(state); }

// A: the response is missing.
int action_a(StreamRecord &s) {
    output_clear(s);
    input_put(s, CODE_MISSING);
    s.output_state = OUTPUT_CANCELLED;
    set_state(s, 0);
    return 2;
}

// B: the response is cancelled and a new message begins.
void action_b(StreamRecord &s) {
    s.output_state = OUTPUT_CANCELLED;
    output_clear(s);
    set_state(s, 1);
}

// C: a message interrupted a response.
int action_c(StreamRecord &s) {
    // The code goes into the input ring first; action_b resets only the output indexes, so it
    // stays there for the parser.
    input_put(s, CODE_INTERRUPTED);
    action_b(s);
    return 3;
}

// D: deadlock, both rings full.
int action_d(StreamRecord &s, const StreamHooks &hooks) {
    s.output_state = OUTPUT_DEADLOCK;
    // State and output are settled before the hook runs. The input keeps its content, which is why
    // state 2 later tests input_idle.
    set_state(s, 2);
    output_clear(s);
    if (hooks.report_deadlock) hooks.report_deadlock(hooks.user);
    return 4;
}

// Input 2 in states 3, 4 and 8: to `idle_state` when the input is idle,
// else B with result 3.
int message_end_in_response(StreamRecord &s, int idle_state) {
    if (input_idle(s)) {
        set_state(s, idle_state);
        return 0;
    }
    action_b(s);
    return 3;
}

}  // namespace

void output_clear(StreamRecord &s) {
    // Equal indexes mean an empty ring; the old bytes are not wiped.
    s.output_write = s.output_read = 0;
    stb_clear(s, STB_MAV);
}

int exchange(StreamRecord &s, int input, const StreamHooks &hooks) {
    // Device clear works from any state but resets the state alone; rings, output_state and status
    // bits stay as they are.
    if (input == IN_DCL) {
        set_state(s, 0);
        return 0;
    }
    switch (s.state) {
    case 0:
        if (input == IN_APP_BYTES) set_state(s, 1);
        if (input == IN_APP_READ) return action_a(s);
        return 0;
    case 1:
        if (input == IN_APP_READ) {
            // With parser_waiting set the read fails at once with result 2. Otherwise state 7
            // holds it until a response begins (state 4) or the parser runs empty (action A).
            if (s.parser_waiting) return action_a(s);
            set_state(s, 7);
        } else if (input == IN_MESSAGE_END) {
            if (input_idle(s)) set_state(s, 0);
        } else if (input == IN_RESPONSE) {
            set_state(s, 3);
        }
        return 0;
    case 2:
        if (input == IN_APP_BYTES) return 5;
        if (input == IN_MESSAGE_END) {
            output_clear(s);
            set_state(s, input_idle(s) ? 0 : 1);
            return 4;
        }
        return 0;
    case 3:
        if (input == IN_APP_READ) {
            if (s.parser_waiting) return action_a(s);
            set_state(s, 4);
        } else if (input == IN_MESSAGE_END) {
            return message_end_in_response(s, 5);
        } else if ((input == IN_PARSER_FULL && input_full(s)) || (input == IN_APP_FULL && output_full(s))) {
            // Each side reports its own ring full, so only the opposite ring is tested here.
            return action_d(s, hooks);
        }
        return 0;
    case 4:
        if (input == IN_APP_BYTES) return action_c(s);
        if (input == IN_MESSAGE_END) return message_end_in_response(s, 5);
        if (input == IN_PARSER_EMPTY) return action_a(s);
        if (input == IN_APP_END) set_state(s, 8);
        return 0;
    case 5:
        if (input == IN_APP_BYTES) return action_c(s);
        if (input == IN_APP_END) set_state(s, input_idle(s) ? 6 : 1);
        return 0;
    case 6:
        if (input == IN_APP_BYTES) {
            set_state(s, 1);
            return 5;
        }
        return 0;
    case 7:
        if (input == IN_APP_BYTES || input == IN_PARSER_EMPTY) return action_a(s);
        if (input == IN_RESPONSE) set_state(s, 4);
        return 0;
    case 8:
        if (input == IN_APP_BYTES) return action_c(s);
        if (input == IN_MESSAGE_END) return message_end_in_response(s, 6);
        if (input == IN_PARSER_EMPTY) return action_a(s);
        return 0;
    default:
        return 0;
    }
}

void stb_set(StreamRecord &s, uint8_t mask, const StreamHooks &hooks) {
    // Only a bit that is enabled in SRE and not yet set asks for service. With sre 0x10 and stb 0,
    // mask 0x10 raises a request; the same call again raises none.
    if (mask & s.sre & ~s.stb) {
        s.stb |= STB_RQS;
        s.rqs_latch = 64;
        s.stb |= mask;
        if (hooks.raise_srq) hooks.raise_srq(hooks.user);
        return;
    }
    s.stb |= mask;
}

void stb_clear(StreamRecord &s, uint8_t mask) {
    s.stb &= static_cast<uint8_t>(~mask);
    // RQS outlives the clear while another enabled bit is set: with sre 0x30 and both bits set,
    // clearing 0x10 keeps it and then clearing 0x20 drops it.
    if (!(s.stb & s.sre & ~STB_RQS)) {
        s.stb &= static_cast<uint8_t>(~STB_RQS);
        s.rqs_latch = 0;
    }
}

void sre_set(StreamRecord &s, uint8_t mask, const StreamHooks &hooks) {
    // This must be worked out before sre is overwritten: only bits newly enabled and already set
    // raise a request.
    bool raise = (mask & s.stb & ~s.sre) != 0;
    if (raise) s.rqs_latch = 64;
    s.sre = mask;
    if (s.stb & mask & ~STB_RQS) {
        s.stb |= STB_RQS;
    } else {
        s.stb &= static_cast<uint8_t>(~STB_RQS);
        s.rqs_latch = 0;
    }
    if (raise && hooks.raise_srq) hooks.raise_srq(hooks.user);
}

uint8_t serial_poll(StreamRecord &s) {
    uint8_t answer = static_cast<uint8_t>(s.rqs_latch | (s.stb & ~STB_RQS));
    s.rqs_latch = 0;
    return answer;
}

void stream_init(StreamRecord &s) { std::memset(&s, 0, sizeof s); }

}  // namespace orbel

// The exchange state machine over every state and input, with the
// conditions it looks at (parser waiting, input idle, a ring full).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

#include "exchange.h"
#include "ring.h"

using namespace orbel;

namespace {

enum Cond { PLAIN, WAITING, BUSY, IN_FULL, OUT_FULL };
enum Action { NONE, A, B, C, D };

struct Expect {
    int state;  // -1: unchanged
    int result;
    Action action;
};

int reports = 0;
void count_report(void *) { ++reports; }

struct Fixture {
    std::unique_ptr<StreamRecord> s = std::make_unique<StreamRecord>();
    Fixture(int state, Cond cond) {
        stream_init(*s);
        s->state = static_cast<uint8_t>(state);
        output_put(*s, 'x');  // a response byte, to see the output cleared
        s->stb = STB_MAV;
        if (cond == WAITING) s->parser_waiting = 1;
        if (cond == BUSY) input_put(*s, 'a');
        if (cond == IN_FULL)
            while (input_put(*s, 'a')) {
            }
        if (cond == OUT_FULL)
            while (output_put(*s, 'y')) {
            }
    }
};

// Rows that differ from "no change, result 0".
const std::map<std::tuple<int, int, Cond>, Expect> &table() {
    static const std::map<std::tuple<int, int, Cond>, Expect> t = {
        {{0, 0, PLAIN}, {1, 0, NONE}},     {{0, 1, PLAIN}, {0, 2, A}},
        {{1, 1, WAITING}, {0, 2, A}},      {{1, 1, PLAIN}, {7, 0, NONE}},
        {{1, 2, PLAIN}, {0, 0, NONE}},     {{1, 2, BUSY}, {1, 0, NONE}},
        {{1, 3, PLAIN}, {3, 0, NONE}},
        {{2, 0, PLAIN}, {2, 5, NONE}},     {{2, 2, PLAIN}, {0, 4, NONE}},     {{2, 2, BUSY}, {1, 4, NONE}},
        {{3, 1, WAITING}, {0, 2, A}},      {{3, 1, PLAIN}, {4, 0, NONE}},
        {{3, 2, PLAIN}, {5, 0, NONE}},     {{3, 2, BUSY}, {1, 3, B}},
        {{3, 5, IN_FULL}, {2, 4, D}},      {{3, 7, OUT_FULL}, {2, 4, D}},
        {{4, 0, PLAIN}, {1, 3, C}},        {{4, 2, PLAIN}, {5, 0, NONE}},     {{4, 2, BUSY}, {1, 3, B}},
        {{4, 4, PLAIN}, {0, 2, A}},        {{4, 6, PLAIN}, {8, 0, NONE}},
        {{5, 0, PLAIN}, {1, 3, C}},        {{5, 6, PLAIN}, {6, 0, NONE}},     {{5, 6, BUSY}, {1, 0, NONE}},
        {{6, 0, PLAIN}, {1, 5, NONE}},
        {{7, 0, PLAIN}, {0, 2, A}},        {{7, 3, PLAIN}, {4, 0, NONE}},     {{7, 4, PLAIN}, {0, 2, A}},
        {{8, 0, PLAIN}, {1, 3, C}},        {{8, 2, PLAIN}, {6, 0, NONE}},     {{8, 2, BUSY}, {1, 3, B}},
        {{8, 4, PLAIN}, {0, 2, A}},
    };
    return t;
}

}  // namespace

namespace {

void check(int state, int input, Cond cond, Expect e) {
    SCOPED_TRACE(testing::Message() << "state " << state << " input " << input << " cond " << cond);
    Fixture f(state, cond);
    const int inputs_before = input_count(*f.s);
    const int outputs_before = output_count(*f.s);
    reports = 0;
    int r = exchange(*f.s, input, StreamHooks{nullptr, count_report, nullptr});
    EXPECT_EQ(r, e.result);
    EXPECT_EQ(f.s->state, e.state < 0 ? state : e.state);
    const bool wiped = output_count(*f.s) == 0 && outputs_before > 0;
    switch (e.action) {
    case NONE:
        if (!(state == 2 && input == 2)) EXPECT_EQ(output_count(*f.s), outputs_before);  // 2/2 clears the output
        else EXPECT_TRUE(wiped);
        EXPECT_EQ(input_count(*f.s), inputs_before);
        EXPECT_EQ(reports, 0);
        break;
    case A:
    case C: {
        EXPECT_TRUE(wiped);
        EXPECT_EQ(f.s->output_state, OUTPUT_CANCELLED);
        ASSERT_EQ(input_count(*f.s), inputs_before + 1);
        uint16_t last = f.s->input[(f.s->input_write + RING_CODES - 1) % RING_CODES];
        EXPECT_EQ(last, e.action == A ? CODE_MISSING : CODE_INTERRUPTED);
        EXPECT_EQ(f.s->stb & STB_MAV, 0);  // clearing the output ring clears MAV
        break;
    }
    case B:
        EXPECT_TRUE(wiped);
        EXPECT_EQ(f.s->output_state, OUTPUT_CANCELLED);
        EXPECT_EQ(input_count(*f.s), inputs_before);
        break;
    case D:
        EXPECT_TRUE(wiped);
        EXPECT_EQ(f.s->output_state, OUTPUT_DEADLOCK);
        EXPECT_EQ(reports, 1);
        break;
    }
}

}  // namespace

// Every state with every input in the plain condition (parser not waiting,
// input idle, no ring full), then the rows that depend on a condition.
TEST(OrbelExchange, EveryStateAndInput) {
    for (int state = 0; state <= 8; ++state)
        for (int input = 0; input <= 8; ++input) {
            Expect e{-1, 0, NONE};
            auto it = table().find({state, input, PLAIN});
            if (it != table().end()) e = it->second;
            if (input == 8) e = {0, 0, NONE};
            check(state, input, PLAIN, e);
        }
    for (const auto &[key, e] : table())
        if (std::get<2>(key) != PLAIN) check(std::get<0>(key), std::get<1>(key), std::get<2>(key), e);
    // Input 8 from any state in any condition: state 0, nothing else.
    for (int state = 0; state <= 8; ++state) check(state, 8, BUSY, {0, 0, NONE});
    // A full ring the row does not look at changes nothing.
    check(3, 5, OUT_FULL, {-1, 0, NONE});
    check(3, 7, IN_FULL, {-1, 0, NONE});
}

// The card's commands through the interface's table: control and status
// requests, width, triggers and the status byte.
#include "i_t8374/t8374_card.h"
#include "ierrno.h"
#include "t8374_fixture.h"

using namespace gtest8374;

namespace {

// One request 10 call: the value sent, the answer expected and the clock bits the card must then
// hold.
struct ClockCase {
    uint32_t value;
    int answer;
    uint8_t bits;  // config 0 bits 0-5 afterwards
};

// The cases share one card and their order matters: 0x11 is the last value accepted, so each
// refused value after it must still find 0x2D. In the accepted cases a nibble of 0 stands for 110,
// 1 for 101 and 2 for 011, so 0x22 gives 011011, which is 0x1B. A nibble of 3 is refused, and
// decimal 35 is 0x23.
TEST_F(T8374, ReadClockValuesSetTheClockBits) {
    start();
    ASSERT_NE(g, nullptr);
    for (const ClockCase &c : {ClockCase{0x22, 0, 0x1B}, {0x00, 0, 0x36}, {0x11, 0, 0x2D},
                               // Refused values leave the clock as it was.
                               {35, I_ERR_PARAM, 0x2D}, {0x13, I_ERR_PARAM, 0x2D}, {0x30, I_ERR_PARAM, 0x2D}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ctrl(10, c.value), c.answer);
        EXPECT_EQ(card->config_register(T8374_CFG_CLOCK) & T8374_CLOCK_BITS, c.bits);
        // The polarity bits stay.
        EXPECT_EQ(card->config_register(T8374_CFG_CLOCK) & 0xC0, 0xC0);
    }
}

TEST_F(T8374, RequestsOutsideTheirTablesAnswerParam) {
    start();
    ASSERT_NE(g, nullptr);
    uint32_t result = 0;
    // Request 8 carries a register number in the high byte and a value in the low byte, so 18 << 8
    // names register 18 with value 0. For request 9, 32 is one above the top of the polarity
    // range.
    for (auto [request, value] : {std::pair<uint32_t, uint32_t>{4, 0}, {9, 32}, {11, 8}, {8, 18 << 8}, {99, 0}})
        EXPECT_EQ(ctrl(request, value), I_ERR_PARAM) << request;
    for (uint32_t request : {1u, 5u, 8u}) EXPECT_EQ(stat(request, result), I_ERR_PARAM) << request;
    // Without the combined data path there is no auxiliary word.
    EXPECT_EQ(ctrl(1, 0x1234), I_ERR_NOTSUPP);
    int16_t bits = 17;
    EXPECT_EQ(docmd(0x30002, bits), I_ERR_PARAM);
    int32_t which = 7;
    EXPECT_EQ(docmd(2, which), I_ERR_PARAM);
    // Data shorter than the command's value.
    uint8_t one = 0;
    EXPECT_EQ(docmd(0x30000, one), I_ERR_PARAM);
}

TEST_F(T8374, TheHandshakeRequestNeedsTheAutomaticHandshakeOff) {
    start();
    ASSERT_NE(g, nullptr);
    // The count is compared before and after, because an error answer alone would not show that no
    // handshake was started.
    const unsigned before = card->handshakes();
    EXPECT_EQ(ctrl(5, 1), I_ERR_NOTSUPP);
    EXPECT_EQ(card->handshakes(), before);
    EXPECT_EQ(ctrl(32, 0), 0);
    EXPECT_EQ(card->config_register(T8374_CFG_CONTROL) & T8374_CONTROL_AUTO, 0);
    EXPECT_EQ(ctrl(5, 1), 0);
    EXPECT_EQ(card->handshakes(), before + 1);
    uint32_t status = 0;
    ASSERT_EQ(stat(4, status), 0);
    // The comparison is exact, so it also shows that 0x20 is absent while the automatic handshake
    // is off. The same bit must appear once request 32 turns it on again.
    EXPECT_EQ(status, 0x80u | 0x08u);  // ready, peripheral status
    EXPECT_EQ(ctrl(32, 1), 0);
    ASSERT_EQ(stat(4, status), 0);
    EXPECT_EQ(status & 0x20u, 0x20u);
}

TEST_F(T8374, TriggersPulseTheirControlLines) {
    start();
    ASSERT_NE(g, nullptr);
    struct Trig {
        int32_t code, which;
        std::vector<uint8_t> writes;
    };
    // Each list is the run of values written to the control lines: the pulsed lines twice, then 0
    // to release them. For code 2 the selector 256 acts like 1, 128 pulses the other line and -1
    // pulses both.
    for (const Trig &t : {Trig{1, 0, {1, 1, 0}}, Trig{2, 1, {1, 1, 0}}, Trig{2, 256, {1, 1, 0}},
                          Trig{2, 128, {2, 2, 0}}, Trig{2, -1, {3, 3, 0}}}) {
        SCOPED_TRACE(t.which);
        // Writes from an earlier case would otherwise be counted into this pulse.
        card->clear_control_writes();
        int32_t which = t.which;
        EXPECT_EQ(docmd(t.code, which), 0);
        EXPECT_EQ(card->control_writes(), t.writes);
    }
    // Control lines set through request 2 stay under a trigger of the
    // other line.
    ASSERT_EQ(ctrl(2, 2), 0);
    uint32_t lines = 0;
    ASSERT_EQ(stat(2, lines), 0);
    EXPECT_EQ(lines, 2u);
    card->clear_control_writes();
    int32_t which = 1;
    EXPECT_EQ(docmd(2, which), 0);
    EXPECT_EQ(card->control_writes(), (std::vector<uint8_t>{3, 3, 2}));
}

TEST_F(T8374, WidthMatchAndStatusRequestsReadBack) {
    start();
    ASSERT_NE(g, nullptr);
    int16_t bits = 16;
    ASSERT_EQ(docmd(0x30002, bits), 0);
    // Zeroed so that the 16 read back must come from the driver and not from the earlier call.
    bits = 0;
    ASSERT_EQ(docmd(0x30003, bits), 0);
    EXPECT_EQ(bits, 16);
    uint32_t match = 0;
    ASSERT_EQ(stat(7, match), 0);
    // 0x10000 lies outside any 16-bit element, so it serves as the value for no match. It is kept
    // whole when set, while 0x12345 is cut to the element width and reads back as 0x2345.
    EXPECT_EQ(match, 0x10000u);
    ASSERT_EQ(ctrl(7, 0x12345), 0);
    ASSERT_EQ(stat(7, match), 0);
    EXPECT_EQ(match, 0x2345u);  // 16 bits at width 2
    ASSERT_EQ(ctrl(7, 0x10000), 0);
    ASSERT_EQ(stat(7, match), 0);
    EXPECT_EQ(match, 0x10000u);
    card->set_status_pair(2);
    uint32_t pair = 0;
    ASSERT_EQ(stat(6, pair), 0);
    EXPECT_EQ(pair, 2u);
    // Data out and in without a handshake.
    const unsigned before = card->handshakes();
    ASSERT_EQ(ctrl(3, 0xA55A), 0);
    EXPECT_EQ(card->handshakes(), before);
    // The output word goes out without a handshake, yet the automatic handshake must be on
    // afterwards, as it was before.
    EXPECT_EQ(card->config_register(T8374_CFG_CONTROL) & T8374_CONTROL_AUTO, T8374_CONTROL_AUTO);
    uint16_t stb = 0;
    ASSERT_EQ(docmd(3, stb), 0);
    EXPECT_EQ(stb & 0xFF, 0);
    card->set_external_line(true);
    ASSERT_EQ(docmd(3, stb), 0);
    EXPECT_EQ(stb & 0xFF, 0x40);
    // Starts nonzero so that the 0 expected below proves the command wrote its answer.
    uint16_t hints = 7;
    ASSERT_EQ(docmd(16, hints), 0);
    EXPECT_EQ(hints, 0);
}

TEST_F(T8374, TheRegisterTestWritesAndWarns) {
    start();
    ASSERT_NE(g, nullptr);
    // 0x0A is register 10 and 5 its value. The whole register is replaced, so the line code and
    // delay from set-up (0x21) are gone afterwards.
    ASSERT_EQ(ctrl(8, 0x0A05), 0);  // config 2 = 5
    EXPECT_EQ(card->config_register(T8374_CFG_LINE), 0x05);
    EXPECT_TRUE(logged("Warning! GPIO test-mode accessed. Register=10 Value=0x5"));
    ASSERT_EQ(ctrl(8, 0x1001), 0);  // alternative ready: polarity lines 0b11
    EXPECT_EQ(g->alt_ready, 1);
    // Value 1 is inverted into the line bits, 7 & ~1 = 6, whose low two bits are 0b10. The same
    // register write that gave alt_ready 1 with both bits set must now give 0.
    ASSERT_EQ(ctrl(9, 0x01), 0);  // line 0 polarity cleared: lines 0b10
    ASSERT_EQ(ctrl(8, 0x1001), 0);
    EXPECT_EQ(g->alt_ready, 0);
}

}  // namespace

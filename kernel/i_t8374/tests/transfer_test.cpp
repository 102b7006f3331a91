// Polled writes and reads through the interface against the card's
// peripheral: loopback, widths, match and termination characters, sessions
// that may not wait, slow and silent peripherals, and the chunked road.
#include "i_t8374/t8374_card.h"
#include "ierrno.h"
#include "t8374_fixture.h"

using namespace gtest8374;

namespace {

// The peripheral hands back what it received, so one test covers both directions and the order of
// the bytes.
TEST_F(T8374, WhatIsWrittenComesBackThroughTheLoopback) {
    start();
    ASSERT_NE(g, nullptr);
    uint32_t n = 0;
    ASSERT_EQ(write("ABCD", n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(card->received_bytes(), "ABCD");
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(got, 4, reason), 0);
    EXPECT_EQ(got, "ABCD");
    EXPECT_EQ(reason, GPIO_REASON_COUNT);
    // The last element started no further handshake.
    EXPECT_EQ(card->input_left(), 0u);
    EXPECT_FALSE(card->handshake_busy());
}

TEST_F(T8374, TheStrobedHandshakeMovesTheSameData) {
    start();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(ctrl(32, 0), 0);
    uint32_t n = 0;
    ASSERT_EQ(write("xyz", n), 0);
    EXPECT_EQ(card->received(), (std::vector<uint16_t>{'x', 'y', 'z'}));  // high byte 0
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(got, 3, reason), 0);
    EXPECT_EQ(got, "xyz");
}

TEST_F(T8374, SixteenBitTransfersMoveWholeWords) {
    start();
    ASSERT_NE(g, nullptr);
    int16_t bits = 16;
    ASSERT_EQ(docmd(0x30002, bits), 0);
    std::string got;
    int reason = 0;
    // Three bytes are one and a half words, and an odd count is refused in both directions instead
    // of being rounded.
    EXPECT_EQ(read(got, 3, reason), I_ERR_PARAM);
    uint32_t n = 0;
    EXPECT_EQ(write("ABC", n), I_ERR_PARAM);
    ASSERT_EQ(write("ABCD", n), 0);
    EXPECT_EQ(n, 4u);
    // The first byte goes into the low half of the word: 'A' is 0x41 and 'B' is 0x42, giving
    // 0x4241.
    EXPECT_EQ(card->received(), (std::vector<uint16_t>{0x4241, 0x4443}));
    ASSERT_EQ(read(got, 4, reason), 0);
    EXPECT_EQ(got, "ABCD");
    EXPECT_EQ(reason, GPIO_REASON_COUNT);
}

// The ending character belongs to the data returned, and nothing past it may be taken from the
// peripheral. The first read stops at C, so the second must begin with D. It stops at E, which
// leaves F as the one element of input.
TEST_F(T8374, AMatchOrTerminationCharacterEndsTheReadAfterIt) {
    start();
    ASSERT_NE(g, nullptr);
    card->set_loopback(false);
    card->script_input("ABCDEF");
    ASSERT_EQ(ctrl(7, 'C'), 0);
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(got, 6, reason), 0);
    EXPECT_EQ(got, "ABC");
    EXPECT_EQ(reason, GPIO_REASON_MATCH);
    // Match is switched off here, so that the second read can end on the termination character
    // alone.
    ASSERT_EQ(ctrl(7, 0x10000), 0);
    s.mode |= GPIO_MODE_TERMCHAR;
    s.termchar = 'E';
    ASSERT_EQ(read(got, 6, reason), 0);
    EXPECT_EQ(got, "DE");
    EXPECT_EQ(reason, GPIO_REASON_TERMCHAR);
    // The automatic handshake is on again.
    EXPECT_EQ(card->config_register(T8374_CFG_CONTROL) & T8374_CONTROL_AUTO, T8374_CONTROL_AUTO);
    EXPECT_EQ(g->auto_hdsk_on, 1);
    EXPECT_EQ(card->input_left(), 1u);
}

TEST_F(T8374, ASessionThatMayNotWaitEndsAtOnce) {
    start();
    ASSERT_NE(g, nullptr);
    card->set_ready_delay(kdsim::kGpioReadyNever);
    // The automatic handshake has to be off before request 5 is accepted; that request then leaves
    // the card busy for both transfers below.
    ASSERT_EQ(ctrl(32, 0), 0);
    ASSERT_EQ(ctrl(5, 1), 0);  // a handshake that never ends
    s.mode &= ~GPIO_MODE_MAYWAIT;
    std::string got;
    int reason = 0;
    // Not being ready is no error for such a session: the call answers 0 with no data, and the
    // reason tells why.
    EXPECT_EQ(read(got, 4, reason), 0);
    EXPECT_EQ(got, "");
    EXPECT_EQ(reason, GPIO_REASON_NOWAIT);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t n = 9;
    EXPECT_EQ(write("ABCD", n), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(T8374, APeripheralThatNeverAnswersTimesOutAndTheCardIsReset) {
    start();
    ASSERT_NE(g, nullptr);
    card->set_ready_delay(kdsim::kGpioReadyNever);
    timeout = 100;
    uint32_t n = 0;
    // The first element needs no earlier handshake to finish, so A goes out; B then waits for a
    // ready that does not come, and the time runs out.
    EXPECT_EQ(write("AB", n), I_ERR_TIMEOUT);
    EXPECT_EQ(n, 1u);  // the first element was handed over
    EXPECT_FALSE(card->handshake_busy());
    card->set_ready_delay(0);
    ASSERT_EQ(write("CD", n), 0);
    // B was not sent and is not kept for later: the next write continues straight after A.
    EXPECT_EQ(card->received_bytes(), "ACD");
}

// A read that looks for a match must leave the automatic handshake on even when it ends by
// timeout. Both the driver's field and the card's bit are checked, because they could disagree,
// and request 5 is then tried as a caller would.
TEST_F(T8374, ATimedOutMatchReadLeavesTheAutomaticHandshakeOn) {
    start();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(ctrl(7, 'x'), 0);
    card->set_ready_delay(kdsim::kGpioReadyNever);
    timeout = 100;
    std::string got;
    int reason = 0;
    EXPECT_EQ(read(got, 4, reason), I_ERR_TIMEOUT);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(g->auto_hdsk_on, 1);
    EXPECT_EQ(card->config_register(T8374_CFG_CONTROL) & T8374_CONTROL_AUTO, T8374_CONTROL_AUTO);
    // So the handshake request is still refused.
    EXPECT_EQ(ctrl(5, 1), I_ERR_NOTSUPP);
}

TEST_F(T8374, ASlowPeripheralIsWaitedForAcrossYields) {
    start();
    ASSERT_NE(g, nullptr);
    // Ready comes late but does come, so both transfers must finish in full within the timeout.
    card->set_ready_delay(3);
    uint32_t n = 0;
    ASSERT_EQ(write("slow", n), 0);
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(got, 4, reason), 0);
    EXPECT_EQ(got, "slow");
}

TEST_F(T8374, WithoutThePeripheralStatusCheckedTransfersAnswerNoDevice) {
    start();
    ASSERT_NE(g, nullptr);
    // Switches the check of the peripheral status on; the same write and read would otherwise not
    // be refused for it.
    ASSERT_EQ(ctrl(16, 1), 0);
    card->set_peripheral_status(false);
    uint32_t n = 0;
    EXPECT_EQ(write("AB", n), I_ERR_NODEV);
    std::string got;
    int reason = 0;
    EXPECT_EQ(read(got, 2, reason), I_ERR_NODEV);
    card->set_peripheral_status(true);
    // The refusal leaves nothing to clear: once the status is back, the next write works without a
    // reset.
    EXPECT_EQ(write("AB", n), 0);
}

TEST_F(T8374, TheBounceBufferRoadMovesEveryChunk) {
    start();
    ASSERT_NE(g, nullptr);
    // Assigned, not merged, so every other mode bit of the session is dropped for this test.
    s.mode = GPIO_MODE_MAYWAIT;  // not the caller's buffer: chunks through the bounce buffer
    std::string data;
    // The letters repeat every 26 bytes, so chunks that were swapped or written twice show up as a
    // break in the sequence, unless their size is a multiple of 26.
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    uint32_t n = 0;
    ASSERT_EQ(write(data, n), 0);
    EXPECT_EQ(n, 5000u);
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(got, 5000, reason), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(reason, GPIO_REASON_COUNT);
    // One byte goes through the byte road.
    ASSERT_EQ(write("!", n), 0);
    ASSERT_EQ(read(got, 1, reason), 0);
    EXPECT_EQ(got, "!");
}

TEST_F(T8374, ClearResetsAHungHandshake) {
    start();
    ASSERT_NE(g, nullptr);
    card->set_ready_delay(kdsim::kGpioReadyNever);
    ASSERT_EQ(ctrl(32, 0), 0);
    // Started with ready held off, so the handshake stays busy until something resets the card.
    ASSERT_EQ(ctrl(5, 1), 0);
    EXPECT_TRUE(card->handshake_busy());
    int32_t none = 0;
    // Command 0 is the clear. It must end the hung handshake by itself, with the peripheral still
    // silent.
    ASSERT_EQ(docmd(0, none), 0);
    EXPECT_FALSE(card->handshake_busy());
}

}  // namespace

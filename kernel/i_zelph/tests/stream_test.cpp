// Stream transfers through the byte-stream engine of a type-2 card: the
// counter, the last byte through the chip, END before the count, reads
// longer than one segment, the card as a device, and a card that never
// signals.
#include <thread>

#include "engine_fixture.h"
#include "ierrno.h"
#include "kdsim/gpib_controller.h"

using namespace ztest;

namespace {

class Stream : public EngineTransfers {
  protected:
    void SetUp() override { start_card(ZELPH_TYPE_STREAM); }
};

TEST_F(Stream, TheEngineMovesAllButTheLastByteAndTheChipTheLast) {
    // 101 bytes: the engine's counter starts 100 before its overflow, the
    // last byte comes through the chip.
    ASSERT_EQ(listen_to(s, kDevice), 0);
    // No byte carries EOI, so the count alone can end this read and COUNT has to be the only
    // reason.
    device->script(pattern(101), false);
    std::string got(101, '\0');
    uint32_t n = 101;
    int reason = 0;
    ASSERT_EQ(read_for(2000, got, n, reason), 0);
    EXPECT_EQ(n, 101u);
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(got, pattern(101));
    // The counter runs up to its overflow at 0x10000, so the 100 bytes left to the engine out of
    // 101 start it at 0x10000 - 100 = 0xFF9C.
    EXPECT_EQ(card->counter_writes(), (std::pair<uint16_t, uint8_t>{0xFF9C, 0xFF}));
    // Afterwards the engine is off and the card's mask and event enable
    // are as before.
    EXPECT_EQ(card->control_written() & ZELPH_CONTROL_STREAM_ON, 0);
    EXPECT_EQ(card->event_enable(), 0);
    EXPECT_EQ(card_mask(), ZELPH_INT_CHIP);
    EXPECT_EQ(z->rstream_state, ZELPH_RSTREAM_IDLE);
}

TEST_F(Stream, TwoBytesGoOneThroughTheEngineAndOneThroughTheChip) {
    const struct {
        bool eoi;
        int reason;
    } cases[] = {{false, KDIB_REASON_COUNT}, {true, KDIB_REASON_COUNT | KDIB_REASON_END}};
    // Addressing once serves both cases, because scripted_device goes on talking until it sees
    // another talk address, UNT or IFC.
    ASSERT_EQ(listen_to(s, kDevice), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eoi);
        device->script("ab", c.eoi);
        std::string got(2, '\0');
        uint32_t n = 2;
        int reason = 0;
        ASSERT_EQ(read_for(2000, got, n, reason), 0);
        EXPECT_EQ(got, "ab");
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(reason, c.reason);
        // One byte for the engine gives 0x10000 - 1 = 0xFFFF.
        EXPECT_EQ(card->counter_writes(), (std::pair<uint16_t, uint8_t>{0xFFFF, 0xFF}));
    }
}

TEST_F(Stream, EndBeforeTheCountEndsTheReadAndLeavesTheLastByte) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script("0123456789", true);
    // A second message waits behind the first. If the read took a byte past END, fewer than these
    // 4 would be left in unsent() below.
    device->script("more", true);
    // The 'x' fill shows whether the last slot was touched: with 10 bytes of 100 received, no
    // final byte may be stored in got[99].
    std::string got(100, 'x');
    uint32_t n = 100;
    int reason = 0;
    ASSERT_EQ(read_for(2000, got, n, reason), 0);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(reason, KDIB_REASON_END);
    EXPECT_EQ(got.substr(0, 10), "0123456789");
    EXPECT_EQ(got[99], 'x');
    EXPECT_EQ(device->unsent(), 4u);
}

TEST_F(Stream, AReadLongerThanOneSegmentLosesNoByte) {
    // Ten bytes more than the counter's range force a second segment. The first takes
    // ZELPH_COUNTER_MODULUS bytes; of the 10 left the engine moves 9, from 0x10000 - 9 = 0xFFF7,
    // and the chip one.
    const size_t size = ZELPH_COUNTER_MODULUS + 10;
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script(pattern(size), true);
    std::string got(size, '\0');
    uint32_t n = static_cast<uint32_t>(size);
    int reason = 0;
    ASSERT_EQ(read_for(120000, got, n, reason), 0);
    EXPECT_EQ(n, size);
    EXPECT_EQ(reason, KDIB_REASON_COUNT | KDIB_REASON_END);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long buffers, as
    // EXPECT_EQ would.
    EXPECT_TRUE(got == pattern(size));
    // The second segment moved the 9 bytes before the last.
    EXPECT_EQ(card->counter_writes(), (std::pair<uint16_t, uint8_t>{0xFFF7, 0xFF}));
}

TEST_F(Stream, AWriteGoesOutWithEndOnItsLastByteOnly) {
    ASSERT_EQ(talk_to(s, kDevice), 0);
    uint32_t n = 0;
    ASSERT_EQ(write_for(2000, pattern(5000), n), 0);
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(device->received(), pattern(5000));
    std::vector<kdsim::GpibEvent> data;
    // The monitor also holds the command bytes sent by talk_to, which carry ATN, and entries with
    // a note; neither may count as data.
    for (const kdsim::GpibEvent &e : card->bus().monitor())
        if (e.note.empty() && !e.atn) data.push_back(e);
    ASSERT_EQ(data.size(), 5000u);
    EXPECT_TRUE(data.back().eoi);
    EXPECT_FALSE(data[4998].eoi);
    EXPECT_EQ(card->control_written() & ZELPH_CONTROL_STREAM_ON, 0);
    EXPECT_EQ(z->wstream_state, ZELPH_WSTREAM_IDLE);
}

TEST_F(Stream, AWriteToAStalledListenerTimesOutWithTheBytesItTook) {
    ASSERT_EQ(talk_to(s, kDevice), 0);
    // Once 300 bytes are in, the device's ready() turns false and the bus stalls with 700 bytes
    // still to go.
    device->set_listen_limit(300);
    uint32_t n = 0;
    // The 300 passed here is the timer in ms; the 300 expected in n is the listener's limit, the
    // bytes accepted and not the 1000 requested.
    EXPECT_EQ(write_for(300, pattern(1000), n), I_ERR_TIMEOUT);
    EXPECT_EQ(n, 300u);
    EXPECT_EQ(device->received(), pattern(300));
    EXPECT_EQ(card_mask(), ZELPH_INT_CHIP);
    EXPECT_EQ(z->isr_int0, 1);
}

class StreamDevice : public EngineTransfers {
  protected:
    void SetUp() override { start_card(ZELPH_TYPE_STREAM, {}, 0); }
};

TEST_F(StreamDevice, AFirstByteWithEndIsTheWholeReadAndLeavesTheCardAsItWas) {
    kdsim::GpibController controller(card->bus(), 0);
    controller.pulse_ifc();
    // The outside controller sits at address 0, so it makes itself the talker and the card the
    // listener.
    controller.command({GPIB_UNL, GPIB_TAD + 0, static_cast<uint8_t>(GPIB_LAD + z->bus_address)});
    controller.send({'Z'}, true);
    // Taken after the addressing and before the read, so the check below compares with the mask
    // the read found, whatever that was.
    const uint8_t mask = card_mask();
    std::string got(100, 'x');
    uint32_t n = 100;
    int reason = 0;
    // The session's driver and timeout are set before settimer arms the timer. If arming fails,
    // the read is skipped and there is nothing to disarm; otherwise unsettimer runs whatever
    // read_stream returned.
    ASSERT_EQ(request([&] {
                  s.driver = z;
                  s.timeout = 2000;
                  if (int r = z->settimer(s)) return r;
                  int r = z->read_stream(s, got.data(), n, reason);
                  z->unsettimer(s);
                  return r;
              }),
              0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(reason, KDIB_REASON_END);
    EXPECT_EQ(got[0], 'Z');
    EXPECT_EQ(got[99], 'x');
    EXPECT_EQ(card->control_written() & ZELPH_CONTROL_STREAM_ON, 0);
    EXPECT_EQ(card_mask(), mask);
    // The chip's interrupts are back on for the commander's events.
    EXPECT_EQ(z->isr_int0, 1);
}

TEST_F(StreamDevice, AWriteWaitsToBeAddressedToTalkAndGoesOutWhole) {
    kdsim::GpibController controller(card->bus(), 0);
    controller.pulse_ifc();
    controller.command({GPIB_UNL, GPIB_LAD + 0, static_cast<uint8_t>(GPIB_TAD + z->bus_address)});
    controller.receive(1000);
    const std::string text = pattern(500);
    // The driver gets a copy, so the comparison at the end uses a text it never had in its hands.
    std::string buffer = text;
    uint32_t n = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(request([&] {
                  s.driver = z;
                  s.timeout = 2000;
                  if (int r = z->settimer(s)) return r;
                  int r = z->write_stream(s, buffer.data(), n);
                  z->unsettimer(s);
                  return r;
              }),
              0);
    EXPECT_EQ(n, 500u);
    const std::vector<uint8_t> got = controller.received();
    EXPECT_EQ(std::string(got.begin(), got.end()), text);
    EXPECT_TRUE(controller.last_eoi());
}

class SilentStream : public EngineTransfers {
  protected:
    void SetUp() override {
        kdsim::GpibIsaCardFaults f;
        // Only the engine's signals are held back; bytes still move, as the 99 that reach the
        // device in the write test show.
        f.withhold_engine_events = true;
        start_card(ZELPH_TYPE_STREAM, f);
    }
};

TEST_F(SilentStream, AReadOfACardThatNeverSignalsTimesOut) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script(pattern(100), true);
    std::string got(100, 'x');
    uint32_t n = 100;
    int reason = 0;
    EXPECT_EQ(read_for(500, got, n, reason), I_ERR_TIMEOUT);
    EXPECT_EQ(reason, 0);
    // Byte 100 would have come through the chip after the engine was done, which the driver never
    // learned, so its slot keeps the fill.
    EXPECT_EQ(got[99], 'x');
    EXPECT_EQ(card->control_written() & ZELPH_CONTROL_STREAM_ON, 0);
    EXPECT_EQ(card_mask(), ZELPH_INT_CHIP);
}

TEST_F(SilentStream, AWriteToACardThatNeverSignalsTimesOutWithTheBytesTheBusTook) {
    ASSERT_EQ(talk_to(s, kDevice), 0);
    uint32_t n = 0;
    EXPECT_EQ(write_for(300, pattern(100), n), I_ERR_TIMEOUT);
    // The engine moved all it was given but the last byte; none was lost.
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(device->received(), pattern(99));
    EXPECT_EQ(card->control_written() & ZELPH_CONTROL_STREAM_ON, 0);
    EXPECT_EQ(z->isr_int0, 1);
}

// The meddling thread waits until unsent() drops below 100, which means a byte has left the device
// and the transfer is under way. Changed any sooner, the state could be set again by the start of
// the read.
TEST_F(SilentStream, AStateTheLoopDoesNotKnowEndsTheReadWith128) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script(pattern(100), true);
    // Once the loop spins, its state becomes one of the write's.
    std::thread meddler([&] {
        while (device->unsent() == 100) std::this_thread::yield();
        z->rstream_state = ZELPH_WSTREAM_RUNNING;
    });
    std::string got(100, 'x');
    uint32_t n = 100;
    int reason = 0;
    // The timer is 5000 ms, so I_ERR_INTERNAL instead of a timeout shows that the state itself
    // ended the loop. This stays an EXPECT: a failed ASSERT would leave the test before join, and
    // destroying a joinable std::thread terminates the process.
    EXPECT_EQ(read_for(5000, got, n, reason), I_ERR_INTERNAL);
    meddler.join();
    EXPECT_TRUE(logged(": unexpected inbound stream state"));
    EXPECT_EQ(card->control_written() & ZELPH_CONTROL_STREAM_ON, 0);
}

}  // namespace

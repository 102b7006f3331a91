// Buffered transfers through the transfer buffer of type-4 and type-5
// cards: chunks and the last byte, END inside a chunk, a stalled
// listener, and the fast handshake.
#include "engine_fixture.h"
#include "ierrno.h"

using namespace ztest;

namespace {

// Runs each test on both card types with a new device at kDevice. The tests address the device
// first, because read_for and write_for call cread and cwrite alone.
class Buffered : public EngineTransfers, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override { start_card(GetParam()); }
    // The data bytes on the bus, in order.
    std::vector<kdsim::GpibEvent> data() {
        std::vector<kdsim::GpibEvent> out;
        for (const kdsim::GpibEvent &e : card->bus().monitor())
            if (e.note.empty() && !e.atn) out.push_back(e);
        return out;
    }
};

TEST_P(Buffered, AWriteGoesInChunksAndItsLastByteWithEnd) {
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        ASSERT_EQ(request([&] { return z->hw_sett1delay(s, fast ? 300 : 800); }), 0);
        ASSERT_EQ(z->fast_handshake, fast);
        card->bus().clear_monitor();
        ASSERT_EQ(talk_to(s, kDevice), 0);
        // Leaves only this pass in the monitor; with the first pass still there, data() would
        // return 10000 bytes on the second.
        card->bus().clear_monitor();
        uint32_t n = 0;
        ASSERT_EQ(write_for(2000, pattern(5000), n), 0);
        // The counter is loaded with minus the chunk length: 65536 - 905 = 64631 = 0xFC77, with
        // 0xFF as the byte above it. The final load is thus that of the 905-byte chunk.
        EXPECT_EQ(n, 5000u);
        // Chunks of 4094 and 905 bytes, then the last through the chip.
        EXPECT_EQ(card->counter_writes(), (std::pair<uint16_t, uint8_t>{0xFC77, 0xFF}));
        const auto bytes = data();
        ASSERT_EQ(bytes.size(), 5000u);
        for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i].eoi, i == 4999) << i;
        // The device keeps what it received over both passes, so the fast pass skips the first
        // 5000 bytes.
        EXPECT_EQ(device->received().substr(fast ? 5000 : 0), pattern(5000));
    }
}

TEST_P(Buffered, AReadEndsAfterTheChunkWhereEndCame) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script(pattern(3000), true);
    device->script("rest", true);
    // This second message must stay in the device: END at byte 3000 stops the read although there
    // is room for 7000 more.
    std::string got(10000, 'x');
    uint32_t n = 10000;
    int reason = 0;
    ASSERT_EQ(read_for(2000, got, n, reason), 0);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(reason, KDIB_REASON_END);
    EXPECT_EQ(got.substr(0, 3000), pattern(3000));
    EXPECT_EQ(got[3000], 'x');
    EXPECT_EQ(device->unsent(), 4u);
    EXPECT_EQ(card_mask(), ZELPH_INT_CHIP);
    EXPECT_EQ(card->event_enable(), 0);
}

TEST_P(Buffered, AReadOfManyChunksEndsWithTheCountAndTheLastByteHeldOff) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    // No END is scripted, so the count has to stop this read; 9000 - 8200 leaves 800 bytes unsent.
    device->script(pattern(9000), false);
    std::string got(8200, '\0');
    uint32_t n = 8200;
    int reason = 0;
    ASSERT_EQ(read_for(2000, got, n, reason), 0);
    EXPECT_EQ(n, 8200u);
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(got, pattern(8200));
    EXPECT_EQ(device->unsent(), 800u);
}

TEST_P(Buffered, AWriteToAStalledListenerTimesOutWithTheBytesTheBusTook) {
    ASSERT_EQ(talk_to(s, kDevice), 0);
    // The device stalls inside the first chunk of 4094 bytes, so the count must come from what
    // crossed the bus, not from what was loaded.
    device->set_listen_limit(1000);
    uint32_t n = 0;
    EXPECT_EQ(write_for(300, pattern(5000), n), I_ERR_TIMEOUT);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(device->received(), pattern(1000));
    EXPECT_EQ(card_mask(), ZELPH_INT_CHIP);
    EXPECT_EQ(z->wait_kind, ZELPH_WAIT_NONE);
    EXPECT_EQ(z->isr_int0, 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, Buffered, ::testing::Values(ZELPH_TYPE_BUFFER, ZELPH_TYPE_PLUG_AND_PLAY),
                         [](const auto &info) { return info.param == ZELPH_TYPE_BUFFER ? "Type4" : "Type5"; });

}  // namespace

// Buffered transfers through the card memory with the 15-bit counter:
// chunks of up to 32766 bytes and the last byte through the controller.
#include "ierrno.h"
#include "quarn_fixture.h"

using namespace qtest;

namespace {

// Runs cread and cwrite against a scripted device on the card's simulated bus and checks the
// bytes, the returned count and how the transfer ended. The fixture starts the PCI card and
// attaches the device; a test then addresses it with listen_to or talk_to and runs one transfer
// under a time limit. The two long transfers also note the number of counter writes beforehand, so
// that only the values loaded by the transfer itself are compared.
constexpr int kDevice = 9;

// The period 251 is prime and does not divide a chunk, so misplaced chunks show up: the second
// chunk starts at byte 32766 with the value 136, not 0.
std::string pattern(size_t n) {
    std::string p(n, '\0');
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(i % 251);
    return p;
}

class QuarnBuffered : public Quarn {
  protected:
    void SetUp() override {
        start_pci();
        ASSERT_NE(q, nullptr);
        device = std::make_unique<ztest::scripted_device>(cards[0]->bus(), kDevice);
        s.mode |= KDIB_MODE_MAYWAIT;
    }
    void TearDown() override {
        // The device was built on the card's bus, so it goes before the base fixture is torn down.
        // After a set-up that stopped early the pointer is null and the reset does nothing.
        device.reset();
        Quarn::TearDown();
    }
    // The counter values the transfer wrote (after the set-up's).
    std::vector<uint16_t> transfer_counters(size_t before) {
        auto all = cards[0]->counter_writes();
        return {all.begin() + static_cast<long>(before), all.end()};
    }

    std::unique_ptr<ztest::scripted_device> device;
    session s;
};

TEST_F(QuarnBuffered, A40000ByteReadMovesTwoChunksAndTheLastByteThroughTheChip) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    // One byte more than is asked for, and no END, so the count alone can end the read.
    device->script(pattern(40001), false);
    const size_t before = cards[0]->counter_writes().size();
    std::string got(40000, '\0');
    uint32_t n = 40000;
    int reason = 0;
    ASSERT_EQ(timed(s, 5000, [&] { return q->cread(s, got.data(), n, reason); }), 0);
    EXPECT_EQ(n, 40000u);
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(got, pattern(40000));
    // 32766 bytes from (0x8000 - 32766) & 0x7FFF, 7233 from 0x63BF; the
    // chip took the last one, and the device's next byte stays unsent.
    EXPECT_EQ(transfer_counters(before), (std::vector<uint16_t>{0x0002, 0x63BF}));
    EXPECT_EQ(device->unsent(), 1u);
}

TEST_F(QuarnBuffered, A40000ByteWriteMovesTwoChunksAndTheLastByteWithEnd) {
    ASSERT_EQ(talk_to(s, kDevice), 0);
    cards[0]->bus().clear_monitor();
    const size_t before = cards[0]->counter_writes().size();
    std::string bytes = pattern(40000);
    uint32_t n = 40000;
    ASSERT_EQ(timed(s, 5000, [&] { return q->cwrite(s, bytes.data(), n); }), 0);
    EXPECT_EQ(n, 40000u);
    EXPECT_EQ(device->received(), pattern(40000));
    EXPECT_EQ(transfer_counters(before), (std::vector<uint16_t>{0x0002, 0x63BF}));
    std::vector<kdsim::GpibEvent> data;
    for (const kdsim::GpibEvent &e : cards[0]->bus().monitor())
        if (e.note.empty() && !e.atn) data.push_back(e);
    ASSERT_EQ(data.size(), 40000u);
    EXPECT_TRUE(data.back().eoi);
    // Byte 39998 is the last one of the second chunk (32766 + 7233 - 1); END there would mean that
    // the chunk, not the whole write, was closed with it.
    EXPECT_FALSE(data[39998].eoi);
}

TEST_F(QuarnBuffered, AReadEndsAfterTheChunkWhereEndCame) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script(pattern(3000), true);
    device->script("rest", true);
    // The filler shows that nothing is stored behind the 3000 bytes that arrived.
    std::string got(40000, 'x');
    uint32_t n = 40000;
    int reason = 0;
    ASSERT_EQ(timed(s, 5000, [&] { return q->cread(s, got.data(), n, reason); }), 0);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(reason, KDIB_REASON_END);
    EXPECT_EQ(got.substr(0, 3000), pattern(3000));
    EXPECT_EQ(got[3000], 'x');
    EXPECT_EQ(device->unsent(), 4u);
}

TEST_F(QuarnBuffered, AWriteToAStalledListenerTimesOutWithTheBytesTheBusTook) {
    ASSERT_EQ(talk_to(s, kDevice), 0);
    device->set_listen_limit(1000);
    std::string bytes = pattern(5000);
    uint32_t n = 5000;
    EXPECT_EQ(timed(s, 300, [&] { return q->cwrite(s, bytes.data(), n); }), I_ERR_TIMEOUT);
    // The 5000 bytes fit one chunk, so the count has to come from what was really sent, not from
    // the chunk's size.
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(device->received(), pattern(1000));
    EXPECT_EQ(q->wait_kind, ZELPH_WAIT_NONE);
}

}  // namespace

// Polled reads, writes and command bytes against the simulated card's
// chip and devices on its bus.
#include "ierrno.h"
#include "zelph_fixture.h"

using namespace ztest;

namespace {

constexpr int kDevice = 9;  // a scripted device
constexpr int kInstrument = 5;

class ZelphTransfers : public Zelph {
  protected:
    void SetUp() override {
        start();
        ASSERT_NE(z, nullptr);
        device = std::make_unique<scripted_device>(card->bus(), kDevice);
        ASSERT_EQ(card->add_instrument(kInstrument, -1, "KDIO,SIM-GPIB0,5,1.0"), KDSIM_PC_OK);
        s.mode |= KDIB_MODE_POLLED;
    }
    void TearDown() override {
        device.reset();
        Zelph::TearDown();
    }
    // Bytes that went over the bus, in order, with ATN.
    std::vector<uint8_t> commands() {
        std::vector<uint8_t> out;
        for (const kdsim::GpibEvent &e : card->bus().monitor())
            if (e.note.empty() && e.atn) out.push_back(e.byte);
        return out;
    }
    std::unique_ptr<scripted_device> device;
    session s;
};

TEST_F(ZelphTransfers, AQueryGoesOutWithEndOnItsLastByteAndItsReplyEndsAtEnd) {
    s.mode |= KDIB_MODE_END;
    ASSERT_EQ(talk_to(s, kInstrument), 0);
    uint32_t sent = 0;
    ASSERT_EQ(write(s, "*IDN?\n", sent), 0);
    EXPECT_EQ(sent, 6u);
    std::vector<kdsim::GpibEvent> data;
    for (const kdsim::GpibEvent &e : card->bus().monitor())
        if (e.note.empty() && !e.atn) data.push_back(e);
    ASSERT_EQ(data.size(), 6u);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i].eoi, i == 5) << i;

    ASSERT_EQ(listen_to(s, kInstrument), 0);
    std::string reply;
    int reason = 0;
    ASSERT_EQ(read(s, reply, 100, reason), 0);
    EXPECT_EQ(reply, "KDIO,SIM-GPIB0,5,1.0\n");
    EXPECT_EQ(reason, KDIB_REASON_END);
}

TEST_F(ZelphTransfers, ReadsStopAtEndOrTheCountAndTheNextReadReleasesTheHoldoff) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    // END on the second of three bytes: two are stored, the count is not
    // met, the third stays in the device.
    device->script("ab", true);
    device->script("c", true);
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(s, got, 3, reason), 0);
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(reason, KDIB_REASON_END);
    EXPECT_EQ(device->unsent(), 1u);
    ASSERT_EQ(read(s, got, 3, reason), 0);
    EXPECT_EQ(got, "c");
    EXPECT_EQ(reason, KDIB_REASON_END);

    // Five of eight bytes without END: the count, and the sixth is held
    // off in the device until the next read asks for it.
    device->script("12345678", false);
    ASSERT_EQ(read(s, got, 5, reason), 0);
    EXPECT_EQ(got, "12345");
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(device->unsent(), 3u);
    int16_t nrfd = 0;
    ASSERT_EQ(z->hw_busstatus(9, nrfd), 0);
    EXPECT_TRUE(nrfd & 0x0010);  // NRFD held
    ASSERT_EQ(read(s, got, 1, reason), 0);
    EXPECT_EQ(got, "6");
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    ASSERT_EQ(read(s, got, 2, reason), 0);
    EXPECT_EQ(got, "78");
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(device->unsent(), 0u);
}

TEST_F(ZelphTransfers, ATerminationCharacterReadStopsAtTheFirstMatchAndCountsIt) {
    s.mode |= KDIB_MODE_TERMCHAR;
    s.termchar = ';';
    ASSERT_EQ(listen_to(s, kDevice), 0);
    device->script("ab;cd;", false);
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(s, got, 10, reason), 0);
    EXPECT_EQ(got, "ab;");
    EXPECT_EQ(reason, KDIB_REASON_TERMCHAR);
    EXPECT_EQ(device->unsent(), 3u);
    // The count may come first; END and the character may come together.
    ASSERT_EQ(read(s, got, 1, reason), 0);
    EXPECT_EQ(got, "c");
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    device->script("x;", true);
    ASSERT_EQ(read(s, got, 10, reason), 0);
    EXPECT_EQ(got, "d;");
    EXPECT_EQ(reason, KDIB_REASON_TERMCHAR);
    ASSERT_EQ(read(s, got, 10, reason), 0);
    EXPECT_EQ(got, "x;");
    EXPECT_EQ(reason, KDIB_REASON_TERMCHAR | KDIB_REASON_END);
}

TEST_F(ZelphTransfers, ASessionThatMayNotWaitGetsWhatIsThereWithReasonEight) {
    ASSERT_EQ(listen_to(s, kDevice), 0);
    s.mode &= ~KDIB_MODE_MAYWAIT;
    std::string got;
    int reason = 0;
    EXPECT_EQ(read(s, got, 4, reason), 0);
    EXPECT_EQ(got, "");
    EXPECT_EQ(reason, KDIB_REASON_NOWAIT);
    device->script("xy", false);
    EXPECT_EQ(read(s, got, 4, reason), 0);
    EXPECT_EQ(got, "xy");
    EXPECT_EQ(reason, KDIB_REASON_NOWAIT);
}

TEST_F(ZelphTransfers, ATimedOutWriteResetsTheChipAndCountsTheBytesAccepted) {
    device->set_listen_limit(3);
    ASSERT_EQ(talk_to(s, kDevice), 0);
    ASSERT_TRUE(z->hw_addr(1));
    std::string buffer = "0123456789";
    uint32_t count = 10;
    EXPECT_EQ(timed(s, 100, [&] { return z->cwrite(s, buffer.data(), count); }), I_ERR_TIMEOUT);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(device->received(), "012");
    EXPECT_FALSE(z->hw_addr(1));  // the reset left the talker state
    EXPECT_TRUE(z->hw_ctlr(3));   // and the card in charge
    // A read that times out is reset the same way.
    ASSERT_EQ(listen_to(s, kDevice), 0);
    std::string in(4, '\0');
    uint32_t n = 4;
    int reason = -1;
    EXPECT_EQ(timed(s, 100, [&] { return z->cread(s, in.data(), n, reason); }), I_ERR_TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(reason, 0);
    EXPECT_FALSE(z->hw_addr(2));
}

TEST_F(ZelphTransfers, CommandBytesKeepTheChipsOwnAddressingAndControlPassesOnlyAtTheEnd) {
    recording_session own;
    own.want_intr = 1;
    own.intr_reasons[2] = 1;
    own.intr_reasons[3] = 1;
    request([&] { return z->add_session(&own); });

    // UNL and the own listen address: listen-only.
    ASSERT_EQ(command(s, {GPIB_UNL, 0x35}), 0);
    EXPECT_TRUE(z->hw_addr(2));
    EXPECT_FALSE(z->hw_addr(1));
    ASSERT_EQ(command(s, {0x55, GPIB_UNL}), 0);  // own talk address; UNL undoes listening
    EXPECT_TRUE(z->hw_addr(1));
    EXPECT_FALSE(z->hw_addr(2));
    ASSERT_EQ(command(s, {GPIB_UNT}), 0);
    EXPECT_FALSE(z->hw_addr(1));

    ASSERT_EQ(command(s, {GPIB_GET}), 0);
    EXPECT_EQ(own.reasons(), std::vector<int>{3});

    // TCT with bytes after it: sent, control given up, the rest refused.
    card->bus().clear_monitor();
    EXPECT_EQ(command(s, {static_cast<uint8_t>(GPIB_TAD + kInstrument), GPIB_TCT, GPIB_UNL}), I_ERR_NOINTF);
    EXPECT_EQ(commands(), (std::vector<uint8_t>{GPIB_TAD + kInstrument, GPIB_TCT}));
    EXPECT_EQ(z->cic, 0);
    EXPECT_EQ(own.reasons(), (std::vector<int>{3, 2}));
    request([&] { return z->del_session(&own); });
}

TEST_F(ZelphTransfers, BadArgumentsAreRefusedAndTouchNothing) {
    uint32_t count = 3;
    int reason = 0;
    EXPECT_EQ(request([&] { return z->cread(s, nullptr, count, reason); }), I_ERR_PARAM);
    EXPECT_EQ(count, 0u);
    count = 3;
    EXPECT_EQ(request([&] { return z->cwrite(s, nullptr, count); }), I_ERR_PARAM);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(request([&] { return z->hw_pcmd(s, nullptr, 2); }), I_ERR_PARAM);
    EXPECT_EQ(request([&] { return z->hw_pcmd(s, nullptr, 0); }), 0);
    count = 0;
    EXPECT_EQ(request([&] { return z->cread(s, nullptr, count, reason); }), 0);
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(card->bus().monitor().size(), 0u);
}

}  // namespace

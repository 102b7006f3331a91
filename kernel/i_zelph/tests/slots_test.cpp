// The small hardware slots, the interrupt path and the port windows' map
// space on the simulated card.
#include <thread>

#include "ierrno.h"
#include "kdsim/gpib_controller.h"
#include "winhost/wintime.h"
#include "zelph_fixture.h"

using namespace ztest;

namespace {

Bench of_type(int type) {
    Bench b;
    b.card.type = type;
    return b;
}

// Polls cond (yielding, no sleep) for at most 10 s of the host clock: the
// interrupt thread delivers.
bool eventually(const std::function<bool()> &cond) {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 10000; std::this_thread::yield())
        if (cond()) return true;
    return cond();
}

class ZelphSlots : public Zelph {
  protected:
    // The settling times of the table's rows for the type, on a card of it.
    void check_t1(int type) {
        struct Case {
            int type, ns, t1;
            int16_t fast;
        } cases[] = {
            {2, 300, 800, 0},  {2, 1000, 1600, 0}, {2, 5000, 2400, 0},
            {4, 300, ZELPH_FAST_T1_NS, 1}, {4, 1000, 1600, 0}, {4, 351, 800, 0},
        };
        start(of_type(type));
        ASSERT_NE(z, nullptr);
        session s;
        for (const Case &c : cases) {
            if (c.type != type) continue;
            int got = 0;
            EXPECT_EQ(request([&] { return z->hw_sett1delay(s, c.ns); }), 0) << c.ns;
            EXPECT_EQ(request([&] { return z->hw_gett1delay(s, &got); }), 0);
            EXPECT_EQ(got, c.t1) << c.ns;
            EXPECT_EQ(z->fast_handshake, c.fast) << c.ns;
        }
    }
    session s;
};

TEST_F(ZelphSlots, TheSettlingTimeOfAStreamCardIsTheChipsOwn) {
    check_t1(2);
    EXPECT_EQ(request([&] { return z->hw_gett1delay(s, nullptr); }), I_ERR_PARAM);
}

TEST_F(ZelphSlots, ABufferCardRunsTheFastHandshakeBelow351NsAndAResetKeepsIt) {
    check_t1(4);
    ASSERT_EQ(request([&] { return z->hw_sett1delay(s, 300); }), 0);
    // Mend: the reset reprograms the chip but leaves the card's fast
    // handshake, and the T1 reported with it.
    ASSERT_EQ(request([&] { return z->hw_reset(s, 1, 1); }), 0);
    int got = 0;
    EXPECT_EQ(request([&] { return z->hw_gett1delay(s, &got); }), 0);
    EXPECT_EQ(got, ZELPH_FAST_T1_NS);
    EXPECT_EQ(z->fast_handshake, 1);
}

TEST_F(ZelphSlots, OnlyABufferCardTakesABufferSizeAndOnlyAnEvenOneBelow4095) {
    start(of_type(4));
    ASSERT_NE(z, nullptr);
    struct Case {
        uint16_t size;
        int answer;
    } cases[] = {{4095, I_ERR_PARAM}, {101, I_ERR_PARAM}, {0, I_ERR_PARAM} /* Mend */, {4096, I_ERR_PARAM},
                 {2048, 0},           {4094, 0},          {2, 0}};
    for (const Case &c : cases) {
        const int32_t before = z->buffer_size;
        EXPECT_EQ(request([&] { return z->hw_buffersize(c.size); }), c.answer) << c.size;
        EXPECT_EQ(z->buffer_size, c.answer == 0 ? c.size : before) << c.size;
    }
    uint16_t hints = 0;
    EXPECT_EQ(z->hw_gethints(hints), 0);
    EXPECT_EQ(hints, 4);
}

TEST_F(ZelphSlots, AStreamCardTakesNoBufferSize) {
    start(of_type(2));
    ASSERT_NE(z, nullptr);
    for (uint16_t size : {2, 2048, 4095}) EXPECT_EQ(request([&] { return z->hw_buffersize(size); }), I_ERR_NOTSUPP);
    EXPECT_EQ(z->buffer_size, 0);
}

TEST_F(ZelphSlots, TheParallelPollLineIsDrivenOnlyWithRespondAndTheSenseBit) {
    Bench device;  // not in charge, so the chip drives its response
    device.system_controller = 0;
    start(device);
    ASSERT_NE(z, nullptr);
    struct Case {
        int8_t config;
        int16_t respond;
        uint8_t lines;  // with the card's ist 0, its PPR as the chip drives it
    } cases[] = {{0x0B, 1, 0x08}, {0x03, 1, 0x00}, {0x0B, 0, 0x00}, {0x08, 1, 0x01}, {0x1F, 1, 0x80}};
    for (const Case &c : cases) {
        request([&] { return z->hw_ppollconfig(c.config) | z->hw_ppollresp(c.respond); });
        EXPECT_EQ(z->ppoll_config, c.config & 0x0F);
        std::lock_guard lock(card->bus().mutex());
        EXPECT_EQ(card->chip().ppoll_lines(), c.lines) << int(c.config) << " " << c.respond;
    }
}

TEST_F(ZelphSlots, ParallelPollReadsTheInstrumentsResponseAndLeavesAtnAsItWas) {
    start();
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(card->add_instrument(5, -1, "KDIO,SIM-GPIB0,5,1.0"), KDSIM_PC_OK);
    // PPE with sense 0 on line 2: the instrument (ist 0) responds.
    ASSERT_EQ(command(s, {GPIB_UNL, GPIB_LAD + 5, GPIB_PPC, 0x62, GPIB_UNL}), 0);
    ASSERT_EQ(request([&] { return z->hw_atnctl(s, 0); }), 0);
    uint32_t result = 0;
    ASSERT_EQ(timed(s, 2000, [&] { return z->hw_ppoll(s, result); }), 0);
    EXPECT_EQ(result, 0x04u);
    int16_t lines = 0;
    ASSERT_EQ(z->hw_busstatus(9, lines), 0);
    EXPECT_FALSE(lines & 0x0004);  // ATN released again
}

TEST_F(ZelphSlots, BusStatusAnswersEachRequestFromTheChipAndTheCard) {
    start();
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(card->add_instrument(5, -1, "KDIO,SIM-GPIB0,5,1.0"), KDSIM_PC_OK);  // someone takes commands
    ASSERT_EQ(request([&] { return z->hw_renctl(s, 1); }), 0);
    ASSERT_EQ(command(s, {GPIB_UNL, GPIB_LAD + 21}), 0);  // ATN stays; the card listens
    struct Case {
        int16_t request, result;
    } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 0}, {7, 1}, {8, 21},
                 // NDAC (the instrument waits for a byte), ATN, REN, in charge, listening
                 {9, 0x0002 | 0x0004 | 0x0080 | 0x0400 | 0x1000}};
    for (const Case &c : cases) {
        int16_t got = -1;
        EXPECT_EQ(z->hw_busstatus(c.request, got), 0) << c.request;
        EXPECT_EQ(got, c.result) << c.request;
    }
    int16_t got = 77;
    EXPECT_EQ(z->hw_busstatus(10, got), I_ERR_PARAM);
    EXPECT_EQ(z->hw_busstatus(0, got), I_ERR_PARAM);
    EXPECT_EQ(got, 77);
    EXPECT_EQ(request([&] { return z->hw_busaddr(32); }), I_ERR_PARAM);
    EXPECT_EQ(z->bus_address, 21);
    ASSERT_EQ(request([&] { return z->hw_busaddr(3); }), 0);
    EXPECT_EQ(z->hw_busstatus(8, got), 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(z->bus_address, 3);
}

TEST_F(ZelphSlots, TheWindowsMapOnlyForKernelCallersAndOnlyInSpaceFive) {
    start();
    ASSERT_NE(z, nullptr);
    s.driver = z;
    for (uint32_t i = 0; i < 4; ++i) {
        void *p = nullptr;
        EXPECT_EQ(z->bmap(s, p, ZELPH_MAP_SPACE_WINDOWS, i, 8, nullptr, 0), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 0x250u + 0x400u * i);
    }
    void *p = nullptr;
    EXPECT_EQ(z->bmap(s, p, ZELPH_MAP_SPACE_WINDOWS, 4, 8, nullptr, 0), I_ERR_BADMAP);
    EXPECT_EQ(z->bmap(s, p, 0x3000000, 0, 8, nullptr, 0), I_ERR_BADMAP);
    // Mend: a client's map request (the requester is its selected driver)
    // never gets a port number to map as memory.
    EXPECT_EQ(z->bmap(s, p, ZELPH_MAP_SPACE_WINDOWS, 0, 8, z, 0), I_ERR_BADMAP);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(z->bunmap(s, p, ZELPH_MAP_SPACE_WINDOWS, 0, 8, z), 0);
    EXPECT_EQ(z->bunmap(s, p, 0x200, 0, 8, z), I_ERR_BADMAP);
    EXPECT_EQ(z->hw_notify_install(z, 15, 0, 0, 0, 0), I_ERR_INTERNAL);
}

TEST_F(ZelphSlots, IfcFromAnotherControllerEndsControlOnceAndIsReportedEachTime) {
    start();
    ASSERT_NE(z, nullptr);
    recording_session own;
    own.want_intr = 1;
    own.intr_reasons[2] = 1;
    own.intr_reasons[16] = 1;
    request([&] { return z->add_session(&own); });
    kdsim::GpibController other(card->bus(), 1);
    other.pulse_ifc();
    ASSERT_TRUE(eventually([&] { return own.reasons().size() >= 2; }));
    EXPECT_EQ(own.reasons(), (std::vector<int>{2, 16}));
    EXPECT_EQ(z->cic, 0);
    other.pulse_ifc();
    ASSERT_TRUE(eventually([&] { return own.reasons().size() >= 3; }));
    EXPECT_EQ(own.reasons(), (std::vector<int>{2, 16, 16}));
    request([&] { return z->del_session(&own); });
}

TEST_F(ZelphSlots, AServiceRequestReachesTheInterfacesSessions) {
    start();
    ASSERT_NE(z, nullptr);
    kdsim::GpibInstrument *instrument = nullptr;
    ASSERT_EQ(card->add_instrument(5, -1, "KDIO,SIM-GPIB0,5,1.0", &instrument), KDSIM_PC_OK);
    recording_session own;
    own.want_srq = 1;
    request([&] { return z->add_session(&own); });
    s.mode |= KDIB_MODE_END;
    ASSERT_EQ(talk_to(s, 5), 0);
    uint32_t n = 0;
    ASSERT_EQ(write(s, "*SRE 16;*IDN?\n", n), 0);
    ASSERT_TRUE(eventually([&] { return own.srqs() > 0; }));
    int16_t srq = 0;
    EXPECT_EQ(z->hw_busstatus(2, srq), 0);
    EXPECT_EQ(srq, 1);
    request([&] { return z->del_session(&own); });
}

TEST_F(ZelphSlots, ACommandNobodyTakesFailsWithATimeout) {
    start();  // no device on the bus: a command byte never goes out
    ASSERT_NE(z, nullptr);
    // Mend: a session that may not wait is told the byte did not go out.
    s.mode &= ~KDIB_MODE_MAYWAIT;
    EXPECT_EQ(command(s, {GPIB_UNL}), I_ERR_TIMEOUT);
    s.mode |= KDIB_MODE_MAYWAIT;
    const uint8_t unl = GPIB_UNL;
    EXPECT_EQ(timed(s, 100, [&] { return z->hw_pcmd(s, &unl, 1); }), I_ERR_TIMEOUT);
    EXPECT_TRUE(z->hw_ctlr(3));
    EXPECT_EQ(z->isr_int0, 1);
}

}  // namespace

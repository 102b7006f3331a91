// The card's engines as the driver programs them: the stream engine's
// reads and writes, its pauses and counted stops; the buffer engine's
// receive (stopping at END) and send; the event enable and the fault that
// withholds every event.
#include "isa_card_fixture.h"

using namespace isatest;
using kdsim::GpibIsaCard;
using kdsim::GpibIsaCardConfig;

namespace {

constexpr const char *kIdn = "KDIO,SIM-GPIB0,5,1.0";
// 20 characters and the newline make 21 bytes, the number that the counts below rest on.
const std::string kReply = std::string(kIdn) + "\n";
constexpr uint32_t kModulus = ZELPH_COUNTER_MODULUS;

class Engines : public IsaCard {
protected:
    // Gives a card ready for a transfer: instrument at address 5 without a secondary, image
    // loaded, chip in control of the bus. It uses EXPECT because gtest's ASSERT needs a function
    // that returns void.
    Ports card(int type) {
        GpibIsaCardConfig c;
        c.type = type;
        GpibIsaCard &made = make(c);
        EXPECT_EQ(made.add_instrument(5, -1, kIdn), KDSIM_PC_OK);
        // Owned by the fixture's card list; valid until TearDown clears it.
        instrument_card = &made;
        Ports p = ports(made);
        p.load_image(type);
        take_control(p);
        return p;
    }
    // The counter runs upwards and is done when it wraps to 0, so a count of n is loaded as the
    // modulus less n. The top four bits of the start value go into the low half of the high
    // register.
    static void count(const Ports &p, uint32_t n) {
        const uint32_t start = kModulus - n;
        p.out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, static_cast<uint16_t>(start));
        p.out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH, static_cast<uint8_t>(0xF0 | start >> 16));
    }
    // The upper half of the high register is not part of the count and is masked off.
    static uint32_t counter(const Ports &p) {
        return (p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH) & 0x0Fu) << 16 |
               p.in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW);
    }
    // Writing the bits back clears them, so each call returns the events since the last one. A
    // call in a loop condition uses up the event that ends the loop.
    static uint8_t events(const Ports &p) {
        const uint8_t st = p.in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS) & 0x78;
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, st);
        return st;
    }
    static void stream_on(const Ports &p, uint8_t enable) {
        // The register is written whole, so the system controller bit has to be repeated here to
        // stay set.
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, ZELPH_CONTROL_SYSTEM_CONTROLLER | ZELPH_CONTROL_STREAM_ON);
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_EVENT_ENABLE, enable);
    }
    static void rearm(const Ports &p) { p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_REARM, 1); }
    GpibIsaCard *instrument_card = nullptr;
};

TEST_F(Engines, TheStreamReadCountsBytesStopsAtItsCountOrEndAndPausesWithoutOne) {
    const Ports p = card(ZELPH_TYPE_STREAM);
    // The query goes first, so that the instrument has its reply waiting when it is made talker.
    ASSERT_TRUE(send_to(p, 5, "*IDN?\n"));
    ASSERT_TRUE(listen_to(p, 5));
    stream_on(p, ZELPH_INT_STREAM_END | ZELPH_INT_COUNT_DONE);
    count(p, 4);
    rearm(p);
    std::string got;
    for (int i = 0; i < 4; ++i) got.push_back(static_cast<char>(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA)));
    EXPECT_EQ(got, "KDIO");
    // The fourth byte is not the last of the reply, so the count ends the read and no END is
    // reported.
    EXPECT_EQ(events(p), ZELPH_INT_COUNT_DONE);
    EXPECT_EQ(counter(p), 0u);
    // Stopped: reads give junk and count nothing until the re-arm.
    EXPECT_EQ(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA), 0xFF);
    EXPECT_EQ(events(p), 0);
    // More than the 17 bytes left (21 - 4), so this time END has to stop the read.
    count(p, 100);
    rearm(p);
    // The limit keeps a missing END from looping forever. The call to events() also consumes the
    // END, so that later only the pause is seen.
    for (int i = 0; i < 100 && !events(p); ++i)
        got.push_back(static_cast<char>(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA)));
    EXPECT_EQ(got, kReply);
    EXPECT_EQ(counter(p), kModulus - 100 + 17);
    // No byte there: junk, not counted, paused.
    rearm(p);
    EXPECT_EQ(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA), 0xFF);
    EXPECT_EQ(events(p), ZELPH_INT_PAUSED);
    // The re-arm left the count as it was, and the junk read did not advance it.
    EXPECT_EQ(counter(p), kModulus - 100 + 17);
}

TEST_F(Engines, TheStreamWriteDropsBytesPastItsCount) {
    const Ports p = card(ZELPH_TYPE_STREAM_ROM);
    ASSERT_TRUE(talk_to(p, 5));
    stream_on(p, ZELPH_INT_COUNT_DONE);
    count(p, 5);
    rearm(p);
    // Eight bytes against a count of five: *IDN? goes out, XYZ is dropped.
    for (char c : std::string("*IDN?XYZ")) p.out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA, static_cast<uint8_t>(c));
    EXPECT_EQ(events(p), ZELPH_INT_COUNT_DONE);
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x08);  // feoi
    // The newline completes the query. Had XYZ reached the instrument, the reply below would not
    // be the identification.
    p.out8(ZELPH_WINDOW_CHIP, W_CDOR, '\n');
    EXPECT_EQ(read_from(p, 5), kReply);
}

TEST_F(Engines, TheBufferReceivesUntilEndAndSendsItsCount) {
    const Ports p = card(ZELPH_TYPE_BUFFER);
    ASSERT_TRUE(send_to(p, 5, "*IDN?\n"));
    ASSERT_TRUE(listen_to(p, 5));
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_EVENT_ENABLE, ZELPH_INT_COUNT_DONE | ZELPH_INT_RECEIVE_STOPPED);
    // Far more than the 21 bytes of the reply, so END stops the engine and the counter is left 21
    // above its start.
    count(p, 4094);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_RECEIVE);
    // Read straight after the engine is started: the test counts on the transfer being over by
    // then.
    EXPECT_EQ(events(p), ZELPH_INT_RECEIVE_STOPPED);
    EXPECT_EQ(counter(p), kModulus - 4094 + 21);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_READ_OUT);
    std::string got;
    // Eleven words hold 22 bytes; the last high byte is beyond the reply and is cut off below.
    for (int i = 0; i < 11; ++i) {
        const uint16_t w = p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA);
        got.push_back(static_cast<char>(w));
        got.push_back(static_cast<char>(w >> 8));
    }
    EXPECT_EQ(got.substr(0, 21), kReply);

    // Send: five bytes of the buffer, then the line end through the chip.
    ASSERT_TRUE(talk_to(p, 5));
    // Leaves read-out first, because in that mode writes to the data port change nothing.
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
    // Low byte first, so the words spell *IDN?X. The X is the sixth byte and must stay behind with
    // a count of five.
    for (uint16_t w : {uint16_t('*' | 'I' << 8), uint16_t('D' | 'N' << 8), uint16_t('?' | 'X' << 8)})
        p.out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, w);
    count(p, 5);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_SEND);
    EXPECT_EQ(events(p), ZELPH_INT_COUNT_DONE);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x08);  // feoi
    p.out8(ZELPH_WINDOW_CHIP, W_CDOR, '\n');
    EXPECT_EQ(read_from(p, 5), kReply);
}

TEST_F(Engines, EventsNeedTheirEnableAndTheFaultWithholdsThemAll) {
    const Ports p = card(ZELPH_TYPE_STREAM);
    struct {
        uint8_t enable;
        bool withhold;
        uint8_t want;
    } cases[] = {{ZELPH_INT_COUNT_DONE, false, ZELPH_INT_COUNT_DONE},
                 {0, false, 0},
                 {ZELPH_INT_COUNT_DONE, true, 0}};
    // The cases share one card, so each has to read the whole reply and use up its events before
    // the next begins.
    for (const auto &c : cases) {
        kdsim::GpibIsaCardFaults f;
        f.withhold_engine_events = c.withhold;
        instrument_card->set_faults(f);
        ASSERT_TRUE(send_to(p, 5, "*IDN?\n"));
        ASSERT_TRUE(listen_to(p, 5));
        stream_on(p, c.enable);
        // Exactly the length of the reply, so the count runs out on the byte that carries END.
        // Only the count event is ever enabled here.
        count(p, 21);
        rearm(p);
        std::string got;
        for (int i = 0; i < 21; ++i) got.push_back(static_cast<char>(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA)));
        EXPECT_EQ(got, kReply);
        EXPECT_EQ(events(p), c.want);
        // Stopped all the same.  Re-armed with nothing to read, it pauses:
        // never gated, only withheld.
        EXPECT_EQ(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA), 0xFF);
        rearm(p);
        EXPECT_EQ(p.in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA), 0xFF);
        EXPECT_EQ(events(p), c.withhold ? 0 : ZELPH_INT_PAUSED);
    }
}

}  // namespace

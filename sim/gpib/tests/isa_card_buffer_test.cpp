// The type-4 card's transfer buffer as the driver's set-up tests it: the
// address reset, 16-bit writes, read-out from the start, and the card
// types and faults on which the test must fail.
#include "isa_card_fixture.h"

using namespace isatest;
using kdsim::GpibIsaCard;
using kdsim::GpibIsaCardConfig;

namespace {

// The driver's buffer test: the 32-bit values 0 .. 4094/4 - 1 as two
// 16-bit writes each after an address reset, then read-out; the number of
// values read back right before the first wrong one.
uint32_t buffer_test(const Ports &p) {
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    const uint32_t n = ZELPH_BUFFER_BYTES / 4;
    for (uint32_t v = 0; v < n; ++v) {
        p.out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, static_cast<uint16_t>(v));
        p.out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, static_cast<uint16_t>(v >> 16));
    }
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_READ_OUT);
    for (uint32_t v = 0; v < n; ++v) {
        uint32_t got = p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA);
        got |= uint32_t{p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA)} << 16;
        if (got != v) return v;
    }
    return n;
}

}  // namespace

TEST_F(IsaCard, BufferTestPassesOnlyOnAConfiguredSoundTypeFourCard) {
    struct Case {
        const char *what;
        int type;
        bool load, broken;
        uint32_t matched;
    } cases[] = {
        {"type 4", 4, true, false, ZELPH_BUFFER_BYTES / 4},
        {"type 4, broken buffer", 4, true, true, 512},
        {"type 4, FPGA not loaded", 4, false, false, 0},
        {"type 2", 2, true, false, 0},
        {"type 3", 3, false, false, 0},
    };
    for (const Case &c : cases) {
        GpibIsaCardConfig cfg;
        cfg.type = c.type;
        cfg.faults.broken_buffer = c.broken;
        GpibIsaCard &card = make(cfg);
        const Ports p = ports(card);
        if (c.load) p.load_image(c.type);
        EXPECT_EQ(buffer_test(p), c.matched) << c.what;
        if (c.type != 4) {
            EXPECT_TRUE(card.buffer_memory().empty()) << c.what;
        }
        cards.clear();
    }
}

TEST_F(IsaCard, BufferHoldsItsSizeAndReadsOnlyInReadOutFromTheStart) {
    GpibIsaCard &card = make({});
    const Ports p = ports(card);
    p.load_image(4);
    const uint32_t words = ZELPH_BUFFER_BYTES / 2;
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
    for (uint32_t i = 0; i <= words; ++i)  // one word more than it holds
        p.out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, static_cast<uint16_t>(0xA000 + i));
    const std::vector<uint8_t> mem = card.buffer_memory();
    ASSERT_EQ(mem.size(), ZELPH_BUFFER_BYTES);
    EXPECT_EQ(mem[0], 0x00);  // low byte first
    EXPECT_EQ(mem[1], 0xA0);
    EXPECT_EQ(mem[ZELPH_BUFFER_BYTES - 2] | mem[ZELPH_BUFFER_BYTES - 1] << 8, 0xA000 + int(words) - 1);

    // Idle: the data port is not driven.
    EXPECT_EQ(p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA), 0xFFFF);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_READ_OUT);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA), 0xA000);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA), 0xA001);
    // Writes in read-out change nothing; a reset starts over.
    p.out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, 0x5555);
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA), 0xA000);
    // A reset port written with another value is not a reset.
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 1);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA), 0xA001);
    // Past the end: all ones.
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_READ_OUT);
    uint32_t last = 0;
    for (uint32_t i = 0; i < words; ++i) last = p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA);
    EXPECT_EQ(last, 0xA000 + words - 1);
    EXPECT_EQ(p.in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA), 0xFFFF);
}

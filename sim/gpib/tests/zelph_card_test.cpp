// The card's shared constants agree with each other: every card type is
// told apart by the driver's compare, each line code stands for one line,
// and the FPGA images are what the card takes.
#include <gtest/gtest.h>

#include <set>

#include "i_zelph/zelph_card.h"

TEST(ZelphCard, EachTypeMatchesOnlyItsOwnIdentification) {
    for (int card : {2, 3, 4}) {
        const zelph_card_id id = zelph_identifier(card);
        EXPECT_EQ(id.bytes[0] << 8 | id.bytes[1], ZELPH_VENDOR) << card;
        for (int type : {0, 1, 2, 3, 4, 5})
            EXPECT_EQ(zelph_id_matches(type, id.bytes), type == card) << "card " << card << " as type " << type;
    }
    // Type 2's compare ignores bit 7 of every byte, the others' do not.
    zelph_card_id id = zelph_identifier(2);
    for (uint8_t &b : id.bytes) b |= 0x80;
    EXPECT_TRUE(zelph_id_matches(2, id.bytes));
    id = zelph_identifier(4);
    id.bytes[3] |= 0x80;
    EXPECT_FALSE(zelph_id_matches(4, id.bytes));
    const uint8_t empty[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // nothing at the ports
    for (int type : {2, 3, 4}) EXPECT_FALSE(zelph_id_matches(type, empty)) << type;
}

TEST(ZelphCard, LineCodesAndBasesAreOneToOne) {
    std::set<unsigned> lines;
    for (unsigned code = 0; code < 8; ++code) {
        const unsigned line = zelph_irq_line(code);
        EXPECT_EQ(zelph_irq_code(line), static_cast<int>(code));
        // The 8-bit slot reaches lines 3-9 only.
        EXPECT_EQ(line <= 9, static_cast<int>(code) <= ZELPH_IRQ_8BIT_MAX_CODE) << line;
        lines.insert(line);
    }
    EXPECT_EQ(lines.size(), 8u);
    for (unsigned line : {0u, 1u, 2u, 4u, 6u, 8u, 13u, 14u, 16u}) EXPECT_EQ(zelph_irq_code(line), -1) << line;
    std::set<uint32_t> bases;
    for (uint32_t sel = 0; sel < 16; ++sel) {
        EXPECT_EQ(zelph_io_base(sel), zelph_io_base(sel & 0x0E));  // bit 0 is ignored
        bases.insert(zelph_io_base(sel));
    }
    EXPECT_EQ(bases.size(), 8u);
    EXPECT_EQ(zelph_io_base(5), 0x350u);
}

TEST(ZelphCard, FpgaImagesDifferAndTheBuiltTableHoldsEveryByte) {
    constexpr zelph_fpga_image a = zelph_fpga_build(ZELPH_FPGA_A);
    static constexpr zelph_fpga_image b = zelph_fpga_build(ZELPH_FPGA_B);
    EXPECT_EQ(a.length, 3854u);
    EXPECT_EQ(b.length, 5764u);
    EXPECT_EQ(zelph_fpga_length(ZELPH_FPGA_C), 5302u);
    EXPECT_EQ(zelph_fpga_length(3), 0u);
    unsigned same = 0, ones = 0;
    for (uint32_t i = 0; i < a.length; ++i) {
        same += a.bytes[i] == b.bytes[i];
        ones += static_cast<unsigned>(__builtin_popcount(b.bytes[i]));
    }
    EXPECT_LT(same, 64u);  // as good as unrelated
    EXPECT_NEAR(ones / double(a.length), 4.0, 0.3);
    EXPECT_EQ(b.bytes[b.length - 1], zelph_fpga_byte(ZELPH_FPGA_B, b.length - 1));
    EXPECT_EQ(zelph_fpga_byte(ZELPH_FPGA_A, a.length), 0);
}

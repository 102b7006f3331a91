// The Plug and Play card (type 5) on the PC's Plug and Play logic, and the
// embedded controller's module, as a driver's register accesses meet them.
#include "i_zelph/zelph_card.h"
#include "isa_card_fixture.h"

using namespace isatest;

namespace {

void out(uint32_t port, uint8_t v) { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{port}), v); }
uint8_t in(uint32_t port) { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{port})); }

void reg(uint8_t r, uint8_t v) {
    out(KDSIM_PC_PNP_ADDRESS, r);
    out(KDSIM_PC_PNP_WRITE_DATA, v);
}

constexpr uint32_t kRp = 0x27B;

// Brings the card of number 1 to Config with READ_DATA at kRp.
void wake_card(kdsim::GpibIsaCard &card) {
    ASSERT_EQ(kdsim_pc_pnp_set_number(card.pnp(), 1), KDSIM_PC_OK);
    out(KDSIM_PC_PNP_ADDRESS, 0);
    out(KDSIM_PC_PNP_ADDRESS, 0);
    for (uint8_t b = 0x6A, i = 0; i < 32; ++i) {
        out(KDSIM_PC_PNP_ADDRESS, b);
        b = static_cast<uint8_t>(((b ^ (b >> 1)) & 1) << 7 | (b >> 1));
    }
    reg(0x00, kRp >> 2);
    reg(0x03, 1);
}

kdsim::GpibIsaCardConfig pnp_config() {
    kdsim::GpibIsaCardConfig c;
    c.type = ZELPH_TYPE_PLUG_AND_PLAY;
    c.base = 0x350;
    c.irq = 10;
    c.pnp_serial = 0x0001E240;
    return c;
}

}  // namespace

TEST_F(IsaCard, ThePlugAndPlayCardAnswersOnlyOnceActiveAtItsBase) {
    kdsim::GpibIsaCard &card = make(pnp_config());
    const Ports p = ports(card);
    ASSERT_NE(card.pnp(), nullptr);
    EXPECT_FALSE(card.decoding());
    EXPECT_EQ(p.in8(ZELPH_WINDOW_CHIP, R_ADSR), 0xFF);
    wake_card(card);
    // Another base first: still silent.
    reg(0x60, 0x02);
    reg(0x61, 0x50);
    reg(0x70, 10);
    reg(0x30, 1);
    EXPECT_FALSE(card.decoding());
    reg(0x60, 0x03);
    EXPECT_TRUE(card.decoding());
    out(KDSIM_PC_PNP_ADDRESS, 0x30);
    EXPECT_EQ(in(kRp), 1);
    EXPECT_NE(p.in8(ZELPH_WINDOW_CHIP, R_ADSR), 0xFF);
    uint8_t id[4];
    p.id(id);
    for (uint8_t b : id) EXPECT_EQ(b, 0xFF);  // no identification bytes

    // Image C through card offset 2 while the FPGA register allows it; its
    // state is read through that register.
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_FPGA_DATA, zelph_fpga_byte(ZELPH_FPGA_C, 0));
    EXPECT_EQ(card.fpga_bytes_taken(), 0u);
    for (uint8_t v : {ZELPH_PNP_FPGA_ACCESS | ZELPH_PNP_FPGA_RUN, int{ZELPH_PNP_FPGA_ACCESS},
                      ZELPH_PNP_FPGA_ACCESS | ZELPH_PNP_FPGA_RUN})
        reg(ZELPH_PNP_REG_FPGA, v);
    const uint32_t length = zelph_fpga_length(ZELPH_FPGA_C);
    for (uint32_t i = 0; i < length; ++i) {
        p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_FPGA_DATA, zelph_fpga_byte(ZELPH_FPGA_C, i));
        if (i + 1 < length) {
            ASSERT_EQ(in(kRp), ZELPH_PNP_FPGA_READY) << i;
        }
    }
    EXPECT_EQ(in(kRp), ZELPH_PNP_FPGA_READY | ZELPH_PNP_FPGA_DONE);
    EXPECT_TRUE(card.fpga_configured());
    // The buffer of a configured card holds what is written.
    p.out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    p.out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, 0xBEEF);
    EXPECT_EQ(card.buffer_memory().at(0), 0xEF);

    // Its line follows the line register; a reset by Config Control takes
    // the card off its base.
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_COUNT_DONE);
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, ZELPH_CONTROL_INTERRUPTS_ON);
    card.raise_events(ZELPH_INT_COUNT_DONE);
    EXPECT_TRUE(card.requesting());
    reg(0x70, 11);
    EXPECT_FALSE(card.requesting());
    reg(0x02, 0x07);
    EXPECT_FALSE(card.decoding());
}

TEST_F(IsaCard, TheModuleFillsItsExpansionSlotWhileItLives) {
    ASSERT_EQ(kdsim_pc_embedded_install(pc, 0xE000, 0, 14), KDSIM_PC_OK);
    kdsim::GpibIsaCardConfig c;
    c.type = ZELPH_TYPE_STREAM;
    c.base = 0x370;
    c.expansion_slot = 5;
    kdsim::GpibIsaCard &card = make(c);
    out(0x96, 5);
    EXPECT_EQ(in(0x100), ZELPH_MODULE_ID);
    EXPECT_EQ((in(0x102) >> 1) & 3, 3);  // the instance of 0x370
    uint8_t id[4];
    ports(card).id(id);
    for (uint8_t b : id) EXPECT_EQ(b, 0xFF);
    cards.clear();
    EXPECT_EQ(in(0x100), 0xFF);
    // A module is of type 2 at a module base only.
    std::unique_ptr<kdsim::GpibIsaCard> none;
    c.base = 0x380;
    EXPECT_EQ(kdsim::GpibIsaCard::create(pc, c, &none), KDSIM_PC_INVALID);
    c.base = 0x370;
    c.type = ZELPH_TYPE_BUFFER;
    EXPECT_EQ(kdsim::GpibIsaCard::create(pc, c, &none), KDSIM_PC_INVALID);
}

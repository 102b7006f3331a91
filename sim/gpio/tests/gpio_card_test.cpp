// The GPIO card model through the PC's port space, as the card driver
// reaches it: identification, the handshakes and their peripheral, the
// interrupt line, and the bench's sections.
#include <gtest/gtest.h>

#include <memory>

#include "i_t8374/t8374_card.h"
#include "kdsim/gpio_card.h"
#include "nthost/host.h"
#include "nthost/ntkernel.h"
#include "winhost/profile.h"
#include "winhost/wintime.h"

namespace {

// Every test runs on a freshly built PC, with the simulated kernel started before it. No card
// exists until a test calls make, and the port helpers work from the base that make stores, so
// they mean nothing before that call.
class GpioCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
    }
    void TearDown() override {
        // The card was created on pc, so it must go before pc is destroyed. The unique_ptr member
        // would otherwise outlive the PC until the fixture itself is destroyed.
        card.reset();
        kh_shutdown();
        kdsim_pc_destroy(pc);
    }
    // Fills in an owner because create refuses an empty one, and remembers the configured base for
    // the port helpers.
    void make(kdsim::GpioCardConfig config = {}) {
        if (config.owner.empty()) config.owner = "GPIO12";
        ASSERT_EQ(kdsim::GpioCard::create(pc, config, &card), KDSIM_PC_OK);
        base = config.base;
    }
    uint8_t io(unsigned offset) { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{base + offset})); }
    void io(unsigned offset, uint8_t v) { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{base + offset}), v); }
    uint16_t io16(unsigned offset) {
        return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t{base + offset}));
    }
    void io16(unsigned offset, uint16_t v) {
        WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t{base + offset}), v);
    }
    uint8_t cfg(unsigned offset) { return io(T8374_CFG_OFFSET + offset); }
    void cfg(unsigned offset, uint8_t v) { io(T8374_CFG_OFFSET + offset, v); }
    // The edges of the card's line, which the test keeps masked.
    unsigned edges() {
        // Reads the line the card was configured with, not the line code written to its register.
        // Tests compare the count with an earlier reading, so edges from before the setup do not
        // matter.
        kdsim_pc_line_state st{};
        kdsim_pc_get_line_state(pc, card->config().irq, &st);
        return st.pending_edges;
    }

    kdsim_pc *pc = nullptr;
    std::unique_ptr<kdsim::GpioCard> card;
    uint32_t base = 0;
};

TEST_F(GpioCardTest, ItIdentifiesItselfAndTellsItsSlot) {
    make();
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(cfg(T8374_CFG_ID + i), T8374_ID[i]);
    EXPECT_EQ(cfg(T8374_CFG_LINE) & T8374_8BIT_SLOT, 0);
    // Both cards use the default base and line, so the first is destroyed before the second is
    // created on the same PC.
    card.reset();
    kdsim::GpioCardConfig eight;
    eight.eight_bit_slot = true;
    make(eight);
    EXPECT_EQ(cfg(T8374_CFG_LINE) & T8374_8BIT_SLOT, T8374_8BIT_SLOT);
}

TEST_F(GpioCardTest, BadConfigurationsMakeNoCard) {
    std::unique_ptr<kdsim::GpioCard> c;
    // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
    // its own type and the braced list has no common element type.
    for (auto change : {+[](kdsim::GpioCardConfig &k) { k.base = 0x250; }, +[](kdsim::GpioCardConfig &k) { k.irq = 4; },
                        +[](kdsim::GpioCardConfig &k) { k.owner = ""; }}) {
        kdsim::GpioCardConfig k;
        // A valid owner is set first, so each case fails only for its own change; the last one
        // empties it again.
        k.owner = "X";
        change(k);
        EXPECT_EQ(kdsim::GpioCard::create(pc, k, &c), KDSIM_PC_INVALID);
    }
}

TEST_F(GpioCardTest, WritesHandshakeWithThePeripheralAndLoopBack) {
    make();
    cfg(T8374_CFG_CONTROL, T8374_CONTROL_AUTO | T8374_CONTROL_SEPARATE);  // writing, automatic
    io16(T8374_IO_DATA_OUT, 0x1234);
    EXPECT_EQ(card->received(), std::vector<uint16_t>{0x1234});
    // The strobe with the automatic handshake off; 8-bit writes start none.
    cfg(T8374_CFG_CONTROL, T8374_CONTROL_SEPARATE);
    // Only the low byte of the output word changes, from 0x1234 to 0x1256. The handshake count
    // stays at 1 until the strobe below sends the combined word.
    io(T8374_IO_DATA_OUT, 0x56);
    EXPECT_EQ(card->handshakes(), 1u);
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_EQ(card->received(), (std::vector<uint16_t>{0x1234, 0x1256}));
    // Reading: the automatic handshake's read of data in brings the next
    // word; the dummy read first.
    cfg(T8374_CFG_CONTROL, T8374_CONTROL_READING | T8374_CONTROL_AUTO | T8374_CONTROL_SEPARATE);
    (void)io16(T8374_IO_DATA_IN);
    // The dummy read started the handshake that fetched 0x1234. This read returns that word and
    // starts the next handshake, which fetches 0x1256.
    EXPECT_EQ(io16(T8374_IO_DATA_IN), 0x1234);
    // With the automatic handshake off, the last read returns 0x1256 without asking for another
    // word.
    cfg(T8374_CFG_CONTROL, T8374_CONTROL_READING | T8374_CONTROL_SEPARATE);
    EXPECT_EQ(io16(T8374_IO_DATA_IN), 0x1256);
    EXPECT_EQ(card->input_left(), 0u);
    // The four are the automatic write, the strobe, the dummy read and the first real read.
    EXPECT_EQ(card->handshakes(), 4u);
}

TEST_F(GpioCardTest, ReadyComesBackAfterTheDelayOrNever) {
    kdsim::GpioCardConfig k;
    k.ready_delay_ms = kdsim::kGpioReadyNever;
    make(k);
    cfg(T8374_CFG_CONTROL, T8374_CONTROL_SEPARATE);
    io(T8374_IO_STROBE, T8374_STROBE);
    // The strobe started a handshake that never finishes by itself, so ready stays low and the
    // busy bit, read at the reset offset, stays set.
    EXPECT_EQ(io(T8374_IO_STATUS) & T8374_STATUS_READY, 0);
    EXPECT_EQ(io(T8374_IO_RESET) & T8374_HANDSHAKE_BUSY, T8374_HANDSHAKE_BUSY);
    // A second start while one is under way is dropped.
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_EQ(card->handshakes(), 1u);
    // Clearing the flip-flop (status bits 6-7 = 10) ends it.
    io(T8374_IO_STATUS, T8374_STATUS_CLEAR_HANDSHAKE);
    EXPECT_EQ(io(T8374_IO_STATUS) & T8374_STATUS_READY, T8374_STATUS_READY);
    // So does holding the handshake state (I/O 3 bits 6-7 = 10), which
    // also refuses starts until it runs again.
    io(T8374_IO_STROBE, T8374_STROBE);
    io(T8374_IO_INTR, T8374_HANDSHAKE_HOLD);
    EXPECT_FALSE(card->handshake_busy());
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_FALSE(card->handshake_busy());
    io(T8374_IO_INTR, T8374_HANDSHAKE_RUN);
    EXPECT_EQ(io(T8374_IO_INTR) & 0xC0, T8374_HANDSHAKE_RUN);
    // A delay: ready once the host clock has passed it.
    card->set_ready_delay(50);
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_TRUE(card->handshake_busy());
    ASSERT_EQ(kdh_clock_set(GetTickCount() + 20, 1), 0);
    EXPECT_TRUE(card->handshake_busy());
    // The clock has already moved by 20, so this brings it to about 60 ms after the strobe, past
    // the delay of 50.
    ASSERT_EQ(kdh_clock_set(GetTickCount() + 40, 1), 0);
    EXPECT_FALSE(card->handshake_busy());
}

TEST_F(GpioCardTest, EnabledEventsPulseTheLineOnceUntilTheStatusIsRead) {
    make();
    // The line register takes the interrupt code in its upper four bits.
    cfg(T8374_CFG_LINE, static_cast<uint8_t>(t8374_irq_code(7) << 4));
    cfg(T8374_CFG_CONTROL, T8374_CONTROL_SEPARATE);
    io(T8374_IO_INTR, T8374_ENABLE_EXTERNAL | T8374_ENABLE_READY);
    ASSERT_EQ(kdsim_pc_mask_line(pc, 7, 1), KDSIM_PC_OK);
    // The baseline is taken after the line is set up and masked, so the differences below come
    // from the events alone.
    const unsigned before = edges();
    card->set_external_line(true);
    EXPECT_EQ(cfg(T8374_CFG_CONTROL) & T8374_CONTROL_EXTERNAL, T8374_CONTROL_EXTERNAL);
    EXPECT_EQ(edges(), before + 1);
    // Pending and not read: ready adds no edge.
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_EQ(edges(), before + 1);
    EXPECT_EQ(io(T8374_IO_STATUS) & T8374_STATUS_PENDING, T8374_STATUS_PENDING);
    EXPECT_EQ(io(T8374_IO_STATUS) & T8374_STATUS_PENDING, 0);  // the read cleared it
    // Reading the status cleared the pending bit, so the next ready event may pulse the line
    // again.
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_EQ(edges(), before + 2);
    // Another line code reaches no line.
    io(T8374_IO_STATUS);
    // The status read just before this clears the pending event. Otherwise the missing edge below
    // could come from that event rather than from the changed line code.
    cfg(T8374_CFG_LINE, static_cast<uint8_t>(t8374_irq_code(5) << 4));
    io(T8374_IO_STROBE, T8374_STROBE);
    EXPECT_EQ(edges(), before + 2);
}

TEST_F(GpioCardTest, ControlWritesAreRecordedAndInputsRead) {
    make();
    cfg(T8374_CFG_CONTROL, 0x01);
    cfg(T8374_CFG_CONTROL, 0x0F);  // bits 2-3 are inputs
    // Only bits 0 and 1 of a control write are recorded, so 0x0F is logged as 3.
    EXPECT_EQ(card->control_writes(), (std::vector<uint8_t>{1, 3}));
    // Bits 2 and 3 read back the inputs, not what was written: the peripheral status is on by
    // default and the external line is off.
    EXPECT_EQ(cfg(T8374_CFG_CONTROL) & 0x0F, 0x03 | T8374_CONTROL_PSTS);
    card->set_peripheral_status(false);
    card->set_status_pair(3);
    EXPECT_EQ(cfg(T8374_CFG_CONTROL) & T8374_CONTROL_PSTS, 0);
    EXPECT_EQ(io(T8374_IO_INTR) & (T8374_STATUS2_A | T8374_STATUS2_B), T8374_STATUS2_A | T8374_STATUS2_B);
}

TEST_F(GpioCardTest, TheBenchMakesItsCardAndRefusesBadValues) {
    kh_shutdown();
    kdsim_pc_destroy(pc);
    // Leaves no stale pointer for TearDown if an ASSERT below stops the test before the new PC is
    // built.
    pc = nullptr;
    const char *bench = "C:\\KDIO\\etc\\bench.ini";
    // Naming std::pair on the first entry fixes the element type for the bare braces after it.
    for (auto [key, value] : {std::pair{"Bus", "ISA"}, {"Model", "t8374"}, {"Base", "0x388"}, {"IRQ", "5"},
                              {"ReadyDelay", "never"}, {"Peripheral", "script"}})
        ASSERT_TRUE(WritePrivateProfileStringA("GPIO3", key, value, bench));
    // The delay "soon" is neither a number nor "never". The build below still succeeds; only this
    // section's card is left out.
    for (auto [key, value] : {std::pair{"Bus", "ISA"}, {"Model", "t8374"}, {"IRQ", "7"}, {"ReadyDelay", "soon"}})
        ASSERT_TRUE(WritePrivateProfileStringA("GPIO4", key, value, bench));
    ASSERT_EQ(kdsim_gpio_register(), KDSIM_PC_OK);
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);
    // The section is written as GPIO3, so this lookup also shows that case does not matter.
    kdsim::GpioCard *made = kdsim::GpioCard::find("gpio3");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->config().base, 0x388u);
    EXPECT_EQ(made->config().irq, 5u);
    EXPECT_EQ(made->config().ready_delay_ms, kdsim::kGpioReadyNever);
    EXPECT_FALSE(made->config().loopback);
    EXPECT_EQ(kdsim::GpioCard::find("GPIO4"), nullptr);
}

}  // namespace

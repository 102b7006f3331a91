// The chip's registers on their own and with a test device on the bus.
#include <gtest/gtest.h>

#include "kdsim/gpib_chip.h"
#include "kdsim/gpib_instrument.h"

using namespace kdsim;

namespace {

// Reads and writes at one offset reach different registers: offset 0 reads INT0 but writes IMR0,
// and offset 6 reads CPTR but writes PPR. Hence the separate R_ and W_ names.
enum : uint8_t { R_INT0 = 0, R_INT1 = 1, R_ADSR = 2, R_BSR = 3, R_CPTR = 6, R_DIR = 7 };
enum : uint8_t { W_IMR0 = 0, W_IMR1 = 1, W_AUX = 3, W_ADR = 4, W_SPMR = 5, W_PPR = 6, W_CDOR = 7 };

// A talker that sends the given bytes, EOI where marked.
struct Talker : GpibDevice {
    std::vector<std::pair<uint8_t, bool>> bytes;
    size_t pos = 0;
    // Offering does not move pos; sent() does, so a byte that is offered again stays the same
    // until it has gone out. Under ATN nothing is offered, because these are data bytes.
    bool offer(bool atn, uint8_t &b, bool &e) override {
        if (atn || pos >= bytes.size()) return false;
        b = bytes[pos].first;
        e = bytes[pos].second;
        return true;
    }
    void sent() override { ++pos; }
    bool accepts(bool atn) const override { return false; }
};

}  // namespace

TEST(GpibChipRegisters, InterruptRegistersClearOnRead) {
    GpibBus bus;
    GpibChip chip(bus);
    chip.write(W_AUX, 0x8A);  // ton: BO with CDOR empty
    EXPECT_EQ(chip.read(R_INT0) & GpibChip::INT0_BO, GpibChip::INT0_BO);
    // The read above cleared BO, so the whole register can now be compared with zero.
    EXPECT_EQ(chip.read(R_INT0), 0);
    GpibInstrument inst(bus, 5);
    chip.write(W_IMR1, GpibChip::INT1_IFC);
    bool level = false;
    chip.set_irq_callback([&](bool l) { level = l; });
    chip.set_system_controller(false);
    // IFC from another controller: INT1 IFC, INT0 shows INT1 pending.
    struct Other : GpibDevice {} other;
    bus.attach(&other);
    bus.send_ifc(&other);
    // Checked before INT1 is read, because that read clears the cause and drops the line again.
    EXPECT_TRUE(level);
    EXPECT_EQ(chip.read(R_INT0), GpibChip::INT0_INT1);
    EXPECT_EQ(chip.read(R_INT0), GpibChip::INT0_INT1);  // not latched: follows INT1
    EXPECT_EQ(chip.read(R_INT1), GpibChip::INT1_IFC);
    EXPECT_EQ(chip.read(R_INT1), 0);
    // The INT1 bit in INT0 goes once the read of INT1 has cleared its source. Reading INT0 alone,
    // as above, does not remove it.
    EXPECT_EQ(chip.read(R_INT0), 0);
    EXPECT_FALSE(level);
    EXPECT_FALSE(chip.irq());
}

TEST(GpibChipRegisters, HoldoffAfterEveryByteOrAfterEnd) {
    struct Case {
        uint8_t mode;       // AUXCR hdfa or hdfe on
        bool held_after[3];  // handshake held after reading byte i
    } cases[] = {
        {0x83, {true, true, true}},
        {0x84, {false, true, false}},
    };
    for (const auto &c : cases) {
        GpibBus bus;
        GpibChip chip(bus);
        Talker t;
        t.bytes = {{'a', false}, {'b', true}, {'c', false}};
        bus.attach(&t);
        // The holdoff mode is set before lon, so that the first byte already arrives under it.
        chip.write(W_AUX, c.mode);
        chip.write(W_AUX, 0x89);  // lon
        // A read of INT0 clears it, and the read at the end of a round may already fetch BI for
        // the next byte. The latch carries that bit into the next round.
        uint8_t latch = 0;  // INT0 bits read and not yet consumed
        for (int i = 0; i < 3; ++i) {
            latch |= chip.read(R_INT0);
            ASSERT_TRUE(latch & GpibChip::INT0_BI) << int(c.mode) << " byte " << i;
            EXPECT_EQ(bool(latch & GpibChip::INT0_END), i == 1);
            latch &= static_cast<uint8_t>(~(GpibChip::INT0_BI | GpibChip::INT0_END));
            EXPECT_EQ(chip.read(R_DIR), t.bytes[size_t(i)].first);
            // Without a holdoff, taking the byte from DIR lets the next one in, so BI shows at
            // once. A missing BI means either a holdoff or a talker with nothing left.
            latch |= chip.read(R_INT0);
            bool held = !(latch & GpibChip::INT0_BI);
            // NRFD tells those two apart. With 0x84, byte 1 carries EOI and is held; after byte 2
            // there is no BI either, but NRFD is off because the talker has simply run out.
            EXPECT_EQ(held && (chip.read(R_BSR) & GPIB_NRFD), c.held_after[i]) << int(c.mode) << " " << i;
            if (held) chip.write(W_AUX, 0x02);  // rhdf
        }
    }
}

TEST(GpibChipRegisters, AddressStateAtnIfcAndParallelPoll) {
    GpibBus bus;
    GpibChip chip(bus);
    chip.write(W_AUX, 0x89);
    chip.write(W_AUX, 0x8A);
    EXPECT_EQ(chip.read(R_ADSR) & 0x06, GpibChip::ADSR_LADS | GpibChip::ADSR_TADS);
    EXPECT_EQ(chip.read(R_INT0) & GpibChip::INT0_MAC, 0);  // no MAC for lon/ton
    // Bit 7 of the command is its on/off value: 0x89 and 0x8A switch lon and ton on, 0x09 and 0x0A
    // switch them off.
    chip.write(W_AUX, 0x09);
    chip.write(W_AUX, 0x0A);
    EXPECT_EQ(chip.read(R_ADSR) & 0x06, 0);

    chip.write(W_AUX, 0x8F);  // sic without system controller: ignored
    EXPECT_FALSE(chip.controller_in_charge());
    chip.set_system_controller(true);
    chip.write(W_AUX, 0x8F);
    // IFC stays asserted until the matching command with bit 7 clear, 0x0F, takes it back.
    EXPECT_TRUE(chip.read(R_BSR) & GPIB_IFC);
    EXPECT_TRUE(chip.controller_in_charge());
    EXPECT_EQ(chip.read(R_INT1) & GpibChip::INT1_IFC, 0);  // its own IFC
    chip.write(W_AUX, 0x0F);
    EXPECT_FALSE(chip.read(R_BSR) & GPIB_IFC);
    chip.write(W_AUX, 0x0B);  // gts
    EXPECT_EQ(chip.read(R_ADSR) & GpibChip::ADSR_ATN, 0);
    chip.write(W_AUX, 0x0C);  // tca
    EXPECT_EQ(chip.read(R_ADSR) & GpibChip::ADSR_ATN, GpibChip::ADSR_ATN);
    chip.write(W_AUX, 0x0B);
    EXPECT_EQ(chip.read(R_ADSR) & GpibChip::ADSR_ATN, 0);

    // A device chip configured for line 3 answers the controller's poll.
    GpibChip device(bus);
    // Bit 3 set here is the bit that CPTR must show during the poll.
    device.write(W_PPR, 0x08);
    chip.write(W_AUX, 0x8E);  // rpp
    // ATN was just seen off, so the poll command raises both lines by itself.
    EXPECT_EQ(chip.read(R_BSR) & (GPIB_ATN | GPIB_EOI), GPIB_ATN | GPIB_EOI);
    EXPECT_EQ(chip.read(R_CPTR), 0x08);
    chip.write(W_AUX, 0x0E);
    EXPECT_EQ(chip.read(R_BSR) & GPIB_EOI, 0);
}

TEST(GpibChipRegisters, UnknownInputIsNotedAndIgnored) {
    GpibBus bus;
    GpibChip chip(bus);
    chip.write(W_AUX, 0x1F);
    chip.write(2, 0x55);
    chip.write(9, 0x55);
    EXPECT_EQ(chip.read(4), 0xFF);
    EXPECT_EQ(chip.read(200), 0xFF);
    auto log = bus.monitor();
    // Three writes and two reads, each with one entry.
    ASSERT_EQ(log.size(), 5u);
    for (const auto &e : log) EXPECT_FALSE(e.note.empty());
    EXPECT_EQ(chip.read(R_ADSR), 0);
}

TEST(GpibChipRegisters, SwrstClearsTheInterfaceState) {
    GpibBus bus;
    GpibChip chip(bus);
    chip.write(W_IMR0, 0x10);
    chip.write(W_AUX, 0x8A);  // ton, BO
    chip.write(W_AUX, 0x80);
    // BO was pending from the ton above, so zero here shows that the reset dropped it.
    EXPECT_EQ(chip.read(R_INT0), 0);
    EXPECT_EQ(chip.read(R_ADSR), 0);
    chip.write(W_AUX, 0x00);
    // Nothing has written IMR0 since the start, so this ton can raise the interrupt only if the
    // reset left the mask alone.
    chip.write(W_AUX, 0x8A);
    EXPECT_TRUE(chip.irq());  // IMR0 kept
}

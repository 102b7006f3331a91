// Bus traffic through the chip's registers, instruments and an external
// controller.
#include <gtest/gtest.h>

#include <string>

#include "kdsim/gpib_chip.h"
#include "kdsim/gpib_controller.h"
#include "kdsim/gpib_instrument.h"

using namespace kdsim;

namespace {

// Reads and writes of the same number reach different registers: 3 reads R_BSR but writes W_AUX.
enum : uint8_t { R_INT0 = 0, R_INT1 = 1, R_ADSR = 2, R_BSR = 3, R_CPTR = 6, R_DIR = 7 };
enum : uint8_t { W_AUX = 3, W_ADR = 4, W_SPMR = 5, W_CDOR = 7 };
// On the bus this address appears as 0x35 when told to listen (0x20 + 21) and 0x55 when told to
// talk (0x40 + 21).
constexpr uint8_t ME = 21;

// The chip as the card driver runs it: system controller at 21, in charge.
struct Card {
    GpibBus &bus;
    GpibChip chip;
    uint8_t latch = 0;
    explicit Card(GpibBus &b, bool sysctl = true) : bus(b), chip(b) {
        chip.set_system_controller(sysctl);
        chip.write(W_ADR, ME);
        if (sysctl) {
            chip.write(W_AUX, 0x8F);
            chip.write(W_AUX, 0x0F);
        }
    }
    // Collects interrupt bits in latch and consumes only the one asked for. Others that arrive in
    // the same read stay for later, which is how read() finds the END bit next to its byte. There
    // is no sleeping: after four reads without the bit, the wait has failed.
    bool wait0(uint8_t bit) {
        for (int i = 0; i < 4; ++i) {
            latch |= chip.read(R_INT0);
            if (latch & bit) {
                latch &= static_cast<uint8_t>(~bit);
                return true;
            }
        }
        return false;
    }
    // Sends command bytes with ATN, keeping lon/ton in step.
    bool cmd(const std::vector<uint8_t> &bytes) {
        chip.write(W_AUX, 0x0C);
        for (uint8_t b : bytes) {
            chip.write(W_CDOR, b);
            if (!wait0(0x10)) return false;
            // The chip does not follow the addresses its own controller sends, so the helper
            // switches its listen and talk states after each one; bit 7 tells on from off. The
            // card's own talk address must be tested before the 0x40-0x5F range, which would
            // otherwise switch talking off.
            if (b == 0x20 + ME) chip.write(W_AUX, 0x89);
            else if (b == 0x40 + ME) chip.write(W_AUX, 0x8A);
            else if (b == 0x3F) chip.write(W_AUX, 0x09);
            else if (b >= 0x40 && b <= 0x5F) chip.write(W_AUX, 0x0A);
        }
        return true;
    }
    bool write(const std::string &data) {
        chip.write(W_AUX, 0x0B);
        for (size_t i = 0; i < data.size(); ++i) {
            // Written just before the last byte so that EOI goes out with that byte; the tests
            // check this in the monitor log.
            if (i + 1 == data.size()) chip.write(W_AUX, 0x08);
            chip.write(W_CDOR, static_cast<uint8_t>(data[i]));
            if (!wait0(0x10)) return false;
        }
        return true;
    }
    // Reads until END or max bytes; *end tells whether END came.
    std::string read(size_t max, bool *end) {
        chip.write(W_AUX, 0x0B);
        std::string out;
        *end = false;
        // The length is tested first, so reaching max does not consume the interrupt of a byte
        // that will not be fetched.
        while (out.size() < max && wait0(0x20)) {
            // END is taken from the latch before the data register is read, since that read can
            // let the next byte in, and is cleared so it cannot mark a later byte.
            bool e = latch & 0x08;
            latch &= static_cast<uint8_t>(~0x08);
            out.push_back(static_cast<char>(chip.read(R_DIR)));
            if (e) {
                *end = true;
                break;
            }
        }
        return out;
    }
};

std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(GpibBusTraffic, IdentityQueryThroughChipRegisters) {
    GpibBus bus;
    Card card(bus);
    GpibInstrument inst(bus, 5);
    ASSERT_TRUE(card.cmd({0x3F, 0x35, 0x45}));  // UNL, MLA 21, TAD 5
    EXPECT_TRUE(inst.talker());
    EXPECT_EQ(card.chip.read(R_ADSR) & 0x06, GpibChip::ADSR_LADS);
    ASSERT_TRUE(card.cmd({0x55, 0x3F, 0x25}));  // MTA 21, UNL, LAD 5
    // Drops the addressing commands from the log, leaving just the five data bytes to count.
    bus.clear_monitor();
    // There is no newline here: EOI on the last byte is what ends the message for the instrument.
    ASSERT_TRUE(card.write("*IDN?"));
    auto log = bus.monitor();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log.back().eoi);
    ASSERT_TRUE(card.cmd({0x3F, 0x35, 0x45}));
    bool end = false;
    EXPECT_EQ(card.read(100, &end), "KDIO,SIM-SERIAL,0,1.0\n");
    EXPECT_TRUE(end);
    log = bus.monitor();
    EXPECT_EQ(log.back().byte, '\n');
    EXPECT_TRUE(log.back().eoi);
    EXPECT_FALSE(log.back().atn);
    EXPECT_FALSE(log[log.size() - 2].eoi);
}

TEST(GpibBusTraffic, DeviceWriteIsLoggedInOrderWithAtnAndEoi) {
    GpibBus bus;
    Card card(bus);
    GpibInstrument inst(bus, 5);
    bus.clear_monitor();
    ASSERT_TRUE(card.cmd({0x55, 0x3F, 0x25}));
    ASSERT_TRUE(card.write("*TRG\n"));
    auto log = bus.monitor();
    std::vector<uint8_t> want = {0x55, 0x3F, 0x25, '*', 'T', 'R', 'G', '\n'};
    ASSERT_EQ(log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(log[i].byte, want[i]) << i;
        // The first three entries are the addressing commands, the only ones sent with ATN; EOI
        // belongs to the final newline alone.
        EXPECT_EQ(log[i].atn, i < 3) << i;
        EXPECT_EQ(log[i].eoi, i + 1 == want.size()) << i;
    }
    EXPECT_EQ(inst.engine().triggers(), 1u);
    // GET addressed and DCL reach the instrument; an unknown command is noted.
    ASSERT_TRUE(card.cmd({0x08, 0x14, 0x07}));
    EXPECT_EQ(inst.engine().triggers(), 2u);
    // The last entry is 0x07, the command the bus does not know.
    EXPECT_FALSE(bus.monitor().back().note.empty());
}

TEST(GpibBusTraffic, ServiceRequestAndSerialPoll) {
    GpibBus bus;
    Card card(bus);
    GpibInstrument inst(bus, 5);
    ASSERT_TRUE(card.cmd({0x55, 0x3F, 0x25}));
    // 16 is 0x10, the message-available bit, so any waiting reply now requests service. The poll
    // then returns 0x40 for the request plus 0x10, which is 0x50.
    ASSERT_TRUE(card.write("*SRE 16\n"));
    EXPECT_FALSE(card.chip.read(R_BSR) & GPIB_SRQ);
    ASSERT_TRUE(card.write("*IDN?\n"));
    EXPECT_TRUE(card.chip.read(R_BSR) & GPIB_SRQ);
    EXPECT_TRUE(card.chip.read(R_INT1) & GpibChip::INT1_SRQ);
    ASSERT_TRUE(card.cmd({0x3F, 0x35, 0x45, 0x18}));  // SPE
    bool end = true;
    // Limited to one byte because a status byte comes without END, and a talker in serial poll may
    // go on repeating it.
    std::string stb = card.read(1, &end);
    ASSERT_EQ(stb.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(stb[0]), 0x50);  // RQS and MAV
    EXPECT_FALSE(end);
    ASSERT_TRUE(card.cmd({0x19, 0x5F}));  // SPD, UNT
    EXPECT_FALSE(card.chip.read(R_BSR) & GPIB_SRQ);
    // 22 is the whole identity reply with its newline, so the poll took nothing from it.
    EXPECT_EQ(inst.pending_output(), 22u);  // the reply waits
    // SDC clears it.
    ASSERT_TRUE(card.cmd({0x3F, 0x25, 0x04}));
    EXPECT_EQ(inst.pending_output(), 0u);
}

TEST(GpibBusTraffic, SecondaryAddressAndSlowInstrument) {
    GpibBus bus;
    Card card(bus);
    GpibInstrument inst(bus, 5, 2);
    inst.set_reply_delay_ms(100);
    ASSERT_TRUE(card.cmd({0x55, 0x3F, 0x25}));
    EXPECT_FALSE(inst.listener());  // waits for its secondary
    // 0x62 is secondary address 2 (0x60 + 2); the primary alone does not make the instrument a
    // listener.
    ASSERT_TRUE(card.cmd({0x62}));
    EXPECT_TRUE(inst.listener());
    ASSERT_TRUE(card.write("*OPC?\n"));
    ASSERT_TRUE(card.cmd({0x3F, 0x35, 0x45, 0x62}));
    bool end = false;
    EXPECT_EQ(card.read(10, &end), "");  // not yet on the bus clock
    // The reply is due at 100 ms of bus time, so 99 and then 1 more test both sides of the limit
    // without any real waiting.
    bus.advance_ms(99);
    EXPECT_EQ(card.read(10, &end), "");
    bus.advance_ms(1);
    EXPECT_EQ(card.read(10, &end), "1\n");
    EXPECT_TRUE(end);
}

TEST(GpibBusTraffic, ExternalControllerAddressesTheCard) {
    GpibBus bus;
    // Without the system-controller role the card sends no interface clear and has to be addressed
    // by the external controller.
    Card card(bus, false);
    GpibController ext(bus, 0);
    ext.pulse_ifc();
    EXPECT_TRUE(card.chip.read(R_INT1) & GpibChip::INT1_IFC);
    ext.set_ren(true);
    ext.write_to(ME, bytes("hi"));
    EXPECT_EQ(card.chip.read(R_INT1) & GpibChip::INT1_MA, GpibChip::INT1_MA);
    EXPECT_EQ(card.chip.read(R_INT0) & GpibChip::INT0_MAC, GpibChip::INT0_MAC);
    EXPECT_EQ(card.chip.read(R_ADSR) & (GpibChip::ADSR_LADS | GpibChip::ADSR_REM),
              GpibChip::ADSR_LADS | GpibChip::ADSR_REM);
    EXPECT_TRUE(card.chip.read(R_BSR) & GPIB_NDAC);  // DAC held
    EXPECT_EQ(ext.pending(), 3u);  // the MLA itself is held
    card.chip.write(W_AUX, 0x81);  // dacr
    EXPECT_EQ(ext.pending(), 1u);  // 'h' in DIR, 'i' waits for RFD
    EXPECT_EQ(card.chip.read(R_DIR), 'h');
    EXPECT_EQ(card.chip.read(R_DIR), 'i');
    EXPECT_TRUE(card.chip.read(R_INT0) & GpibChip::INT0_END);

    // Serial poll of the card: SPMR with rsv drives SRQ until read.
    card.chip.write(W_SPMR, 0x41);
    EXPECT_TRUE(card.chip.read(R_BSR) & GPIB_SRQ);
    ext.serial_poll(ME);
    card.chip.write(W_AUX, 0x81);  // the MTA's DAC holdoff
    ASSERT_EQ(ext.pending(), 0u);
    // The poll returns the byte written to the chip, 0x40 for the request and 0x01 as status;
    // being read also withdraws the request.
    EXPECT_EQ(ext.received().back(), 0x41);
    EXPECT_TRUE(card.chip.read(R_INT0) & GpibChip::INT0_SPAS);
    EXPECT_FALSE(card.chip.read(R_BSR) & GPIB_SRQ);

    // Parallel poll configuration passes as UNC; PPR answers the poll.
    ext.command({0x3F, 0x20 + ME, 0x05});
    card.chip.write(W_AUX, 0x81);
    EXPECT_TRUE(card.chip.read(R_INT1) & GpibChip::INT1_UNC);
    EXPECT_EQ(card.chip.read(R_CPTR), 0x05);
    // Written before 0x05 is released, so that the secondary command after it is passed through to
    // the card too.
    card.chip.write(W_AUX, 0x14);  // pts
    card.chip.write(W_AUX, 0x81);
    ext.command({0x6B});
    EXPECT_EQ(card.chip.read(R_CPTR), 0x6B);
    card.chip.write(W_AUX, 0x81);
    // In IEEE 488 terms 0x6B is a parallel poll enable with sense 1 and line code 3, which selects
    // DIO4, or 0x08. The chip only passes the command on, so the software works out the response
    // and writes it itself.
    card.chip.write(6, 0x08);
    EXPECT_EQ(ext.parallel_poll(), 0x08);

    // Pass control to the card, then take it back with IFC.
    ext.pass_control(ME);
    card.chip.write(W_AUX, 0x81);  // the MTA's DAC holdoff
    EXPECT_TRUE(card.chip.read(R_INT1) & GpibChip::INT1_UNC);
    EXPECT_EQ(card.chip.read(R_CPTR), 0x09);
    // Control is requested before the holdoff is released, so the card is ready to take over once
    // the controller lets go.
    card.chip.write(W_AUX, 0x11);  // rqc
    card.chip.write(W_AUX, 0x81);
    EXPECT_FALSE(ext.in_charge());
    EXPECT_TRUE(card.chip.controller_in_charge());
    EXPECT_TRUE(card.chip.read(R_ADSR) & GpibChip::ADSR_ATN);
    ext.pulse_ifc();
    EXPECT_FALSE(card.chip.controller_in_charge());
    EXPECT_TRUE(card.chip.read(R_INT1) & GpibChip::INT1_IFC);
    // Interface clear also leaves the card addressed neither to listen nor to talk.
    EXPECT_EQ(card.chip.read(R_ADSR) & 0x06, 0);
}

TEST(GpibBusFaults, NoListenerStallsAndLostSrq) {
    GpibBus bus;
    Card card(bus);
    GpibInstrument inst(bus, 5);
    ASSERT_TRUE(card.cmd({0x55, 0x3F}));  // talker, nobody listens
    EXPECT_FALSE(card.write("x"));
    EXPECT_FALSE(card.chip.read(R_BSR) & GPIB_DAV);
    // Bus time makes no difference: with no listener the byte is never accepted, so no byte-out
    // interrupt follows.
    bus.advance_ms(1000);
    EXPECT_FALSE(card.chip.read(R_INT0) & GpibChip::INT0_BO);

    // A stalled listener holds NRFD: the byte never goes out.
    inst.set_stall_listener(true);
    ASSERT_TRUE(card.cmd({0x25}));
    EXPECT_FALSE(card.write("y"));
    EXPECT_TRUE(card.chip.read(R_BSR) & GPIB_NRFD);
    inst.set_stall_listener(false);
    // The waiting byte goes out by itself once the stall ends, without being written again. It
    // carries EOI, so it closes its own message and the next command starts afresh.
    EXPECT_TRUE(card.wait0(0x10));

    // A stalled talker sends nothing.
    ASSERT_TRUE(card.write("*SRE 16\n"));
    // The fault hides the request from the interrupt register only; the bus status register still
    // shows the SRQ line.
    card.chip.set_lose_srq(true);
    ASSERT_TRUE(card.write("*IDN?\n"));
    EXPECT_TRUE(card.chip.read(R_BSR) & GPIB_SRQ);
    EXPECT_FALSE(card.chip.read(R_INT1) & GpibChip::INT1_SRQ);
    inst.set_stall_talker(true);
    // Addressing still succeeds, since the stall affects sending and not the acceptance of
    // commands; the read below therefore ends empty rather than failing earlier.
    ASSERT_TRUE(card.cmd({0x3F, 0x35, 0x45}));
    bool end = false;
    EXPECT_EQ(card.read(5, &end), "");
}

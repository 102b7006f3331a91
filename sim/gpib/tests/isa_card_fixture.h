// The ISA card's tests: a bare simulated PC with the kernel host in the
// test process, cards made through the card's C++ interface, and the
// driver's side of the card reached through the PC's port space
// (READ_PORT_UCHAR and friends), as the card driver reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "i_zelph/zelph_card.h"
#include "kdsim/gpib_isa_card.h"
#include "nthost/host.h"
#include "nthost/ntkernel.h"

namespace isatest {

// Chip registers (offsets of the chip window).
enum : unsigned { R_INT0 = 0, R_INT1 = 1, R_ADSR = 2, R_BSR = 3, R_DIR = 7 };
enum : unsigned { W_IMR0 = 0, W_IMR1 = 1, W_AUX = 3, W_ADR = 4, W_CDOR = 7 };

// Port access of one card's windows.
struct Ports {
    uint32_t base;
    uint8_t in8(unsigned window, unsigned offset) const;
    uint16_t in16(unsigned window, unsigned offset) const;
    uint32_t in32(unsigned window, unsigned offset) const;
    void out8(unsigned window, unsigned offset, uint8_t value) const;
    void out16(unsigned window, unsigned offset, uint16_t value) const;

    // The four identification bytes, as the driver's compare reads them.
    void id(uint8_t out[4]) const;
    // The driver's FPGA load: the program pulse, then each byte of
    // image kind's first length bytes (byte corrupt, when not -1, with its
    // low bit flipped), reading the ready bit after each.  Whether every
    // byte found the FPGA ready.
    bool load(int kind, uint32_t length, int64_t corrupt = -1) const;
    // load() of the card type's whole image (nothing for type 3).
    void load_image(int type) const;
};

class IsaCard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A card of the config (owner "GPIB0" when empty) that must be made.
    kdsim::GpibIsaCard &make(kdsim::GpibIsaCardConfig config);
    Ports ports(const kdsim::GpibIsaCard &card) const { return {card.config().base}; }

    kdsim_pc *pc = nullptr;
    std::vector<std::unique_ptr<kdsim::GpibIsaCard>> cards;
};

// The event log's lines with the source's tab-separated name in them.
std::vector<std::string> event_log(const char *source);

// The card as controller in charge at address 0: the system controller
// bit, then IFC.  The card's strap must allow it.
void take_control(const Ports &p);
// As controller: addresses instrument primary to listen and sends text
// with EOI on its last byte; false when a byte was not taken.
bool send_to(const Ports &p, int primary, const std::string &text);
// As controller: addresses instrument primary to talk and the card to
// listen (lon), with ATN released; false when a command was not taken.
bool listen_to(const Ports &p, int primary);
// As controller: addresses instrument primary to listen and the card to
// talk (ton), with ATN released.
bool talk_to(const Ports &p, int primary);
// As controller: addresses instrument primary to talk, the card to listen
// and reads until END or until no byte comes (at most max bytes).
std::string read_from(const Ports &p, int primary, size_t max = 256);

}  // namespace isatest

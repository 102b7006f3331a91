/*
 * Gives the card tests their access to the simulated card through port reads and writes, as a
 * driver would have it. Ports turns a window and an offset into a port number, and the fixture
 * builds the PC and owns the cards made on it. On top of that, the bus helpers drive the chip by
 * polling: take_control comes first, then send_to and read_from address an instrument and move
 * bytes. Reading INT0 clears it, so these helpers gather its bits in a latch.
 */
#include "isa_card_fixture.h"

#include <cstdio>
#include <initializer_list>

#include "kdsim/gpib_chip.h"
#include "winhost/logs.h"

using kdsim::GpibChip;

namespace isatest {

namespace {

uint32_t at(uint32_t base, unsigned window, unsigned offset) { return zelph_window_port(base, window) + offset; }

}  // namespace

// The port number travels as a pointer because the port routines take one; it is not dereferenced
// here.
uint8_t Ports::in8(unsigned window, unsigned offset) const {
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{at(base, window, offset)}));
}

uint16_t Ports::in16(unsigned window, unsigned offset) const {
    return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t{at(base, window, offset)}));
}

uint32_t Ports::in32(unsigned window, unsigned offset) const {
    return READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t{at(base, window, offset)}));
}

void Ports::out8(unsigned window, unsigned offset, uint8_t value) const {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{at(base, window, offset)}), value);
}

void Ports::out16(unsigned window, unsigned offset, uint16_t value) const {
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t{at(base, window, offset)}), value);
}

void Ports::id(uint8_t out[4]) const {
    out[0] = in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_ID0);
    out[1] = in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_ID1);
    out[2] = in8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ID2);
    out[3] = in8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ID3);
}

// Sends the image byte by byte and returns whether the card showed ready after each one. Sending
// goes on after a miss. corrupt is the index of a byte to send with its lowest bit flipped; a
// negative index matches none.
bool Ports::load(int kind, uint32_t length, int64_t corrupt) const {
    for (uint8_t v : {0x00, 0x80, 0x00}) out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, v);
    bool ready = true;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = zelph_fpga_byte(kind, i);
        if (i == corrupt) b ^= 1;
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_FPGA_DATA, b);
        ready = ready && (in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG) & ZELPH_FPGA_READY);
    }
    return ready;
}

void Ports::load_image(int type) const {
    const int kind = zelph_fpga_kind_of_type(type);
    // A type without an image has a negative kind and is left as it is.
    if (kind >= 0) load(kind, zelph_fpga_length(kind));
}

void IsaCard::SetUp() {
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
}

void IsaCard::TearDown() {
    // The cards were made on pc, so they go before it is destroyed.
    cards.clear();
    kh_shutdown();
    kdsim_pc_destroy(pc);
}

// An unnamed card is called after the number of cards held: GPIB0, then GPIB1. The reference stays
// good while the list grows, because the list holds pointers, and ends when cards is cleared.
kdsim::GpibIsaCard &IsaCard::make(kdsim::GpibIsaCardConfig config) {
    if (config.owner.empty()) config.owner = "GPIB" + std::to_string(cards.size());
    std::unique_ptr<kdsim::GpibIsaCard> card;
    EXPECT_EQ(kdsim::GpibIsaCard::create(pc, config, &card), KDSIM_PC_OK) << config.owner;
    // There is no card to refer to, so the function cannot return.
    if (!card) std::abort();
    cards.push_back(std::move(card));
    return *cards.back();
}

std::vector<std::string> event_log(const char *source) {
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    // The tabs make the whole field match, not a part of a longer name or of the message.
    const std::string tagged = std::string("\t") + source + "\t";
    std::vector<std::string> lines;
    if (FILE *f = std::fopen(path, "r")) {
        char line[2048];
        while (std::fgets(line, sizeof line, f))
            if (std::string(line).find(tagged) != std::string::npos) lines.push_back(line);
        std::fclose(f);
    }
    return lines;
}

void take_control(const Ports &p) {
    // Has to come before sic, which the chip ignores unless it is system controller.
    p.out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, ZELPH_CONTROL_SYSTEM_CONTROLLER);
    p.out8(ZELPH_WINDOW_CHIP, W_ADR, 0);
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x8F);  // sic
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0F);
}

namespace {

// Writes a byte to CDOR and sees it go (BO, which reading INT0 clears, is
// kept in the latch), as the driver's polled transfers do.
bool put(const Ports &p, uint8_t &latch, uint8_t byte) {
    // Drops a BO left from before, so that only one raised by this byte counts as success.
    latch &= static_cast<uint8_t>(~GpibChip::INT0_BO);
    p.out8(ZELPH_WINDOW_CHIP, W_CDOR, byte);
    latch |= p.in8(ZELPH_WINDOW_CHIP, R_INT0);
    return latch & GpibChip::INT0_BO;
}

// Asserts ATN and sends command bytes.
bool commands(const Ports &p, uint8_t &latch, std::initializer_list<uint8_t> bytes) {
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0C);  // tca
    latch |= p.in8(ZELPH_WINDOW_CHIP, R_INT0);
    for (uint8_t c : bytes)
        if (!put(p, latch, c)) return false;
    return true;
}

}  // namespace

bool talk_to(const Ports &p, int primary) {
    uint8_t latch = 0;
    // Unlisten, the instrument's listen address, then the chip's own talk address 0. For primary 5
    // the second byte is 0x25. A primary of 31 would give 0x3F, unlisten again.
    if (!commands(p, latch, {0x3F, static_cast<uint8_t>(0x20 + primary), 0x40})) return false;
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x8A);  // ton
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0B);  // gts
    return true;
}

bool listen_to(const Ports &p, int primary) {
    uint8_t latch = 0;
    // The roles are swapped: the chip's listen address 0 and the instrument's talk address, 0x56
    // for primary 22.
    if (!commands(p, latch, {0x3F, 0x20, static_cast<uint8_t>(0x40 + primary)})) return false;
    // Set before gts, so that the chip is already listening when ATN drops and the instrument may
    // send.
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x89);  // lon
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0B);  // gts
    return true;
}

bool send_to(const Ports &p, int primary, const std::string &text) {
    uint8_t latch = 0;
    if (!talk_to(p, primary)) return false;
    bool sent = true;
    for (size_t i = 0; i < text.size() && sent; ++i) {
        // EOI has to be asked for before the last byte is written. Empty text sends no data and
        // counts as sent.
        if (i + 1 == text.size()) p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x08);  // feoi
        sent = put(p, latch, static_cast<uint8_t>(text[i]));
    }
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x0A);  // ton off
    return sent;
}

// Ends at END, at max bytes or when no byte is waiting, so the result may be partial. It is empty
// if the addressing fails.
std::string read_from(const Ports &p, int primary, size_t max) {
    uint8_t latch = 0;
    std::string out;
    if (!listen_to(p, primary)) return out;
    while (out.size() < max) {
        latch |= p.in8(ZELPH_WINDOW_CHIP, R_INT0);
        if (!(latch & GpibChip::INT0_BI)) break;
        // Noted before the latch is cleared, since END belongs to the byte about to be read.
        const bool end = latch & GpibChip::INT0_END;
        latch &= static_cast<uint8_t>(~(GpibChip::INT0_BI | GpibChip::INT0_END));
        out.push_back(static_cast<char>(p.in8(ZELPH_WINDOW_CHIP, R_DIR)));
        if (end) break;
    }
    p.out8(ZELPH_WINDOW_CHIP, W_AUX, 0x09);  // lon off
    return out;
}

}  // namespace isatest

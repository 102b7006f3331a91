// The PCI GPIB card factory, the card's register block access and the
// buffered transfers' counter and card-memory moves.
#include "i_quarn/init_quarn.h"

#include <new>
#include <string.h>

#include "i_quarn/quarn.h"
#include "ierrno.h"

// Allocation failure comes back as a null pointer and not as an exception, so the caller has to
// test the result.
intf *init_quarn(int lu) { return new (std::nothrow) quarn(lu); }

// No buffered transfer is offered yet: has_buffer stays 0 until card_setup has found the card and
// prepared its registers.
quarn::quarn(int32_t lu) : zelph(lu, 2062) {
    has_buffer = 0;
    wait_kind = ZELPH_WAIT_NONE;
    fast_handshake = 0;
    reset_reads_chip = 0;
}

// Translates the ISA card's window and offset pairs, which the shared zelph code uses, into one
// byte offset in this card's register block. Controller register 3, for example, becomes 16 + 3 =
// 19. A pair with no counterpart gives -1, which the four accessors below turn into all ones or a
// dropped write.
int quarn::reg_offset(unsigned window, unsigned offset) {
    switch (window) {
    case ZELPH_WINDOW_CARD: return offset < ZELPH_WINDOW_PORTS ? static_cast<int>(offset) : -1;
    case ZELPH_WINDOW_CHIP: return offset < ZELPH_WINDOW_PORTS ? static_cast<int>(QUARN_REG_CHIP + offset) : -1;
    case ZELPH_WINDOW_STREAM: return offset == ZELPH_STREAM_COUNT_LOW ? static_cast<int>(QUARN_REG_COUNTER) : -1;
    case ZELPH_WINDOW_BUFFER:
        if (offset == ZELPH_BUFFER_ADDRESS_RESET) return QUARN_REG_ADDRESS_RESET;
        if (offset == ZELPH_BUFFER_ENGINE) return QUARN_REG_ENGINE;
        return -1;
    default: return -1;
    }
}

// A register this card has not reads as all ones and takes no writes.
uint8_t quarn::in8(unsigned window, unsigned offset) const {
    const int reg = reg_offset(window, offset);
    if (reg < 0 || !window_port[QUARN_WINDOW_REGS]) return 0xFF;
    return READ_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(window_port[QUARN_WINDOW_REGS] + unsigned(reg)));
}

uint16_t quarn::in16(unsigned window, unsigned offset) const {
    const int reg = reg_offset(window, offset);
    if (reg < 0 || !window_port[QUARN_WINDOW_REGS]) return 0xFFFF;
    return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(window_port[QUARN_WINDOW_REGS] + unsigned(reg)));
}

void quarn::out8(unsigned window, unsigned offset, uint8_t value) const {
    const int reg = reg_offset(window, offset);
    if (reg < 0 || !window_port[QUARN_WINDOW_REGS]) return;
    WRITE_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(window_port[QUARN_WINDOW_REGS] + unsigned(reg)), value);
}

void quarn::out16(unsigned window, unsigned offset, uint16_t value) const {
    const int reg = reg_offset(window, offset);
    if (reg < 0 || !window_port[QUARN_WINDOW_REGS]) return;
    WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(window_port[QUARN_WINDOW_REGS] + unsigned(reg)), value);
}

// Unlike the register accessors this does not test the mapping, so map_card must have succeeded
// first; the same holds for bridge().
uint8_t quarn::fpga_status() const {
    return READ_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(window_port[QUARN_WINDOW_FPGA]));
}

void quarn::bridge(uint32_t word) const {
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(window_port[QUARN_WINDOW_BRIDGE] + QUARN_BRIDGE_CONTROL), word);
}

// A chunk of 512 bytes starts the counter at 0x7E00, so it reaches the modulus after exactly 512
// counts. The mask turns a full 0x8000 bytes into a start of 0.
uint32_t quarn::chunk_start(uint32_t n) const { return (QUARN_COUNTER_MODULUS - n) & QUARN_COUNTER_MASK; }

void quarn::program_counter(uint32_t start) {
    out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, static_cast<uint16_t>(start));
}

// Gives the bytes moved since program_counter(start). With a start of 0x7E00, a reading of 0x7F00
// means 256 bytes; a reading of 0 is the finished count, taken as 0x8000, and means all 512.
uint32_t quarn::counter_moved(uint32_t start, bool, bool, uint32_t limit) {
    uint32_t value = in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW) & QUARN_COUNTER_MASK;
    if (value == 0) value = QUARN_COUNTER_MODULUS;
    // Mend: a counter below its start or past the bytes asked for never
    // moves the position outside the caller's buffer.
    if (value < start) return 0;
    const uint32_t moved = value - start;
    return moved < limit ? moved : limit;
}

// Card memory from address 0: 32-bit words, then the remaining bytes.
void quarn::load_buffer(const uint8_t *bytes, uint32_t n) {
    const uintptr_t base = window_port[QUARN_WINDOW_BUFFER];
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The caller's bytes may lie at any alignment, so each word goes through a local copy.
        // With n = 7 one word is written, then three single bytes.
        uint32_t word;
        memcpy(&word, bytes + i, 4);
        WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(base + i), word);
    }
    for (; i < n; ++i) WRITE_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(base + i), bytes[i]);
}

// The mirror of load_buffer; n must not exceed the mapped buffer window, as nothing here checks
// it.
void quarn::read_out_buffer(uint8_t *bytes, uint32_t n) {
    const uintptr_t base = window_port[QUARN_WINDOW_BUFFER];
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t word = READ_REGISTER_ULONG(reinterpret_cast<PULONG>(base + i));
        memcpy(bytes + i, &word, 4);
    }
    for (; i < n; ++i) bytes[i] = READ_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(base + i));
}

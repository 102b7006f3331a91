/* The T8374 GPIO card's hardware constants, shared by the card driver
 * (kernel/i_t8374) and the card's model (sim/gpio): the two port windows
 * and their registers, the identification bytes, the I/O base table, the
 * interrupt-line codes and the read-clock encoding.  Header-only;
 * everything is constexpr and may be used from any thread and at any
 * level.
 *
 * The card decodes two windows of T8374_WINDOW_PORTS ports: the I/O
 * window at base and the configuration window at base + 0x400.  Registers
 * are 8-bit unless marked 16-bit. */
#ifndef I_T8374_T8374_CARD_H
#define I_T8374_T8374_CARD_H

#include <stdint.h>

#include "i_zelph/zelph_card.h"

/* --- Windows ------------------------------------------------------------ */

inline constexpr uint32_t T8374_WINDOW_PORTS = 8;
inline constexpr uint32_t T8374_CFG_OFFSET = 0x400;

/* --- I/O window ----------------------------------------------------------- */

/* Offset 0.  Write: bit 0 the card's reset line (a reset is the pulse 1,
 * 0).  Read: bit 1 the handshake flip-flop (a handshake is under way). */
inline constexpr unsigned T8374_IO_RESET = 0;
inline constexpr uint8_t T8374_RESET_LINE = 0x01;
inline constexpr uint8_t T8374_HANDSHAKE_BUSY = 0x02;
/* Offset 1.  Writing T8374_STROBE starts one handshake. */
inline constexpr unsigned T8374_IO_STROBE = 1;
inline constexpr uint8_t T8374_STROBE = 0x01;
/* Offset 2, status.  Read: bit 7 ready, bit 6 the peripheral's own ready
 * line (the alternative ready), bit 1 interrupt pending (cleared by the
 * read).  Write: T8374_STATUS_INIT at set-up and reset;
 * T8374_STATUS_CLEAR_HANDSHAKE (bits 6-7 = 10) clears the handshake
 * flip-flop. */
inline constexpr unsigned T8374_IO_STATUS = 2;
inline constexpr uint8_t T8374_STATUS_READY = 0x80;
inline constexpr uint8_t T8374_STATUS_ALT_READY = 0x40;
inline constexpr uint8_t T8374_STATUS_PENDING = 0x02;
inline constexpr uint8_t T8374_STATUS_INIT = 0x19;
inline constexpr uint8_t T8374_STATUS_CLEAR_HANDSHAKE = 0x80;
inline constexpr uint8_t T8374_STATUS_HANDSHAKE_BITS = 0xC0;
/* Offset 3.  Bits 0-1 the interrupt enables (read and write); bits 2-3
 * (read) the peripheral's second status pair; bits 6-7 drive the
 * handshake state: 10 holds it cleared, 01 lets it run. */
inline constexpr unsigned T8374_IO_INTR = 3;
inline constexpr uint8_t T8374_ENABLE_EXTERNAL = 0x01; /* reason 16 */
inline constexpr uint8_t T8374_ENABLE_READY = 0x02;    /* reason 17 */
inline constexpr uint8_t T8374_ENABLES = 0x03;
inline constexpr uint8_t T8374_STATUS2_A = 0x04;
inline constexpr uint8_t T8374_STATUS2_B = 0x08;
inline constexpr uint8_t T8374_HANDSHAKE_HOLD = 0x80;
inline constexpr uint8_t T8374_HANDSHAKE_RUN = 0x40;
/* Offset 4 (16-bit; 8-bit at 4 and 5): data in, and data out with the
 * combined data path.  Offset 6 (16-bit; 8-bit at 6 and 7): data out, or
 * the auxiliary word with the combined data path. */
inline constexpr unsigned T8374_IO_DATA_IN = 4;
inline constexpr unsigned T8374_IO_DATA_OUT = 6;

/* --- Configuration window ------------------------------------------------- */

/* Offset 0: bits 6-7 polarity, bits 0-5 the read clock. */
inline constexpr unsigned T8374_CFG_CLOCK = 0;
inline constexpr uint8_t T8374_CLOCK_BITS = 0x3F;
/* Offset 1: bits 0-2 line polarities. */
inline constexpr unsigned T8374_CFG_POLARITY = 1;
/* Offset 2: bits 4-6 the interrupt-line code, bits 0-2 the handshake
 * delay, bit 7 full handshake; read bit 3: the card sits in an 8-bit
 * slot. */
inline constexpr unsigned T8374_CFG_LINE = 2;
inline constexpr uint8_t T8374_LINE_CODE_BITS = 0x70;
inline constexpr uint8_t T8374_DELAY_BITS = 0x07;
inline constexpr uint8_t T8374_FULL_HANDSHAKE = 0x80;
inline constexpr uint8_t T8374_8BIT_SLOT = 0x08;
/* Offset 3, control: bits 0-1 the control lines; read bit 2 the external
 * interrupt line, read bit 3 the peripheral status; bit 4 set in mode 0,
 * bit 5 cleared with the combined data path, bit 6 the automatic
 * handshake, bit 7 the direction (1 reading). */
inline constexpr unsigned T8374_CFG_CONTROL = 3;
inline constexpr uint8_t T8374_CONTROL_LINES = 0x03;
inline constexpr uint8_t T8374_CONTROL_EXTERNAL = 0x04;
inline constexpr uint8_t T8374_CONTROL_PSTS = 0x08;
inline constexpr uint8_t T8374_CONTROL_MODE0 = 0x10;
inline constexpr uint8_t T8374_CONTROL_SEPARATE = 0x20;
inline constexpr uint8_t T8374_CONTROL_AUTO = 0x40;
inline constexpr uint8_t T8374_CONTROL_READING = 0x80;
/* Offsets 4-7: the identification bytes. */
inline constexpr unsigned T8374_CFG_ID = 4;

/* --- Identification --------------------------------------------------------
 * Bytes 0-1 the system's EISA-style vendor code (high byte first, as the
 * GPIB cards carry it), bytes 2-3 the product. */
inline constexpr uint8_t T8374_ID[4] = {static_cast<uint8_t>(ZELPH_VENDOR >> 8), static_cast<uint8_t>(ZELPH_VENDOR),
                                        0x83, 0x74};

/* --- I/O bases and lines -------------------------------------------------- */

/* The I/O base of switch setting hwarg0 (0, 2, ... 14), or 0 for another
 * setting. */
inline constexpr uint32_t T8374_IO_BASES[8] = {0x228, 0x328, 0x258, 0x388, 0x238, 0x348, 0x288, 0x398};
constexpr uint32_t t8374_io_base(int32_t hwarg0) {
    return hwarg0 >= 0 && hwarg0 <= 14 && (hwarg0 & 1) == 0 ? T8374_IO_BASES[hwarg0 >> 1] : 0;
}

/* Code n (0-7, written as n << 4) makes the card drive line
 * T8374_IRQ_LINES[n]. */
inline constexpr unsigned T8374_IRQ_LINES[8] = {3, 5, 7, 9, 10, 11, 12, 15};
/* The code of an interrupt line, or -1 for a line the card cannot drive. */
constexpr int t8374_irq_code(int32_t line) {
    for (int code = 0; code < 8; ++code)
        if (static_cast<int32_t>(T8374_IRQ_LINES[code]) == line) return code;
    return -1;
}

/* The bits 0-5 of the configuration window's offset 0 of a read-clock
 * value, or -1 for a value outside (above 34, or a low nibble above 2). */
constexpr int t8374_read_clock_bits(int32_t value) {
    if (value < 0 || value > 34 || (value & 0x0F) > 2) return -1;
    constexpr int low[3] = {0x06, 0x05, 0x03};
    constexpr int high[4] = {0x30, 0x28, 0x18, 0x00};
    return low[value & 0x0F] | high[(value >> 4) & 3];
}

#endif

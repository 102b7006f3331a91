/* The ISA GPIB card's hardware constants, shared by the card driver
 * (kernel/i_zelph), the card's model (sim/gpib) and the configuration
 * tool: the port windows and their registers, the identification bytes of
 * each card type, the interrupt-line codes, the I/O base table and the
 * FPGA configuration images.  Header-only; everything is constexpr and
 * may be used from any thread and at any level.
 *
 * The card decodes four windows of ZELPH_WINDOW_PORTS ports at base +
 * index * ZELPH_WINDOW_STRIDE: card (0), stream (1), chip (2, the GPIB
 * controller) and buffer (3).  Registers are 8-bit unless marked 16-bit. */
#ifndef I_ZELPH_ZELPH_CARD_H
#define I_ZELPH_ZELPH_CARD_H

#include <stdint.h>

/* --- Windows ------------------------------------------------------------ */

inline constexpr uint32_t ZELPH_WINDOW_PORTS = 8;
inline constexpr uint32_t ZELPH_WINDOW_STRIDE = 0x400;
inline constexpr unsigned ZELPH_WINDOW_CARD = 0;
inline constexpr unsigned ZELPH_WINDOW_STREAM = 1;
inline constexpr unsigned ZELPH_WINDOW_CHIP = 2;
inline constexpr unsigned ZELPH_WINDOW_BUFFER = 3;
inline constexpr unsigned ZELPH_WINDOWS = 4;

/* The first port of window index (0-3) of a card at base. */
constexpr uint32_t zelph_window_port(uint32_t base, unsigned index) { return base + index * ZELPH_WINDOW_STRIDE; }

/* --- Card window ---------------------------------------------------------- */

/* Offset 0.  Write: the interrupt-line code in bits 0-2 and the FPGA's
 * program line in bit 7 (a load starts with the pulse 0, 0x80, 0).  Read:
 * the FPGA's state. */
inline constexpr unsigned ZELPH_CARD_CONFIG = 0;
inline constexpr uint8_t ZELPH_CONFIG_IRQ_CODE = 0x07;
inline constexpr uint8_t ZELPH_CONFIG_PROGRAM = 0x80;
inline constexpr uint8_t ZELPH_FPGA_READY = 0x40;      /* ready for the next byte */
inline constexpr uint8_t ZELPH_FPGA_CONFIGURED = 0x80; /* the whole image was taken */

/* Offset 1, control.  Read: bits 0, 1 and 3.  Write: bits 3, 5 and 6. */
inline constexpr unsigned ZELPH_CARD_CONTROL = 1;
inline constexpr uint8_t ZELPH_CONTROL_8BIT_SLOT = 0x01;         /* read */
inline constexpr uint8_t ZELPH_CONTROL_ACTIVE_CONTROLLER = 0x02; /* read */
inline constexpr uint8_t ZELPH_CONTROL_SYSTEM_CONTROLLER = 0x08; /* read and write */
inline constexpr uint8_t ZELPH_CONTROL_INTERRUPTS_ON = 0x20;     /* write */
inline constexpr uint8_t ZELPH_CONTROL_STREAM_ON = 0x40;         /* write */

/* Offset 2: one FPGA configuration byte (write). */
inline constexpr unsigned ZELPH_CARD_FPGA_DATA = 2;

/* Offset 3, the interrupt mask, and offset 4, the interrupt status
 * (writing bits acknowledges those events).  ZELPH_INT_PENDING is read
 * only: some event of the mask is set.  ZELPH_INT_CHIP is the controller
 * chip's interrupt output, which is cleared at the chip, not by an
 * acknowledge. */
inline constexpr unsigned ZELPH_CARD_INT_MASK = 3;
inline constexpr unsigned ZELPH_CARD_INT_STATUS = 4;
inline constexpr uint8_t ZELPH_INT_CHIP = 0x01;
inline constexpr uint8_t ZELPH_INT_PENDING = 0x02;
inline constexpr uint8_t ZELPH_INT_PAUSED = 0x08;          /* stream engine paused */
inline constexpr uint8_t ZELPH_INT_RECEIVE_STOPPED = 0x10; /* buffer receive stopped */
inline constexpr uint8_t ZELPH_INT_COUNT_DONE = 0x20;      /* either engine's count done */
inline constexpr uint8_t ZELPH_INT_STREAM_END = 0x40;      /* stream read saw END */

/* Offset 5: the engines' event enable (write); offset 7: writing 1
 * re-arms the engine after a pause or a chunk. */
inline constexpr unsigned ZELPH_CARD_EVENT_ENABLE = 5;
inline constexpr unsigned ZELPH_CARD_REARM = 7;

/* --- Stream window -------------------------------------------------------- */

inline constexpr unsigned ZELPH_STREAM_DATA = 0;
inline constexpr unsigned ZELPH_STREAM_ID0 = 2; /* identification byte 0 */
inline constexpr unsigned ZELPH_STREAM_ID1 = 3; /* identification byte 1 */
/* 16-bit: transfer counter bits 0-15, also the card test's scratch
 * register; 8-bit accesses reach its low (4) and high (5) byte. */
inline constexpr unsigned ZELPH_STREAM_COUNT_LOW = 4;
/* Counter bits 16-19 in bits 0-3; written with ZELPH_COUNT_HIGH_FILL. */
inline constexpr unsigned ZELPH_STREAM_COUNT_HIGH = 6;
inline constexpr uint8_t ZELPH_COUNT_HIGH_FILL = 0xF0;
inline constexpr uint32_t ZELPH_COUNTER_MODULUS = 0x100000; /* 2^20 */

/* --- Buffer window (cards of types 4 and 5) -------------------------------- */

/* 16-bit: the transfer buffer's data at its address, which moves on by
 * the bytes of each access. */
inline constexpr unsigned ZELPH_BUFFER_DATA = 0;
inline constexpr unsigned ZELPH_BUFFER_ID2 = 2; /* identification byte 2 */
inline constexpr unsigned ZELPH_BUFFER_ID3 = 3; /* identification byte 3 */
/* Writing 0 sets the buffer address to 0. */
inline constexpr unsigned ZELPH_BUFFER_ADDRESS_RESET = 4;
/* The buffer engine's mode (write); every mode but idle starts at buffer
 * address 0. */
inline constexpr unsigned ZELPH_BUFFER_ENGINE = 7;
inline constexpr uint8_t ZELPH_ENGINE_IDLE = 0x00;
inline constexpr uint8_t ZELPH_ENGINE_READ_OUT = 0x20; /* the host reads the buffer */
inline constexpr uint8_t ZELPH_ENGINE_SEND = 0x40;
inline constexpr uint8_t ZELPH_ENGINE_RECEIVE = 0x60;
inline constexpr uint8_t ZELPH_ENGINE_SEND_FAST = 0x80; /* with the fast handshake */
inline constexpr uint32_t ZELPH_BUFFER_BYTES = 4094;

/* --- Card types and identification ------------------------------------------
 * Identification bytes 0-1 are the system's EISA-style vendor code (three
 * letters of 5 bits each, 'A' = 1, in bits 14-0, bit 15 clear, high byte
 * first), bytes 2-3 the product.  Type 2 drives its identification bytes'
 * bit 7 unreliably, so its bytes are compared with bit 7 of each cleared
 * (on both sides). */

inline constexpr int ZELPH_TYPE_NONE = 0;
inline constexpr int ZELPH_TYPE_STREAM = 2;       /* stream engine, FPGA image A */
inline constexpr int ZELPH_TYPE_STREAM_ROM = 3;   /* stream engine, FPGA loads itself */
inline constexpr int ZELPH_TYPE_BUFFER = 4;       /* transfer buffer, FPGA image B */
inline constexpr int ZELPH_TYPE_PLUG_AND_PLAY = 5; /* transfer buffer, found through the ISA Plug
                                                      and Play ports, FPGA image C */

/* The 16-bit EISA vendor code of three upper-case letters. */
constexpr uint16_t zelph_eisa_vendor(char a, char b, char c) {
    return static_cast<uint16_t>(((a - '@') & 0x1F) << 10 | ((b - '@') & 0x1F) << 5 | ((c - '@') & 0x1F));
}
inline constexpr uint16_t ZELPH_VENDOR = zelph_eisa_vendor('K', 'D', 'I'); /* 0x2C89 */

struct zelph_card_id {
    uint8_t bytes[4]; /* stream 2, stream 3, buffer 2, buffer 3 */
};

/* The identification of a card type (2, 3 or 4); all zero for another. */
constexpr zelph_card_id zelph_identifier(int type) {
    const uint8_t v0 = static_cast<uint8_t>(ZELPH_VENDOR >> 8), v1 = static_cast<uint8_t>(ZELPH_VENDOR);
    switch (type) {
    case ZELPH_TYPE_STREAM: return {{v0, v1, 0x20, 0x11}};
    case ZELPH_TYPE_STREAM_ROM: return {{v0, v1, 0x30, 0x11}};
    case ZELPH_TYPE_BUFFER: return {{v0, v1, 0x40, 0x11}};
    default: return {{0, 0, 0, 0}};
    }
}

/* Whether four bytes read from a card (stream 2, 3, buffer 2, 3) identify
 * type: exactly for types 3 and 4, with bit 7 cleared for type 2; false
 * for any other type.  bytes is not null. */
constexpr bool zelph_id_matches(int type, const uint8_t bytes[4]) {
    if (type != ZELPH_TYPE_STREAM && type != ZELPH_TYPE_STREAM_ROM && type != ZELPH_TYPE_BUFFER) return false;
    const zelph_card_id id = zelph_identifier(type);
    const uint8_t mask = type == ZELPH_TYPE_STREAM ? 0x7F : 0xFF;
    for (int i = 0; i < 4; ++i)
        if ((bytes[i] & mask) != (id.bytes[i] & mask)) return false;
    return true;
}

/* Type 2 is not looked for at this base. */
inline constexpr uint32_t ZELPH_NO_TYPE2_BASE = 0x380;

/* --- The Plug and Play card (type 5) ----------------------------------------
 * The card answers the ISA Plug and Play isolation with the identifier
 * ZELPH_PNP_ID (identifier bytes 0-3 of its serial identifier: the vendor
 * code high byte first, then the product number high byte first) and a
 * serial number of its own.  Its I/O base (registers 0x60/0x61) and
 * interrupt line (0x70) are set through the Plug and Play registers; it
 * carries no line code and no identification bytes.  Two card-level
 * vendor registers:
 *  - ZELPH_PNP_REG_FPGA (0x20).  Write: ZELPH_PNP_FPGA_ACCESS lets card
 *    offset 2 reach the FPGA's configuration port; ZELPH_PNP_FPGA_RUN
 *    releases the FPGA's program line (clear: the FPGA is held and
 *    forgets its image; the load starts when it is released).  Read: the
 *    FPGA's state, ZELPH_PNP_FPGA_READY for the next byte and
 *    ZELPH_PNP_FPGA_DONE once the whole image was taken.
 *  - ZELPH_PNP_REG_MODE (0x21): the card's bus mode, ZELPH_PNP_MODE (both
 *    16-bit decode bits) as the driver configures it. */
inline constexpr uint16_t ZELPH_PNP_PRODUCT = 0x1411;
inline constexpr uint32_t ZELPH_PNP_ID = uint32_t{ZELPH_VENDOR} << 16 | ZELPH_PNP_PRODUCT; /* 0x2C891411 */
inline constexpr uint8_t ZELPH_PNP_REG_FPGA = 0x20;
inline constexpr uint8_t ZELPH_PNP_REG_MODE = 0x21;
inline constexpr uint8_t ZELPH_PNP_FPGA_ACCESS = 0x04;
inline constexpr uint8_t ZELPH_PNP_FPGA_RUN = 0x08;
inline constexpr uint8_t ZELPH_PNP_FPGA_READY = 0x01;
inline constexpr uint8_t ZELPH_PNP_FPGA_DONE = 0x02;
inline constexpr uint8_t ZELPH_PNP_MODE = 0x03;

/* --- The expansion module of an embedded controller ------------------------
 * The GPIB chip module in an expansion slot of an embedded VXI controller
 * is a type-2 card without identification bytes.  The slot's set-up
 * registers (ports 0x100-0x107 while port 0x96 selects the slot) read
 * ZELPH_MODULE_ID at 0x100 and the module's instance in bits 1-2 of 0x102;
 * instance n answers at base ZELPH_MODULE_BASES[n]. */
inline constexpr uint8_t ZELPH_MODULE_ID = 0xD9;
inline constexpr uint32_t ZELPH_MODULE_BASES[4] = {0x250, 0x270, 0x350, 0x370};
/* The instance (0-3) of the module at base, or -1 for a base no module has. */
constexpr int zelph_module_instance(uint32_t base) {
    for (int i = 0; i < 4; ++i)
        if (ZELPH_MODULE_BASES[i] == base) return i;
    return -1;
}

/* --- I/O base -------------------------------------------------------------- */

/* The I/O base of selector hwarg0 (bits 1-3; bit 0 and the rest ignored). */
inline constexpr uint32_t ZELPH_IO_BASES[8] = {0x250, 0x220, 0x350, 0x390, 0x270, 0x280, 0x370, 0x380};
constexpr uint32_t zelph_io_base(uint32_t hwarg0) { return ZELPH_IO_BASES[(hwarg0 & 0x0E) >> 1]; }
/* Whether base is one the card can be set to. */
constexpr bool zelph_is_io_base(uint32_t base) {
    for (uint32_t b : ZELPH_IO_BASES)
        if (b == base) return true;
    return false;
}

/* --- Interrupt lines ------------------------------------------------------- */

/* Code n (0-7) makes the card drive line ZELPH_IRQ_LINES[n].  Codes above
 * ZELPH_IRQ_8BIT_MAX_CODE are lines of the 16-bit slot extension. */
inline constexpr unsigned ZELPH_IRQ_LINES[8] = {9, 7, 5, 3, 15, 12, 11, 10};
inline constexpr int ZELPH_IRQ_8BIT_MAX_CODE = 3;

/* The code of an interrupt line, or -1 for a line the card cannot drive. */
constexpr int zelph_irq_code(unsigned line) {
    for (int code = 0; code < 8; ++code)
        if (ZELPH_IRQ_LINES[code] == line) return code;
    return -1;
}
/* The line of a code (its low 3 bits). */
constexpr unsigned zelph_irq_line(unsigned code) { return ZELPH_IRQ_LINES[code & 7]; }

/* --- FPGA images ---------------------------------------------------------------
 * The configuration images loaded through card offsets 0 and 2: A for type
 * 2, B for type 4, C for the Plug and Play card (loaded during its
 * configuration).  Their bytes are generated; the card takes an image only
 * when every byte and the length are right. */

inline constexpr int ZELPH_FPGA_A = 0;
inline constexpr int ZELPH_FPGA_B = 1;
inline constexpr int ZELPH_FPGA_C = 2;
inline constexpr uint32_t ZELPH_FPGA_MAX_LENGTH = 5764;

/* The image's length in bytes: A 3854, B 5764, C 5302; 0 for another
 * kind. */
constexpr uint32_t zelph_fpga_length(int kind) {
    return kind == ZELPH_FPGA_A ? 3854 : kind == ZELPH_FPGA_B ? 5764 : kind == ZELPH_FPGA_C ? 5302 : 0;
}

/* The image a card type loads (-1: none, type 3). */
constexpr int zelph_fpga_kind_of_type(int type) {
    return type == ZELPH_TYPE_STREAM ? ZELPH_FPGA_A
           : type == ZELPH_TYPE_BUFFER ? ZELPH_FPGA_B
           : type == ZELPH_TYPE_PLUG_AND_PLAY ? ZELPH_FPGA_C
                                              : -1;
}

/* Byte index of image kind; 0 past its end or for another kind.  Each
 * image opens with a synchronisation word (0xFF, 0x20 + kind), then
 * bytes of a hash of (kind, index). */
constexpr uint8_t zelph_fpga_byte(int kind, uint32_t index) {
    if (index >= zelph_fpga_length(kind)) return 0;
    if (index == 0) return 0xFF;
    if (index == 1) return static_cast<uint8_t>(0x20 + kind);
    uint64_t x = (static_cast<uint64_t>(kind) + 1) << 32 | index;
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint8_t>(x);
}

/* A whole image as data (for a driver that hands the load a buffer):
 *     static constexpr zelph_fpga_image image = zelph_fpga_build(ZELPH_FPGA_B); */
struct zelph_fpga_image {
    uint32_t length;
    uint8_t bytes[ZELPH_FPGA_MAX_LENGTH];
};
constexpr zelph_fpga_image zelph_fpga_build(int kind) {
    zelph_fpga_image image{zelph_fpga_length(kind), {}};
    for (uint32_t i = 0; i < image.length; ++i) image.bytes[i] = zelph_fpga_byte(kind, i);
    return image;
}

#endif

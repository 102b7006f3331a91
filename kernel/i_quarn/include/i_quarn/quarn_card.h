/* The PCI GPIB card's hardware constants, shared by the card driver
 * (kernel/i_quarn) and the card's model (sim/gpib).  Header-only and
 * constexpr; any thread, any level.
 *
 * The card carries the ISA card's GPIB controller and card logic
 * (i_zelph/zelph_card.h) behind four memory windows given by its base
 * address registers: the register block (BAR2), the 32 KB transfer buffer
 * (BAR3), the FPGA status (BAR4) and the PCI bridge's registers (BAR0). */
#ifndef I_QUARN_QUARN_CARD_H
#define I_QUARN_QUARN_CARD_H

#include <stdint.h>

/* --- Identification --------------------------------------------------------- */
inline constexpr uint16_t QUARN_PCI_VENDOR = 0x10B5;
inline constexpr uint16_t QUARN_PCI_DEVICE = 0x9050;
/* Configuration offsets: the subsystem word, the base address registers
 * (their low 4 bits are flags) and the interrupt line byte. */
inline constexpr unsigned QUARN_CFG_SUBSYSTEM = 0x2C;
inline constexpr unsigned QUARN_CFG_BAR0 = 0x10;
inline constexpr unsigned QUARN_CFG_BAR2 = 0x18;
inline constexpr unsigned QUARN_CFG_BAR3 = 0x1C;
inline constexpr unsigned QUARN_CFG_BAR4 = 0x20;
inline constexpr unsigned QUARN_CFG_IRQ = 0x3C;
inline constexpr uint32_t QUARN_BAR_FLAGS = 0x0F;

/* --- Windows, in the driver's mapping order ----------------------------------- */
inline constexpr unsigned QUARN_WINDOW_REGS = 0;
inline constexpr unsigned QUARN_WINDOW_BUFFER = 1;
inline constexpr unsigned QUARN_WINDOW_FPGA = 2;
inline constexpr unsigned QUARN_WINDOW_BRIDGE = 3;
inline constexpr unsigned QUARN_WINDOWS = 4;
/* Each window's configuration offset and length in bytes. */
inline constexpr unsigned QUARN_WINDOW_BAR[QUARN_WINDOWS] = {QUARN_CFG_BAR2, QUARN_CFG_BAR3, QUARN_CFG_BAR4,
                                                            QUARN_CFG_BAR0};
inline constexpr uint32_t QUARN_WINDOW_LENGTH[QUARN_WINDOWS] = {32, 0x8000, 16, 128};

/* --- Register block ------------------------------------------------------------
 * Offsets 0-7 are the ISA card window's registers (ZELPH_CARD_*: 1
 * control, 2 FPGA data, 3 interrupt mask, 4 status/acknowledge, 5 event
 * enable, 7 re-arm); the GPIB controller's registers (zchip order) at
 * QUARN_REG_CHIP + 0..7. */
inline constexpr unsigned QUARN_REG_COUNTER = 12; /* 16-bit: the 15-bit transfer counter, the scratch register */
inline constexpr unsigned QUARN_REG_CHIP = 16;
inline constexpr unsigned QUARN_REG_ADDRESS_RESET = 28; /* writing 0 sets the buffer address to 0 */
inline constexpr unsigned QUARN_REG_ENGINE = 31;        /* buffer engine mode (ZELPH_ENGINE_*) */

/* The 15-bit counter: a chunk of n bytes starts at (0x8000 - n) & 0x7FFF;
 * it counts up and ends at 0, read as 0x8000. */
inline constexpr uint32_t QUARN_COUNTER_MODULUS = 0x8000;
inline constexpr uint32_t QUARN_COUNTER_MASK = 0x7FFF;
inline constexpr uint32_t QUARN_BUFFER_BYTES = 0x8000;
inline constexpr uint32_t QUARN_MAX_CHUNK = 32766;

/* --- FPGA status (first byte of its window) ------------------------------------ */
inline constexpr uint8_t QUARN_FPGA_EEPROM_DATA = 0x10;
inline constexpr uint8_t QUARN_FPGA_READY = 0x40;
inline constexpr uint8_t QUARN_FPGA_CONFIGURED = 0x80;

/* --- Bridge control register (32-bit, offset 0x50 of the bridge window) ----------
 * Bit 25 selects the serial EEPROM, bit 24 is its clock, bit 26 the data
 * sent to it; bit 11 clear pulls the FPGA's program line low. */
inline constexpr unsigned QUARN_BRIDGE_CONTROL = 0x50;
inline constexpr uint32_t QUARN_BRIDGE_IDLE = 0x00C40C9B;
inline constexpr uint32_t QUARN_BRIDGE_SELECT = 0x02C40C9B;
inline constexpr uint32_t QUARN_BRIDGE_CLOCK = 0x01000000;
inline constexpr uint32_t QUARN_BRIDGE_DATA = 0x04000000;
inline constexpr uint32_t QUARN_BRIDGE_PROGRAM = 0x00C4049B;
inline constexpr uint32_t QUARN_BRIDGE_SELECT_BIT = 0x02000000;
inline constexpr uint32_t QUARN_BRIDGE_PROGRAM_BIT = 0x00000800;

/* The serial EEPROM's read command for the word holding the serial
 * number: start bit, read opcode, address 0x32, 9 bits sent most
 * significant first; 32 data bits follow, most significant first. */
inline constexpr uint16_t QUARN_EEPROM_READ = 0x1B2;
inline constexpr int QUARN_EEPROM_COMMAND_BITS = 9;
inline constexpr int QUARN_EEPROM_DATA_BITS = 32;

/* The FPGA image's length in bytes. */
inline constexpr uint32_t QUARN_FPGA_LENGTH = 5302;

#endif

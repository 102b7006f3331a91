// The GPIB controller chip's registers (offsets of the chip window), their
// bits and the auxiliary commands (TMS9914A names; a set/clear command
// sets with ZELPH_AUX_SET).
#pragma once

#include <stdint.h>

namespace zchip {

// Read offsets.
enum : unsigned { INT0 = 0, INT1 = 1, ADSR = 2, BSR = 3, CPTR = 6, DIR = 7 };
// Write offsets.
enum : unsigned { IMR0 = 0, IMR1 = 1, AUXCR = 3, ADR = 4, SPMR = 5, PPR = 6, CDOR = 7 };

// INT0.
enum : uint8_t {
    INT0_INT1 = 0x40,
    INT0_BI = 0x20,
    INT0_BO = 0x10,
    INT0_END = 0x08,
    INT0_SPAS = 0x04,
    INT0_RLC = 0x02,
    INT0_MAC = 0x01,
};
// INT1.
enum : uint8_t {
    INT1_GET = 0x80,
    INT1_UNC = 0x20,
    INT1_DCAS = 0x08,
    INT1_MA = 0x04,
    INT1_SRQ = 0x02,
    INT1_IFC = 0x01,
};
// ADSR.
enum : uint8_t { ADSR_REM = 0x80, ADSR_LLO = 0x40, ADSR_ATN = 0x20, ADSR_LADS = 0x04, ADSR_TADS = 0x02 };
// BSR: the bus lines.
enum : uint8_t {
    BSR_ATN = 0x80,
    BSR_DAV = 0x40,
    BSR_NDAC = 0x20,
    BSR_NRFD = 0x10,
    BSR_EOI = 0x08,
    BSR_SRQ = 0x04,
    BSR_IFC = 0x02,
    BSR_REN = 0x01,
};

// The interrupts the chip keeps enabled outside polled transfers.
constexpr uint8_t IMR0_IDLE = INT0_SPAS | INT0_RLC | INT0_MAC;
constexpr uint8_t IMR1_IDLE = INT1_GET | INT1_UNC | INT1_DCAS | INT1_MA | INT1_SRQ | INT1_IFC;

// Auxiliary commands.
constexpr uint8_t SET = 0x80;
enum : uint8_t {
    AUX_SWRST = 0x00,
    AUX_DACR = 0x01,  // with SET: release the DAC holdoff
    AUX_RHDF = 0x02,
    AUX_HDFA = 0x03,
    AUX_HDFE = 0x04,
    AUX_FEOI = 0x08,
    AUX_LON = 0x09,
    AUX_TON = 0x0A,
    AUX_GTS = 0x0B,
    AUX_TCA = 0x0C,
    AUX_TCS = 0x0D,
    AUX_RPP = 0x0E,
    AUX_SIC = 0x0F,
    AUX_SRE = 0x10,
    AUX_RQC = 0x11,
    AUX_RLC = 0x12,
    AUX_DAI = 0x13,
    AUX_PTS = 0x14,
    AUX_STDL = 0x15,
    AUX_SHDW = 0x16,
    AUX_VSTDL = 0x17,
};

// GPIB command bytes the chip layer looks at.
enum : uint8_t { CMD_PPC = 0x05, CMD_TCT = 0x09, CMD_PPU = 0x15, CMD_PPE = 0x60, CMD_PPD = 0x70 };

}  // namespace zchip

// The small hardware slots: bus status, controller role and addressing,
// the own address, status byte, parallel poll, REN, hints, buffer size,
// and the port windows' map space.
#include "chip_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

// Answers small questions about the bus and the card and changes single settings, mostly with one
// or two register accesses. The controller roles come from the card's control register, while the
// bus lines and the addressing come from the chip's BSR and ADSR. hw_busstatus and hw_ctlr both go
// through card_busstatus for the roles. The own address and the poll settings are also kept in
// members, since the chip loses them in a reset: hw_reset writes the address back and clears the
// poll settings.
int zelph::card_busstatus(int16_t request, int16_t &result) {
    const uint8_t control = in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL);
    if (request == 4)
        result = (control & ZELPH_CONTROL_SYSTEM_CONTROLLER) != 0;
    else if (request == 5)
        result = (control & ZELPH_CONTROL_ACTIVE_CONTROLLER) != 0;
    else
        return fail(I_ERR_PARAM, 203);
    return 0;
}

// Requests 1 to 9 are known; for others the result is left untouched and an error returned.
int zelph::hw_busstatus(int16_t request, int16_t &result) {
    switch (request) {
    case 1: result = (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_REM) != 0; return 0;
    case 2: result = (in8(ZELPH_WINDOW_CHIP, BSR) & BSR_SRQ) != 0; return 0;
    case 3: result = (in8(ZELPH_WINDOW_CHIP, BSR) & BSR_NDAC) != 0; return 0;
    case 4:
    case 5: return card_busstatus(request, result);
    case 6: result = (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_TADS) != 0; return 0;
    case 7: result = (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_LADS) != 0; return 0;
    case 8: result = static_cast<int16_t>(bus_address); return 0;
    case 9: {
        static constexpr struct {
            uint8_t bsr;
            uint16_t bit;
        } kLines[] = {{BSR_SRQ, 0x0001}, {BSR_NDAC, 0x0002}, {BSR_ATN, 0x0004}, {BSR_DAV, 0x0008},
                      {BSR_NRFD, 0x0010}, {BSR_EOI, 0x0020}, {BSR_IFC, 0x0040}, {BSR_REN, 0x0080}};
        // Each register is read once, so the bits taken from it belong to the same moment. SRQ,
        // REN and talker addressed together give 0x0001 + 0x0080 + 0x0800 = 0x0881, if nothing
        // else is set.
        const uint8_t bsr = in8(ZELPH_WINDOW_CHIP, BSR);
        const uint8_t adsr = in8(ZELPH_WINDOW_CHIP, ADSR);
        uint16_t lines = 0;
        for (const auto &l : kLines)
            if (bsr & l.bsr) lines |= l.bit;
        if (adsr & ADSR_REM) lines |= 0x0100;
        if (adsr & ADSR_LLO) lines |= 0x0200;
        if (hw_ctlr(2)) lines |= 0x0400;
        if (adsr & ADSR_TADS) lines |= 0x0800;
        if (adsr & ADSR_LADS) lines |= 0x1000;
        // The highest bit used is 0x1000, so the signed result is not negative.
        result = static_cast<int16_t>(lines);
        return 0;
    }
    default: return fail(I_ERR_PARAM, 101);
    }
}

// The argument is a mask: 1 asks for system controller, 2 for active controller, 3 for both at
// once. With 0 nothing is asked and the answer is true.
int zelph::hw_ctlr(int which) {
    int16_t bit = 0;
    bool result = true;
    if (which & 1) result = card_busstatus(4, bit) == 0 && bit;
    if (which & 2) result = result && card_busstatus(5, bit) == 0 && bit;
    return result;
}

// Takes a mask like hw_ctlr: 1 for talker, 2 for listener, 3 for both, 0 always true.
int zelph::hw_addr(int which) {
    const uint8_t adsr = in8(ZELPH_WINDOW_CHIP, ADSR);
    bool result = true;
    if (which & 1) result = (adsr & ADSR_TADS) != 0;
    if (which & 2) result = result && (adsr & ADSR_LADS) != 0;
    return result;
}

// Accepts 0 to 31. The member changes only after the check, so a refused address leaves the old
// one in force.
int zelph::hw_busaddr(int address) {
    if (address < 0 || address > 31) return fail(I_ERR_PARAM, 120);
    out8(ZELPH_WINDOW_CHIP, ADR, static_cast<uint8_t>(address));
    bus_address = address;
    return 0;
}

// A byte of 0x41 goes out as 0x01 and then 0x41; one without bit 0x40 is written once.
int zelph::hw_setstb(int8_t stb) {
    const uint8_t byte = static_cast<uint8_t>(stb);
    // A request for service goes out as a change of RQS: the byte without
    // it first.
    if (byte & 0x40) out8(ZELPH_WINDOW_CHIP, SPMR, byte & ~0x40);
    out8(ZELPH_WINDOW_CHIP, SPMR, byte);
    return 0;
}

// Only the low four bits are kept. This and hw_ppollresp each store one half of the setting and
// leave ppoll_configure to act on both.
int zelph::hw_ppollconfig(int8_t config) {
    ppoll_config = static_cast<uint8_t>(config) & 0x0F;
    ppoll_configure();
    return 0;
}

int zelph::hw_ppollresp(int16_t respond) {
    ppoll_respond = respond;
    ppoll_configure();
    return 0;
}

// ATN is left as it was found: asserted here only if it was off, and then released after the poll.
int zelph::hw_ppoll(session &s, uint32_t &result) {
    const bool atn = (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_ATN) != 0;
    if (!atn)
        if (int r = hw_atnctl(s, 1)) return r;
    aux(SET | AUX_RPP);
    // Gives the devices 1 ms to put their answers on the lines before they are read.
    pil_short_delay(1000);
    result = in8(ZELPH_WINDOW_CHIP, CPTR);
    aux(AUX_RPP);
    if (!atn) return hw_atnctl(s, 0);
    return 0;
}

int zelph::hw_renctl(session &, int16_t on) {
    aux(on ? SET | AUX_SRE : AUX_SRE);
    return 0;
}

int zelph::hw_gethints(uint16_t &hints) {
    hints = 4;
    return 0;
}

int zelph::hw_buffersize(uint16_t size) {
    // Only the two buffered types have a size to set.
    if (card_type != ZELPH_TYPE_BUFFER && card_type != ZELPH_TYPE_PLUG_AND_PLAY) return fail(I_ERR_NOTSUPP, 105);
    // Mend: a size of 0 is refused with the odd ones; a buffered transfer
    // of 0-byte chunks would never end.
    if (size == 0 || (size & 1) || size >= 4095) return fail(I_ERR_PARAM, 106);
    // Even sizes from 2 to 4094 arrive here.
    buffer_size = size;
    return 0;
}

int zelph::hw_notify_install(driver *, int, int32_t, int, uint32_t, uint32_t) {
    return fail(I_ERR_INTERNAL, 104);
}

// The first argument is a window's index, not a port number, and the answer is the address
// map_windows stored for it.
int zelph::bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t, driver *requester, int32_t) {
    if (space != ZELPH_MAP_SPACE_WINDOWS) return fail(I_ERR_BADMAP, 201);
    if (first >= ZELPH_WINDOWS) return fail(I_ERR_BADMAP, 200);
    // Mend: the windows are I/O ports, not memory: a client's map request
    // (the request names the session's own driver) would map whatever
    // memory lies at the port number's address.
    if (requester != nullptr && requester == s.driver) return fail(I_ERR_BADMAP, 212);
    address = reinterpret_cast<void *>(window_port[first]);
    return 0;
}

// Nothing is undone, because bmap only hands out a stored address and the windows stay mapped for
// the driver.
int zelph::bunmap(session &, void *, int32_t space, uint32_t, uint32_t, driver *) {
    if (space != ZELPH_MAP_SPACE_WINDOWS) return fail(I_ERR_BADMAP, 202);
    return 0;
}

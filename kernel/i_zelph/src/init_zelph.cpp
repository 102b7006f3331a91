// The ISA/EISA GPIB card factory, the card object's life and its port
// access.
#include "i_zelph/init_zelph.h"

#include <new>

#include "chip_regs.h"
#include "i_zelph/zelph.h"

intf *init_zelph(int lu) { return new (std::nothrow) zelph(lu); }

zelph::zelph(int32_t lu) : zelph(lu, 2056) {}

zelph::zelph(int32_t lu, int16_t module) : kdibintf("", module, lu) {}

zelph::~zelph() {
    // Mend: a card whose set-up failed after it turned its interrupts on
    // (or whose interface's set-up failed after the card's, with the line
    // connected to this object) is silenced before the object goes, so no
    // interrupt of it reaches a driver that is gone.
    if (window_port[ZELPH_WINDOW_CARD] == 0 || card_type == ZELPH_TYPE_NONE) return;
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, card_control);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, 0);
}

uint8_t zelph::in8(unsigned window, unsigned offset) const {
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(window_port[window] + offset));
}

uint16_t zelph::in16(unsigned window, unsigned offset) const {
    return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(window_port[window] + offset));
}

void zelph::out8(unsigned window, unsigned offset, uint8_t value) const {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(window_port[window] + offset), value);
}

void zelph::out16(unsigned window, unsigned offset, uint16_t value) const {
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(window_port[window] + offset), value);
}

void zelph::aux(uint8_t command) const {
    out8(ZELPH_WINDOW_CHIP, zchip::AUXCR, command);
    pil_short_delay(2);
}

bool zelph::latch_int0(uint8_t mask) {
    int0_latch = static_cast<uint16_t>(int0_latch | in8(ZELPH_WINDOW_CHIP, zchip::INT0));
    return (int0_latch & mask) != 0;
}

void zelph::raise_error(int number, int cid) const { pil_raise(fail(number, cid)); }

void zelph::log_line(int level, const char *text) const {
    pil_log << static_cast<char>(level) << name << text << '\n';
}

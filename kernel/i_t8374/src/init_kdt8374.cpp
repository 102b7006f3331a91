// The T8374 card factory, the card object's life, its port access and the
// small register steps the other parts share.
#include "i_t8374/init_kdt8374.h"

#include <new>

#include "i_t8374/kdt8374.h"
#include "i_t8374/t8374_card.h"

// Creates the card object and gives the rest of the driver its way to the registers. Port access
// adds an offset to io_base or cfg_base, so both must be set before the helpers are used; the
// shared steps for the control register and the data ports are built on it. cwrite and cread pass
// straight to the polled transfers. The factory answers null when memory runs out, so its caller
// has to test for that.
intf *init_kdt8374(int lu) { return new (std::nothrow) kdt8374(lu); }

kdt8374::kdt8374(int32_t lu) : gpiointf("KDt8374", 2059, lu) {}

kdt8374::~kdt8374() {
    // A card the driver lets go of is left with its interrupts off, so no
    // interrupt of it reaches a driver that is gone.
    if (io_base != 0) io_out(T8374_IO_INTR, 0);
}

uint8_t kdt8374::io_in(unsigned offset) const {
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(io_base + offset));
}

void kdt8374::io_out(unsigned offset, uint8_t value) const {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(io_base + offset), value);
}

uint16_t kdt8374::io_in16(unsigned offset) const {
    return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(io_base + offset));
}

void kdt8374::io_out16(unsigned offset, uint16_t value) const {
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(io_base + offset), value);
}

uint8_t kdt8374::cfg_in(unsigned offset) const {
    return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(cfg_base + offset));
}

void kdt8374::cfg_out(unsigned offset, uint8_t value) const {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(cfg_base + offset), value);
}

// Masks the two input bits, so that a changed value can be written back without them: a register
// reading 0xAC gives 0xA0.
uint8_t kdt8374::control() const {
    return static_cast<uint8_t>(cfg_in(T8374_CFG_CONTROL) & ~(T8374_CONTROL_EXTERNAL | T8374_CONTROL_PSTS));
}

void kdt8374::set_control(uint8_t value) const { cfg_out(T8374_CFG_CONTROL, value); }

// Changes the card's bit 6 and auto_hdsk_on together; auto_hdsk, the setting asked for, is left
// alone.
void kdt8374::set_auto(int16_t on) {
    const uint8_t c = control();
    set_control(on ? static_cast<uint8_t>(c | T8374_CONTROL_AUTO) : static_cast<uint8_t>(c & ~T8374_CONTROL_AUTO));
    auto_hdsk_on = on ? 1 : 0;
}

// With the combined path data leaves through offset 4, because offset 6 then carries the auxiliary
// word.
unsigned kdt8374::data_out_port() const { return combined_data ? T8374_IO_DATA_IN : T8374_IO_DATA_OUT; }

void kdt8374::write_data_out(uint32_t value) const {
    if (width == 2)
        io_out16(data_out_port(), static_cast<uint16_t>(value));
    else
        io_out(data_out_port(), static_cast<uint8_t>(value));
}

// At width 1 the upper bits are zero, so the value compares directly with a match character of 0
// to 255.
uint32_t kdt8374::read_data_in() const {
    return width == 2 ? io_in16(T8374_IO_DATA_IN) : io_in(T8374_IO_DATA_IN);
}

int kdt8374::cwrite(session &s, void *buffer, uint32_t &count) { return hw_poll_write(s, buffer, count); }

int kdt8374::cread(session &s, void *buffer, uint32_t &count, int &reason) {
    return hw_poll_read(s, buffer, count, reason);
}

int kdt8374::hw_dma_read(session &, void *, uint32_t &count, int &reason) {
    count = 0;
    reason = 0;
    return 0;
}

int kdt8374::hw_dma_write(session &, void *, uint32_t &count) {
    count = 0;
    return 0;
}

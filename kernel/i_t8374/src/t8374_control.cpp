// The card's control and status requests, width, trigger, status byte,
// interrupt enables and the transfers' prelude.
#include "i_t8374/kdt8374.h"
#include "i_t8374/t8374_card.h"
#include "ierrno.h"

// Turns numbered requests into register changes and status answers. Most changes read a register,
// replace their own bits and write it back, so that neighbouring settings survive. auto_hdsk holds
// the handshake setting asked for and auto_hdsk_on what the card was last told; direct data access
// suspends the automatic handshake and then restores it from the first. Width, match character and
// direction set here steer the polled transfers that follow. A register test takes the register
// from bits 8-15 of its value and the byte from bits 0-7: 0x0B21 writes 0x21 to configuration
// offset 3.
int kdt8374::register_test(uint32_t value) {
    const uint32_t r = (value >> 8) & 0xFF;
    const uint8_t v = static_cast<uint8_t>(value);
    pil_log << char(1) << "Warning! GPIO test-mode accessed." << " Register=" << static_cast<int>(r)
            << " Value=" << static_cast<unsigned>(v) << '\n';
    if (r < 8) {
        io_out(r, v);
    } else if (r < 16) {
        cfg_out(r - 8, v);
    } else if (r == 16) {
        const uint8_t lines = cfg_in(T8374_CFG_POLARITY) & 0x03;
        alt_ready = (v != 0 && (lines == 0 || lines == 3)) ? 1 : 0;
    } else if (r == 17) {
        dma_channels = v;
    } else {
        return fail(I_ERR_PARAM, 1);
    }
    return 0;
}

int kdt8374::hw_ctrl(uint32_t request, uint32_t value) {
    switch (request) {
    case 1:
        if (!combined_data) return fail(I_ERR_NOTSUPP, 11);
        io_out16(T8374_IO_DATA_OUT, static_cast<uint16_t>(value));
        return 0;
    case 2:
        set_control(static_cast<uint8_t>((control() & ~T8374_CONTROL_LINES) | (value & T8374_CONTROL_LINES)));
        return 0;
    case 3: {
        // Turns the direction to output and drops the automatic handshake before the data port is
        // touched, so that the write starts no handshake. With the automatic handshake on, a
        // control value of 0xE1 becomes 0x21 for the write and 0x61 after it.
        uint8_t c = static_cast<uint8_t>(control() & ~T8374_CONTROL_READING);
        if (auto_hdsk_on) c &= static_cast<uint8_t>(~T8374_CONTROL_AUTO);
        auto_hdsk_on = 0;
        set_control(c);
        write_data_out(value);
        if (auto_hdsk) set_auto(1);
        return 0;
    }
    case 5:
        // The refusal comes before the value is looked at, so even a value of 0 fails while the
        // automatic handshake is on.
        if (auto_hdsk_on) return fail(I_ERR_NOTSUPP, 12);
        if (value) io_out(T8374_IO_STROBE, T8374_STROBE);
        return 0;
    case 7:
        // 0x10000 lies outside 16 bits and so cannot collide with a real element. The mask uses
        // the present width, so the width has to be set first: at width 1, 0x1234 is kept as 0x34.
        match_char = value == 0x10000 ? -1 : static_cast<int32_t>(value & (width == 2 ? 0xFFFF : 0xFF));
        return 0;
    case 8: return register_test(value);
    case 9:
        if (value > 31) return fail(I_ERR_PARAM, 10);
        set_polarity(static_cast<int32_t>(value));
        return 0;
    case 10: {
        // Values above 34 become 35, which the table function rejects, so the conversion to a
        // signed number cannot change a large one. 33 (0x21) gives 0x05 | 0x18 = 0x1D.
        const int clock = t8374_read_clock_bits(static_cast<int32_t>(value > 34 ? 35 : value));
        if (clock < 0) return fail(I_ERR_PARAM, 11);
        cfg_out(T8374_CFG_CLOCK, static_cast<uint8_t>((cfg_in(T8374_CFG_CLOCK) & ~T8374_CLOCK_BITS) | clock));
        return 0;
    }
    case 11:
        if (value > 7) return fail(I_ERR_PARAM, 12);
        // The range check keeps the value inside bits 0-2; the line code and the full-handshake
        // bit stay. A delay of 3 turns 0x95 into 0x93.
        cfg_out(T8374_CFG_LINE, static_cast<uint8_t>((cfg_in(T8374_CFG_LINE) & ~T8374_DELAY_BITS) | value));
        return 0;
    case 16: check_psts = value != 0; return 0;
    case 32:
        auto_hdsk = value != 0;
        set_auto(auto_hdsk);
        return 0;
    default: return fail(I_ERR_PARAM, 8);
    }
}

int kdt8374::hw_stat(uint32_t request, uint32_t *result) {
    *result = 0;
    switch (request) {
    case 2: *result = control() & T8374_CONTROL_LINES; return 0;
    case 3: {
        // Reads with the automatic handshake bit off, so that taking the data starts no handshake.
        // The card stays in the reading direction afterwards.
        uint8_t c = static_cast<uint8_t>(control() | T8374_CONTROL_READING);
        if (auto_hdsk_on) c &= static_cast<uint8_t>(~T8374_CONTROL_AUTO);
        set_control(c);
        *result = read_data_in();
        if (auto_hdsk) set_control(static_cast<uint8_t>(c | T8374_CONTROL_AUTO));
        return 0;
    }
    case 4: {
        // The control register is read raw, since control() would mask the two input bits needed
        // here. Ready, peripheral status and automatic handshake together give 0x80 + 0x08 + 0x20
        // = 0xA8.
        const uint8_t status = io_in(T8374_IO_STATUS), c = cfg_in(T8374_CFG_CONTROL);
        uint32_t r = 0;
        if (status & T8374_STATUS_READY) r |= 0x80;
        if (c & T8374_CONTROL_PSTS) r |= 0x08;
        if (c & T8374_CONTROL_EXTERNAL) r |= 0x04;
        if (auto_hdsk_on) r |= 0x20;
        if (check_psts) r |= 0x10;
        if (combined_data) r |= 0x40;
        *result = r;
        return 0;
    }
    case 6: {
        const uint8_t i = io_in(T8374_IO_INTR);
        *result = ((i & T8374_STATUS2_A) ? 1u : 0u) | ((i & T8374_STATUS2_B) ? 2u : 0u);
        return 0;
    }
    case 7: *result = match_char < 0 ? 0x10000u : static_cast<uint32_t>(match_char); return 0;
    case 1: return fail(I_ERR_PARAM, 13);
    default: return fail(I_ERR_PARAM, 2);
    }
}

// width counts bytes per element, and the transfers divide their count by it. The exact bit number
// is not kept: 12 is accepted as width 2 and hw_getwidth then answers 16. A refused value leaves
// the old width.
int kdt8374::hw_setwidth(int16_t bits) {
    if (bits >= 0 && bits <= 8)
        width = 1;
    else if (bits >= 9 && bits <= 16)
        width = 2;
    else
        return fail(I_ERR_PARAM, 3);
    return 0;
}

int kdt8374::hw_getwidth(int16_t *bits) {
    *bits = width == 2 ? 16 : 8;
    return 0;
}

int kdt8374::hw_readstb(uint8_t *stb) {
    *stb = (cfg_in(T8374_CFG_CONTROL) & T8374_CONTROL_EXTERNAL) ? 0x40 : 0;
    return 0;
}

int kdt8374::hw_trig(int32_t which) {
    uint8_t lines;
    if (which == 1 || which == 256)
        lines = 0x01;
    else if (which == 128)
        lines = 0x02;
    else if (which == -1)
        lines = 0x03;
    else
        return fail(I_ERR_PARAM, 9);
    const uint8_t c = control();
    set_control(static_cast<uint8_t>(c | lines));
    set_control(static_cast<uint8_t>(c | lines));
    set_control(static_cast<uint8_t>(c & ~lines));
    return 0;
}

int kdt8374::hw_setintr(int16_t reason, int16_t on) {
    uint8_t bit;
    if (reason == GPIO_INTR_EXTERNAL)
        bit = T8374_ENABLE_EXTERNAL;
    else if (reason == GPIO_INTR_READY)
        bit = T8374_ENABLE_READY;
    else
        return 0;
    // Keeps just the two enables, so the status bits read alongside are not written back: 0x0D
    // with ready switched on becomes 0x03.
    const uint8_t enables = io_in(T8374_IO_INTR) & T8374_ENABLES;
    // Bits 6-7 written as 00 leave the handshake state as it is.
    io_out(T8374_IO_INTR, static_cast<uint8_t>(on ? enables | bit : enables & ~bit));
    return 0;
}

int kdt8374::hw_prelude(int16_t reading) {
    const uint8_t c = control();
    set_control(reading ? static_cast<uint8_t>(c | T8374_CONTROL_READING)
                        : static_cast<uint8_t>(c & ~T8374_CONTROL_READING));
    // Only marks the state; the next polled transfer resynchronises the handshake before its first
    // wait and clears the mark.
    if (alt_ready) state_stale = 1;
    return 0;
}

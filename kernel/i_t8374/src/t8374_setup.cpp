// The card's set-up from its card-table entry: base, windows,
// identification, interrupt line, polarity, transfer channel, mode, read
// clock and delay, then the interrupt's connection.
#include <cstring>

#include "i_t8374/kdt8374.h"
#include "i_t8374/t8374_card.h"
#include "ierrno.h"

namespace {

// The bus's map space of ISA I/O ports.
constexpr int32_t kIsaPorts = 0x3000000;

// Whether a transfer-channel value is one the card takes.
bool dma_ok(int32_t busaddr) {
    // The two nibbles are checked apart. 0x25 passes with high 2 and low 5, 3 fails because a
    // nonzero low nibble must be above 4, and 0x30 fails on its high nibble. With bit 3 barred as
    // well, the low nibble can be 0, 5, 6 or 7. The sign needs its own test, since -1 shifted
    // right would still be no greater than 2.
    const int32_t low = busaddr & 0x0F;
    return busaddr >= 0 && (busaddr >> 4) <= 2 && !(busaddr & 0x08) && (low == 0 || low > 4);
}

}  // namespace

// Hands the number back unchanged, so a set-up step can log its line and fail in one return
// statement.
int kdt8374::config_error(const char *what, int number) const {
    pil_log << char(1) << name << ": GPIO config, " << what << '\n';
    return number;
}

int kdt8374::map_windows(uint32_t base) {
    if (!parent) return fail(I_ERR_INTERNAL, 14);
    session s;
    void *io = nullptr, *cfg = nullptr;
    int r = parent->bmap(s, io, kIsaPorts, base, T8374_WINDOW_PORTS, this, 0);
    // The second window is tried only after the first succeeded, and neither base field is stored
    // until both are mapped.
    if (r == 0) r = parent->bmap(s, cfg, kIsaPorts, base + T8374_CFG_OFFSET, T8374_WINDOW_PORTS, this, 0);
    if (r != 0) return config_error("bmap() failed", r);
    io_base = reinterpret_cast<uintptr_t>(io);
    cfg_base = reinterpret_cast<uintptr_t>(cfg);
    return 0;
}

void kdt8374::set_polarity(int32_t value) const {
    // Bits 3 and 4 of the value each clear one of the two top bits: 0 gives 0xC0, 0x08 gives 0x80,
    // 0x10 gives 0x40 and 0x18 gives 0. The read clock shares this register, so its bits are kept.
    uint8_t high = (value & 0x10) ? 0x40 : 0xC0;
    if (value & 0x08) high &= static_cast<uint8_t>(~0x40);
    cfg_out(T8374_CFG_CLOCK, static_cast<uint8_t>((cfg_in(T8374_CFG_CLOCK) & T8374_CLOCK_BITS) | high));
    // The three line bits are stored inverted: value 0 writes 7, value 1 writes 6.
    const uint8_t lines = static_cast<uint8_t>(0x07 & ~(value & 0x07));
    cfg_out(T8374_CFG_POLARITY, static_cast<uint8_t>((cfg_in(T8374_CFG_POLARITY) & ~0x07) | lines));
}

int kdt8374::hw_setup(int location, int, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                      int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) {
    const uint32_t base = t8374_io_base(hwarg0);
    if (!base) return config_error("bad dip_switch entry", I_ERR_PARAM);
    if (int r = map_windows(base)) return r;

    uint8_t id[4];
    for (unsigned i = 0; i < 4; ++i) id[i] = cfg_in(T8374_CFG_ID + i);
    if (std::memcmp(id, T8374_ID, sizeof id) != 0) return config_error("no recognized card found", I_ERR_NOINTF);
    if (cfg_in(T8374_CFG_LINE) & T8374_8BIT_SLOT) return config_error("8-bit slot not allowed", I_ERR_PARAM);

    const int code = t8374_irq_code(hwarg1);
    if (code < 0) return config_error("bad irq entry", I_ERR_PARAM);
    irq = hwarg1;
    intr_level = pil_getintr(2, irq);
    cfg_out(T8374_CFG_LINE, static_cast<uint8_t>(code << 4));
    // The enables go off before the remaining entries are checked, so a card refused further down
    // is left without interrupts. The reset below carries the enables over as it finds them.
    io_out(T8374_IO_INTR, 0);
    io_out(T8374_IO_STATUS, T8374_STATUS_INIT);

    if (hwarg2 < 0 || hwarg2 > 31) return config_error("bad polarity entry", I_ERR_PARAM);
    set_polarity(hwarg2);

    if (!dma_ok(busaddr)) return config_error("bad DMA entry", I_ERR_PARAM);
    dma_channels = busaddr;

    // The low nibble picks the handshake, 0x10 and 0x20 are flags, and 50 is 0x32, the largest
    // valid combination. The nibble test is still needed: 3 is well below 50 but fails it.
    if (hwarg3 < 0 || hwarg3 > 50 || (hwarg3 & 0x0F) > 2) return config_error("bad mode entry", I_ERR_PARAM);
    uint8_t c = auto_hdsk ? (T8374_CONTROL_AUTO | T8374_CONTROL_SEPARATE) : T8374_CONTROL_SEPARATE;
    // Must be set before hw_reset(), whose resynchronisation takes a different path for mode 0.
    sync_mode = (hwarg3 & 0x0F) == 0;
    if (sync_mode) c |= T8374_CONTROL_MODE0;
    if ((hwarg3 & 0x0F) == 2)
        cfg_out(T8374_CFG_LINE, static_cast<uint8_t>(cfg_in(T8374_CFG_LINE) | T8374_FULL_HANDSHAKE));
    combined_data = (hwarg3 & 0x20) != 0;
    if (combined_data) c &= static_cast<uint8_t>(~T8374_CONTROL_SEPARATE);
    set_control(c);
    clear_on_reset = (hwarg3 & 0x10) != 0;
    hw_reset();
    // Read back from the card, so the field follows the register and not the requested auto_hdsk.
    auto_hdsk_on = (cfg_in(T8374_CFG_CONTROL) & T8374_CONTROL_AUTO) ? 1 : 0;

    const int clock = t8374_read_clock_bits(hwarg4);
    if (clock < 0) return config_error("bad read_clk entry", I_ERR_PARAM);
    cfg_out(T8374_CFG_CLOCK, static_cast<uint8_t>((cfg_in(T8374_CFG_CLOCK) & ~T8374_CLOCK_BITS) | clock));

    if (hwarg5 < 0 || hwarg5 > 7) return config_error("bad delay entry", I_ERR_PARAM);
    cfg_out(T8374_CFG_LINE, static_cast<uint8_t>((cfg_in(T8374_CFG_LINE) & ~T8374_DELAY_BITS) | hwarg5));

    // The interrupt is connected last, once every entry has passed its check and the card has been
    // reset.
    return parent->notify_install(this, hwarg1, location, 0, 0, 0, nullptr);
}

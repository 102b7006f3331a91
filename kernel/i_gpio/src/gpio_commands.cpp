// The interface's commands: the generic codes a GPIO session sends and the
// GPIO block 0x30000-0x30003.
#include "i_gpio/gpiointf.h"
#include "i_kdib/kdib_data.h"
#include "ierrno.h"

namespace {

using G = gpiointf;

// The one guarded value fills three flags of the table entry, so a command is guarded in all three
// or in none; the last field is 0 for each command here.
constexpr docmd_entry entry(int32_t key, int (G::*handler)(session &, int, void *), int16_t guarded) {
    return pil_docmd<G>(key, handler, guarded, guarded, guarded, 0);
}

// The two 32-bit words of a control or status request.
struct words {
    uint32_t first, second;
};

}  // namespace

// The constructor of gpiointf points commands at this table, and the entry with the null handler
// ends it. Codes 0x30001, 0x30003 and 16, which only query, are entered unguarded; code 3 is
// guarded although it only reads.
extern const docmd_entry gpio_commands[] = {
    entry(0, &G::docmd_clear, 1),
    entry(3, &G::docmd_readstb, 1),
    entry(0x30000, &G::docmd_ctrl, 1),
    entry(0x30001, &G::docmd_stat, 0),
    entry(0x30002, &G::docmd_setwidth, 1),
    entry(0x30003, &G::docmd_getwidth, 0),
    entry(2, &G::docmd_xtrig, 1),
    entry(1, &G::docmd_trigger, 1),
    entry(16, &G::docmd_gethints, 0),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

int gpiointf::docmd_clear(session &, int, void *) { return hw_reset(); }

// The length is checked before the slot is called, so data too short for the answer never reaches
// the card. When the slot fails, the caller's data stays as it was.
int gpiointf::docmd_readstb(session &, int length, void *data) {
    uint8_t stb = 0;
    if (!data || length < 1) return I_ERR_PARAM;
    if (int r = hw_readstb(&stb)) return r;
    kdib_put(length, data, stb);
    return 0;
}

int gpiointf::docmd_ctrl(session &, int length, void *data) {
    words w;
    if (!kdib_get(length, data, w)) return I_ERR_PARAM;
    return hw_ctrl(w.first, w.second);
}

// The caller's second word is overwritten by the answer and both words go back, so the request
// comes back unchanged beside its result.
int gpiointf::docmd_stat(session &, int length, void *data) {
    words w;
    if (!kdib_get(length, data, w)) return I_ERR_PARAM;
    if (int r = hw_stat(w.first, &w.second)) return r;
    kdib_put(length, data, w);
    return 0;
}

int gpiointf::docmd_setwidth(session &, int length, void *data) {
    int16_t bits;
    if (!kdib_get(length, data, bits)) return I_ERR_PARAM;
    return hw_setwidth(bits);
}

// Nothing is read from data, so the room for the two-byte answer is checked by hand here instead
// of through kdib_get.
int gpiointf::docmd_getwidth(session &, int length, void *data) {
    int16_t bits = 0;
    if (!data || length < int(sizeof bits)) return I_ERR_PARAM;
    if (int r = hw_getwidth(&bits)) return r;
    kdib_put(length, data, bits);
    return 0;
}

int gpiointf::docmd_xtrig(session &, int length, void *data) {
    int32_t which;
    if (!kdib_get(length, data, which)) return I_ERR_PARAM;
    return hw_trig(which);
}

// Takes no data and pulses the same line as code 2 would with the value 1.
int gpiointf::docmd_trigger(session &, int, void *) { return hw_trig(1); }

int gpiointf::docmd_gethints(session &, int length, void *data) {
    uint16_t hints = 0;
    if (!data || length < int(sizeof hints)) return I_ERR_PARAM;
    if (int r = hw_gethints(hints)) return r;
    kdib_put(length, data, hints);
    return 0;
}

// The environment presets: what each controller kind can do, at the
// offsets of the bus_environment record.
#include "environment_presets.h"

#include <cstring>

#include "embvxi/busward_records.h"

namespace busward {
namespace {

// Address space bits 1 A16, 2 A24, 4 A32; byte orders 1 big-endian, 2
// little-endian; width codes 1, 4 and 8 (bytes, D16, D32), each also with
// the modifier bit 128.
constexpr uint16_t kAllSpaces = 0x7, kBothOrders = 0x3, kWidths = 0x8D;
// Slots 0-25 of the event slot table carry bits 0 to 25.
constexpr uint32_t kEventBits = 0x03FFFFFF;

struct Preset {
    uint8_t kind;
    uint16_t page_spaces, window_spaces;
    uint32_t misc_bits, misc_settable;
    uint32_t lines_known1, lines_known2, lines_settable;
    uint32_t modid_known, modid_settable;
    uint32_t trig_known1, trig_known2, trig_settable, trig_sources;
    uint16_t watchdog;
    uint8_t srv_protocol_error;
    uint16_t srv_widths, srv_enables;
    uint32_t srv_methods;
    uint32_t window_size;
};

// Lines: bit 0 SYSFAIL, 1 ACFAIL, 2 SYSRESET, 3 the front-panel line.
// Triggers (the controller trigger word): ECL 0-1 in bits 0-1, the
// external triggers 0 and 1 in bits 8-9, TTL 0-7 in bits 16-23; every
// kind has them all.  MODID: slots 0-12.
constexpr uint32_t kTrigKnown1 = 0xFF0300, kTrigKnown2 = 0x3, kTriggers = 0xFF0303;
constexpr Preset kPresets[] = {
    // kind 8: full page and window mappings, servant word serial.
    {8, kAllSpaces, kAllSpaces, 0x1F, 0x0F, 0x7, 0x8, 0xD, 0x1FFF, 0x1FFF, kTrigKnown1, kTrigKnown2, kTriggers,
     kTriggers, 0x7, 1, 0x1C, 0x3, 0x3, 0x10000},
    // kind 14: as kind 8 without servant support.
    {14, kAllSpaces, kAllSpaces, 0x1F, 0x0F, 0x7, 0x8, 0xD, 0x1FFF, 0x1FFF, kTrigKnown1, kTrigKnown2, kTriggers,
     kTriggers, 0x3, 0, 0, 0, 0, 0x10000},
    // kind 34: window mappings of every space (the device database maps
    // the A16 area through one), the trigger latch ports.
    {34, kAllSpaces, kAllSpaces, 0x0F, 0x07, 0x7, 0x0, 0x5, 0x1FFF, 0x0000, kTrigKnown1, kTrigKnown2, kTriggers, kTriggers,
     0x1, 0, 0, 0, 0, 0x10000},
    // kind 128: the VXI-to-PC link: page mappings only, no watchdog.
    {128, kAllSpaces, 0, 0x07, 0x03, 0x7, 0x0, 0x4, 0x1FFF, 0x0000, kTrigKnown1, kTrigKnown2, kTriggers, kTriggers,
     0x0, 0, 0, 0, 0, 0},
};

void put16(uint8_t *env, int at, uint32_t v) {
    const uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(env + at, &x, 2);
}
void put32(uint8_t *env, int at, uint32_t v) { std::memcpy(env + at, &v, 4); }

}  // namespace

bool environment_preset(uint8_t kind, uint8_t la, uint8_t *env) {
    const Preset *p = nullptr;
    for (const Preset &x : kPresets)
        if (x.kind == kind) p = &x;
    if (!p) return false;
    std::memset(env, 0, BUS_ENVIRONMENT_SIZE);
    env[BUS_ENV_KIND] = p->kind;
    put16(env, BUS_ENV_PAGE_SPACES, p->page_spaces);
    put16(env, BUS_ENV_PAGE_ORDERS, kBothOrders);
    put16(env, BUS_ENV_PAGE_WIDTHS, kWidths);
    put16(env, BUS_ENV_PAGE_A16_HIGH, 0xFFFF);
    put32(env, BUS_ENV_PAGE_A24_HIGH, 0xFFFFFF);
    put32(env, BUS_ENV_PAGE_A32_HIGH, 0xFFFFFFFF);
    put32(env, BUS_ENV_EVENT_BITS, kEventBits);
    put16(env, BUS_ENV_ATTR_ENABLES, 0x3);
    put16(env, BUS_ENV_ARB_MODES, 0x3);
    put16(env, BUS_ENV_ARB_PRIORITIES, 0xF);
    put16(env, BUS_ENV_RELEASE_MODES, 0x7);
    put32(env, BUS_ENV_MISC_BITS, p->misc_bits | BUS_MISC_NORMAL_OPERATION);  // known, never set by a caller
    put32(env, BUS_ENV_MISC_SETTABLE, p->misc_settable);
    put16(env, BUS_ENV_SLAVE_SPACES, 0x6);
    put32(env, BUS_ENV_SLAVE_A24 + 4, 0xFF0000);
    put32(env, BUS_ENV_SLAVE_A24 + 8, 0x10000);
    put32(env, BUS_ENV_SLAVE_A32 + 4, 0xFF000000);
    put32(env, BUS_ENV_SLAVE_A32 + 8, 0x1000000);
    env[BUS_ENV_LA_LOW] = la;
    env[BUS_ENV_LA_HIGH] = la;
    put32(env, BUS_ENV_LINES_KNOWN1, p->lines_known1);
    put32(env, BUS_ENV_LINES_KNOWN2, p->lines_known2);
    put32(env, BUS_ENV_LINES_SETTABLE, p->lines_settable);
    put32(env, BUS_ENV_MODID_KNOWN1, p->modid_known);
    put32(env, BUS_ENV_MODID_SETTABLE, p->modid_settable);
    put32(env, BUS_ENV_TRIG_KNOWN1, p->trig_known1);
    put32(env, BUS_ENV_TRIG_KNOWN2, p->trig_known2);
    put32(env, BUS_ENV_TRIG_SETTABLE, p->trig_settable);
    put32(env, BUS_ENV_TRIG_SOURCES, p->trig_sources);
    // Every source may drive any mapped line but itself.
    for (int i = 0; i < 24; ++i)
        if (p->trig_sources & (1u << i)) put32(env, BUS_ENV_TRIG_DESTS + 4 * i, p->trig_sources & ~(1u << i));
    put16(env, BUS_ENV_WATCHDOG, p->watchdog);
    env[BUS_ENV_SRV_PROTOCOL_ERROR] = p->srv_protocol_error;
    put16(env, BUS_ENV_SRV_WIDTHS, p->srv_widths);
    put16(env, BUS_ENV_SRV_ENABLES, p->srv_enables);
    put32(env, BUS_ENV_SRV_METHODS, p->srv_methods);
    if (p->window_spaces) {
        put32(env, BUS_ENV_WINDOW_SIZE, p->window_size);
        put16(env, BUS_ENV_WINDOW_SPACES, p->window_spaces);
        put16(env, BUS_ENV_WINDOW_ORDERS, kBothOrders);
        put16(env, BUS_ENV_WINDOW_WIDTHS, kWidths);
        put16(env, BUS_ENV_WINDOW_A16_HIGH, 0xFFFF);
        put32(env, BUS_ENV_WINDOW_A24_HIGH, 0xFFFFFF);
        put32(env, BUS_ENV_WINDOW_A32_HIGH, 0xFFFFFFFF);
    }
    return true;
}

}  // namespace busward

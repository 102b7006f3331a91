// The slot table: per VXI bus the logical addresses on it or leading to
// it and what each of slots 0-12 holds; per MXI bus the addresses only.
// A bus is numbered by the logical address of the extender leading to it
// (bus 0: the controller's); its kind is what its devices are marked with.
#include "show.h"

namespace rmshow {
namespace {

constexpr int kSlots = 13;
constexpr int kBuses = rmgr::kAddresses;

// What one slot holds: failed marks it failed alone.
struct Slot {
    bool failed = false, vme = false;
    int devices = 0;
};

struct SlotRow {
    const char *label, *mark;
    bool (*marked)(const Slot &);
};
const SlotRow kRows[] = {
    {"Empty             ", " O ", [](const Slot &c) { return !c.failed && !c.vme && c.devices == 0; }},
    {"Single Device     ", " X ", [](const Slot &c) { return !c.failed && c.devices == 1; }},
    {"Multiple Devices  ", " X ", [](const Slot &c) { return !c.failed && c.devices > 1; }},
    {"VME               ", " V ", [](const Slot &c) { return !c.failed && c.vme; }},
    {"Failed            ", " * ", [](const Slot &c) { return c.failed; }},
};

bool in_slots(int slot) { return slot >= 0 && slot < kSlots; }
bool extender(const dev &d) { return d.ext_kind == rmgr::kKindExtenderVxi || d.ext_kind == rmgr::kKindExtenderMxi; }

// The kind of bus b: the first mark of an existing device on it, -1 none.
int bus_kind(const Database &db, int b) {
    for (const dev &d : db.devices)
        if (existing(d) && d.bus == b && (d.bus_kind == rmgr::kKindExtenderVxi || d.bus_kind == rmgr::kKindExtenderMxi))
            return d.bus_kind;
    return -1;
}

void address_list(const Show &s, int b) {
    std::fputs("  Device Logical Addresses:  ", s.out);
    for (const dev &d : s.db.devices)
        if (existing(d) && (d.bus == b || (extender(d) && d.ext_la == b && d.la == b))) std::fprintf(s.out, "%d  ", d.la);
    std::fputs("\n", s.out);
}

// What each slot of bus b holds; false when every slot is empty.
bool fill_slots(const Database &db, int b, Slot slots[kSlots]) {
    for (const dev &d : db.devices)
        if (failed(d) && d.bus == b && in_slots(d.slot)) slots[d.slot].failed = true;
    for (const dev &d : db.devices) {
        if (!passed(d)) continue;
        if (d.bus == b && in_slots(d.slot)) ++slots[d.slot].devices;
        // An extender also sits in a slot of the bus it leads to.
        if (d.ext_kind == rmgr::kKindExtenderVxi && d.ext_la == b && d.la == b && in_slots(d.ext_slot))
            ++slots[d.ext_slot].devices;
    }
    for (const dev &v : db.vme)
        if (passed(v) && v.bus == b && in_slots(v.slot)) slots[v.slot].vme = true;
    bool any = false;
    for (int slot = 0; slot < kSlots; ++slot) any = any || !kRows[0].marked(slots[slot]);
    return any;
}

}  // namespace

void show_slots(const Show &s) {
    std::fputs("\n\n", s.out);
    bool first = true;
    for (int b = 0; b < kBuses; ++b) {
        const int kind = bus_kind(s.db, b);
        Slot slots[kSlots];
        if (kind == rmgr::kKindExtenderVxi && !fill_slots(s.db, b, slots)) continue;
        if (kind != rmgr::kKindExtenderVxi && kind != rmgr::kKindExtenderMxi) continue;
        if (!first) std::fputs("\n", s.out);
        first = false;
        std::fprintf(s.out, kind == rmgr::kKindExtenderVxi ? "VXI Bus: %d\n" : "MXI Bus: %d\n", b);
        address_list(s, b);
        if (kind != rmgr::kKindExtenderVxi) continue;
        std::fputs("Slots:             0  1  2  3  4  5  6  7  8  9 10 11 12\n", s.out);
        std::fputs("                  -- -- -- -- -- -- -- -- -- -- -- -- --\n", s.out);
        for (const SlotRow &row : kRows) {
            std::fputs(row.label, s.out);
            for (const Slot &slot : slots) std::fputs(row.marked(slot) ? row.mark : "   ", s.out);
            std::fputs("\n", s.out);
        }
    }
}

}  // namespace rmshow

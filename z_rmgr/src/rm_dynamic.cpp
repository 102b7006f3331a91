// Dynamic configuration of a bus.  A dynamically configurable device
// answers at logical address 255 while its slot's MODID line is asserted;
// its offset register there says how many addresses it takes, and a
// write of its logical-address register moves it to the first of them.
#include <algorithm>

#include "rm_bus.h"
#include "rm_discover.h"
#include "rm_discover_bus.h"
#include "rm_output.h"

namespace rmgr {
namespace {

constexpr int kDcAddress = 255;
constexpr int kClearModid = 13;

// Whether any address of s .. s+n-1 is taken (or is 255 or beyond).
bool run_taken(const Run &r, int s, int n) {
    for (int a = s; a < s + n; ++a)
        if (a >= kDcAddress || r.owner[a] != -1) return true;
    return false;
}

bool inside(const Bus &b, int s, int n) { return s >= b.win_base && s + n <= b.win_base + b.win_size; }

int power_of_two_at_least(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

void cannot_place(int slot, int s) {
    rm_error(" ERROR: Can't configure DC device,slot #%d", slot);
    rm_error(" at laddr #%d\n", s);
}

// Gives the device that answers at 255 now (the MODID line of slot is
// asserted) the run of addresses that starts at s or the first free one
// above, inside the bus's window, which doubles until the run fits.
void assign(Run &r, int busno, int slot, int s) {
    Bus &b = r.buses[busno];
    if (b.devices.empty()) {
        b.win_base = s & ~1;
        b.win_size = 2;
        b.win_exp = 1;
    }
    uint16_t count = 0;
    if (!bus_read16(reg_of(kDcAddress, kRegOffset), &count)) return;  // nothing in that slot
    check_pending();
    int n = 1;
    if (count != 0 && count != 1 && count != 255) {
        n = count;
        s = power_of_two_at_least(std::max(s, n));
    }
    for (;;) {
        if (s + n > kDcAddress) {
            cannot_place(slot, s);
            return;
        }
        while (!inside(b, s, n)) {
            ++b.win_exp;
            b.win_size = 1 << b.win_exp;
            b.win_base &= ~(b.win_size - 1);
            if (b.win_base == 0 && busno != 0) {
                cannot_place(slot, s);
                return;
            }
        }
        if (!run_taken(r, s, n)) break;
        ++s;
    }
    if (!bus_write16(reg_of(kDcAddress, kRegId), static_cast<uint16_t>(s))) {
        rm_error("rsrcm: dynamic config error: slot: %d, laddr: %d\n", slot, s);
        rm_error("  Can't configure: laddr: %d, bus: %d\n", s, busno);
        return;
    }
    for (int a = s; a < s + n; ++a) {
        uint16_t id = 0;
        if (!bus_read16(reg_of(a, kRegId), &id)) {
            rm_error("rsrcm: DC error: slot: %d, laddr: %d\n", slot, a);
            rm_error("  Device at laddr: %d, bus: %d failed to respond.\n", a, busno);
            continue;
        }
        check_pending();
        probe(r, busno, a, id);
    }
}

}  // namespace

void dynamic_configuration(Run &r, int busno) {
    rm_verbose("    Performing dynamic configuration on bus# %d\n", busno);
    for (const DcRequest &q : r.dynamic) {
        if (q.bus != busno) continue;
        if (run_taken(r, q.la, 1) || q.slot < 0 || q.slot >= kClearModid) {
            rm_error("rsrcm: Dynamic Config Error: slot: %d, laddr: %d\n", q.slot, q.la);
            rm_error("   Can't configure device at laddr %d on bus: %d\n", q.la, busno);
            continue;
        }
        set_modid(r, busno, q.slot);
        assign(r, busno, q.slot, q.la);
    }
    for (int slot = 1; slot < kClearModid; ++slot) {
        set_modid(r, busno, slot);
        assign(r, busno, slot, r.buses[busno].win_base + 1);
    }
    set_modid(r, busno, kClearModid);
}

}  // namespace rmgr

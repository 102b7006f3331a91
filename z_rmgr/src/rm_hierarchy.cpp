// The safe state of failed devices and the default hierarchy.
#include "rm_hierarchy.h"

#include "rm_bus.h"
#include "rm_output.h"

namespace rmgr {

// The class alone does not make a commander: the kind must also be one of these four, so extenders
// never count.
bool is_commander(const dev &d) {
    return (d.kind == kKindMessage || d.kind == kKindMsgNoReadProtocol || d.kind == kKindSelfVxi ||
            d.kind == kKindSelfMxi) &&
           d.devclass == kClassMessage && !(d.protocol & 0x8000);
}

void put_failed_in_safe_state(Run &r) {
    constexpr uint16_t kSafeState = 0x7FFF;
    for (int la = 0; la < kAddresses; ++la) {
        const dev *d = table_device(r.devices, la);
        if (!d || d->status != kStatusFailed) continue;
        rm_verbose("    Putting device at logical addr %d in SAFE state.\n", la);
        if (bus_write16(reg_of(la, kRegStatus), kSafeState)) {
            rm_verbose("    Device %d is in SAFE state.\n", la);
        } else {
            rm_error("Couldn't put failed device #%d in SAFE state.\n", la);
            rm_error("    Device %d caused buserror writing to control reg.\n", la);
        }
    }
}

// Goes up the addresses once, so a commander inside another's area takes over the servants it
// covers: with area 20 at address 10 and area 5 at 15, devices 11-15 and 21-30 end under 10, and
// 16-20 under 15.
void default_hierarchy(Run &r) {
    rm_verbose("    Creating default cmdr/srvnt hierarchy.\n");
    for (int la = 0; la < kAddresses; ++la)
        if (dev *d = table_device(r.devices, la)) d->commander = -1;
    for (int la = 0; la < kAddresses; ++la) {
        const dev *c = table_passed(r.devices, la);
        if (!c) continue;
        // Already final here: a commander is set only from a lower address, and those have all
        // been handled.
        rm_verbose("    Device #%d has commander #%d\n", la, c->commander);
        const int n = c->servant_area & 0xFF;
        if (!is_commander(*c) || n == 0) continue;
        // The area stops at the top address: 250 with an area of 10 controls 251-255.
        const int last = la + n > 255 ? 255 : la + n;
        rm_verbose("    Commander #%d controls %d - %d\n", la, la + 1, last);
        for (int s = la + 1; s <= last; ++s) {
            // Failed devices get a commander too, since only the commander itself must have
            // passed; extenders keep -1.
            dev *d = table_device(r.devices, s);
            if (d && d->kind != kKindExtenderVxi && d->kind != kKindExtenderMxi) d->commander = static_cast<int16_t>(la);
        }
    }
}

}  // namespace rmgr

// The GPIB interface driver: construction, set-up, tear-down and the
// defaults of the hardware slots that are not pure.
#include "d_kdib/c_kdib.h"
#include "i_kdib/kdibintf.h"
#include "ierrno.h"

// The command table (kdib_commands.cpp).
extern const docmd_entry kdib_commands[];

namespace {

// Both device tables: 32 buckets, by bits 8-12 of the key.
constexpr uint32_t kDeviceMask = 0x1F00;

}  // namespace

kdibintf::kdibintf(const char *name, int16_t modnum, int32_t lu) : intf(name, modnum, 1, lu) {
    session_updates = 1;
    commands = kdib_commands;
}

kdibintf::~kdibintf() {
    delete commander;
    commander = nullptr;
    delete_devices(quiet_devices);
    delete_devices(srq_devices);
    if (bounce) pil_freemem(bounce, KDIB_BOUNCE_BYTES);
}

void kdibintf::delete_devices(ihash &table) {
    ihash_scan scan;
    for (driver *d = table.scan_first(scan); d; d = table.scan_first(scan)) {
        table.remove(d->key, d);
        delete d;
    }
}

int kdibintf::setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                    int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) {
    bus_address = busaddr & 0xFF;
    // Mend: the bounce buffer is had before the card is set up; had after,
    // a failure would delete the interface with its interrupt connected.
    if (!bounce) bounce = pil_getmem(KDIB_BOUNCE_BYTES);
    if (!bounce) return fail(I_ERR_OS, 24);
    if (int r = hw_setup(location, location2, busaddr, hwarg0, hwarg1, hwarg2, hwarg3, hwarg4, hwarg5)) return r;
    int16_t made;
    {
        kdib_raised raised(intr_level);
        made = srq_devices.setup(kDeviceMask) && quiet_devices.setup(kDeviceMask);
    }
    // Mend: device tables that could not be made fail the set-up (every
    // selection would fail later).
    if (!made) return fail(I_ERR_OS, 24);
    commander = nullptr;
    commander_events = 0;
    return 0;
}

// A card without transfers moves nothing.
int kdibintf::cwrite(session &, void *, uint32_t &count) {
    count = 0;
    return 0;
}

int kdibintf::cread(session &, void *, uint32_t &count, int &reason) {
    count = 0;
    reason = 0;
    return 0;
}

int kdibintf::hw_gethints(uint16_t &hints) {
    hints = 0;
    return 0;
}

int kdibintf::hw_buffersize(uint16_t) { return I_ERR_NOTSUPP; }

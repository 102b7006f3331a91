// Configuring the devices (Grant Device to each commander, the handler and
// interrupter lines, memory offsets) and Begin Normal Operation to the
// top-level commanders.
#include "rm_bus.h"
#include "rm_hierarchy.h"
#include "rm_output.h"
#include "rm_ws.h"

namespace rmgr {
namespace {

constexpr uint16_t kEnableMemory = 0xFFFC;
constexpr uint16_t kResponseBit = 0x8000;  // x_protocol: the device answers line commands

bool has_response(const dev &d) { return d.x_protocol & kResponseBit; }

// Runs through the whole table once for each commander. table_passed hides devices that failed the
// self test, so neither a failed commander nor a failed servant takes part. A grant that fails is
// reported and the next servant follows.
void grant_devices(Run &r) {
    rm_verbose("    Send Grant Devices to all commanders.\n");
    for (int c = 0; c < kAddresses; ++c) {
        const dev *cmdr = table_passed(r.devices, c);
        if (!cmdr || !is_commander(*cmdr)) continue;
        for (int s = 0; s < kAddresses; ++s) {
            const dev *d = table_passed(r.devices, s);
            if (!d || d->commander != c) continue;
            rm_verbose("        Send Grant Device to commander #%d (servant #%d)\n", c, s);
            if (!ws_send(c, static_cast<uint16_t>(kWsGrantDevice + s), nullptr))
                rm_error("rsrcm: GD failed: commander #%d (servant #%d)\n", c, s);
        }
    }
}

void send_lines(const dev &d, const int16_t lines[kLines], uint16_t cmd, const char *name) {
    for (int k = 0; k < kLines; ++k) {
        if (lines[k] == -1) continue;
        rm_verbose("        Send %s to device #%d (slot=%d, line=%d)\n", name, d.la, k + 1, lines[k]);
        if (d.devclass != kClassMessage) continue;
        const uint16_t word = static_cast<uint16_t>(cmd | (((k + 1) * 16) & 0x70) | (lines[k] & 7));
        if (has_response(d))
            ws_expect(d.la, word, kWsOk);
        else
            ws_send(d.la, word, nullptr);
    }
}

void setup_memory(Run &r) {
    rm_verbose("    Setup A24 and A32 memory offsets and enable memory.\n");
    for (int la = 0; la < kAddresses; ++la) {
        const dev *d = table_passed(r.devices, la);
        if (!d || d->memtype == kMemNone || !d->reqmem) continue;
        rm_verbose("        Setting up memory for device #%d, offset=0x%x\n", la, d->offset_value);
        // The offset goes in before memory is enabled, so the device is not switched on at a stale
        // address; if the offset write fails, || skips the enable.
        if (!bus_write16(reg_of(la, kRegOffset), d->offset_value) || !bus_write16(reg_of(la, kRegStatus), kEnableMemory))
            rm_error("        Can't write to registers of device #%d\n", la);
    }
}

}  // namespace

// Reads the commanders, lines and offsets from the table, so whatever assigns them must have run
// first.
void configure_devices(Run &r) {
    grant_devices(r);
    rm_verbose("    Send AHL and AIL commands to all interrupt devices.\n");
    for (int la = 0; la < kAddresses; ++la)
        if (const dev *d = table_passed(r.devices, la)) {
            send_lines(*d, d->handlers, kWsAssignHandler, "AHL");
            send_lines(*d, d->interrupters, kWsAssignInterrupter, "AIL");
        }
    if (!r.opt.test_mode) setup_memory(r);
}

void begin_normal_operation(Run &r) {
    rm_verbose("    Send Begin Normal Operation to all top-level commanders.\n");
    for (int la = 0; la < kAddresses; ++la) {
        const dev *d = table_passed(r.devices, la);
        // Commander -1 marks a device that serves nobody; commanders that are themselves servants
        // are left out.
        if (!d || !is_commander(*d) || d->commander != -1) continue;
        rm_verbose("    BNO sent to top-level commander #%d\n", la);
        const bool ok = has_response(*d) ? ws_expect(la, kWsBeginNormalOperation, kWsOk)
                                         : ws_send(la, kWsBeginNormalOperation, nullptr);
        if (!ok) rm_error("    BNO failed to top-level commander #%d\n", la);
    }
}

}  // namespace rmgr

// Interrupt lines (irq.cf, the capacity of each device, the automatic
// assignment of handlers and interrupters, the extenders' interrupt
// configuration) and trigger lines (ttltrig.cf, the link module's enable
// mask, the extenders' trigger configuration).
#include "cf_files.h"
#include "rm_bus.h"
#include "rm_hierarchy.h"
#include "rm_output.h"
#include "rm_ws.h"

namespace rmgr {
namespace {

constexpr int32_t kCmdTriggerEnable = 0x1000C;
constexpr uint16_t kSystemManufacturer = 0x5D7;
constexpr uint16_t kModel2301 = 2301;
constexpr uint16_t kNoHandlersBit = 0x20, kNoInterruptersBit = 0x40;  // x_protocol
constexpr int kUnknown = -1;                                           // the capacity query failed

bool message_based(const dev &d) { return d.devclass == kClassMessage; }

// The window is half open: base 32 and size 32 take in 32-63.
bool inside_window(const Run &r, int busno, int la) {
    const Bus &b = r.buses[busno];
    return la >= b.win_base && la < b.win_base + b.win_size;
}

// How many lines of one kind each passed device takes (kUnknown when its
// query failed), clearing the slots the file gave beyond that.
void check_capacity(Run &r, bool handlers, int count[kAddresses]) {
    const uint16_t none_bit = handlers ? kNoHandlersBit : kNoInterruptersBit;
    const uint16_t query = handlers ? kWsReadHandlers : kWsReadInterrupters;
    const char *what = handlers ? "handlers" : "interrupters";
    for (int la = 0; la < kAddresses; ++la) {
        // Stays 0 for an address without a passed message-based device and for one whose protocol
        // bit says it has none, so the automatic assignment passes over it.
        count[la] = 0;
        dev *d = table_passed(r.devices, la);
        if (!d || !message_based(*d) || (d->x_protocol & none_bit)) continue;
        uint16_t answer = 0;
        if (!ws_send(la, query, &answer)) {
            // The device keeps what the file gave it, but a negative count shuts it out of the
            // automatic assignment, which wants a count above 0.
            count[la] = kUnknown;
            continue;
        }
        count[la] = answer & 7;
        int16_t *lines = handlers ? d->handlers : d->interrupters;
        // The first slot past the capacity shows the excess: with a capacity of 2 and slots
        // holding 3, 5, 6, slot 2 is in use, so it and the slots after it go back to -1.
        if (count[la] < kLines && lines[count[la]] != -1) {
            rm_verbose("        Device #%d has too many %s assigned to it (only supports %d).\n", la, what, count[la]);
            for (int k = count[la]; k < kLines; ++k) lines[k] = -1;
        }
    }
}

// The lowest empty slot among the first `below`, which is the device's capacity; -1 when those are
// full.
int first_free(const int16_t lines[kLines], int below) {
    for (int k = 0; k < below && k < kLines; ++k)
        if (lines[k] == -1) return k;
    return -1;
}

void assign_handlers(Run &r, const int count[kAddresses]) {
    rm_verbose("    Assigning handlers to remaining irq lines.\n");
    for (int line = 1; line < kLines; ++line) {
        if (r.irq_from_file[line]) continue;
        int pick = -1, slot = 0;
        const char *how = nullptr;
        for (int pass = 0; pass < 3 && pick < 0; ++pass)
            for (int la = 0; la < kAddresses && pick < 0; ++la) {
                const dev *d = table_passed(r.devices, la);
                if (!d || count[la] <= 0) continue;
                if (pass < 2 && d->handlers[0] == -1 && (pass == 1 || is_commander(*d))) {
                    pick = la;
                    how = pass == 0 ? "cmdr" : "srvnt";
                } else if (pass == 2 && (slot = first_free(d->handlers, count[la])) >= 0) {
                    pick = la;
                }
            }
        if (pick < 0) continue;
        dev &h = r.devices.d[pick];
        // Passes 0 and 1 pick only a device whose slot 0 is empty, so slot 0 is right there;
        // without a text the pick came from the last pass and slot holds the place found.
        if (how) {
            h.handlers[0] = static_cast<int16_t>(line);
            rm_verbose("        Assigned line %d to device #%d (%s)\n", line, pick, how);
        } else {
            h.handlers[slot] = static_cast<int16_t>(line);
            rm_verbose("        Assigned line %d to device #%d (slot #%d)\n", line, pick, slot);
        }
        r.irq_handler[line] = pick;
    }
}

// Gives a device without an interrupter line the first handler line of its commander, so that the
// commander receives its interrupts. It reads the commander's slot 0 and so must run after
// assign_handlers. A commander whose capacity is 0 or unknown is passed over, even if the file
// gave it a line.
void assign_interrupters(Run &r, const int count[kAddresses], const int handler_count[kAddresses]) {
    rm_verbose("    Assign interrupters to lines.\n");
    for (int la = 0; la < kAddresses; ++la) {
        dev *d = table_passed(r.devices, la);
        if (!d || count[la] <= 0 || d->interrupters[0] != -1) continue;
        const dev *c = table_passed(r.devices, d->commander);
        if (!c || handler_count[c->la] <= 0 || c->handlers[0] == -1) continue;
        d->interrupters[0] = c->handlers[0];
        rm_verbose("        Device #%d assigned interrupter line %d\n", la, c->handlers[0]);
    }
}

// Each extender bus: bits 8-14 and, for kind 4, the lines whose handler
// lies inside its window (kind 5: outside).
void set_extender_interrupts(Run &r) {
    rm_verbose("    Setting extender interrupt configuration registers.\n");
    // A bus has the number of its extender's logical address, so busno also finds the device
    // record and its registers.
    for (int busno = 1; busno < kAddresses; ++busno) {
        if (!r.buses[busno].exists) continue;
        uint16_t reg = 0x7F00;
        for (int line = 1; line < kLines; ++line) {
            const int h = r.irq_handler[line];
            // A line without a handler leaves its bit clear for both kinds.
            if (h < 0) continue;
            if (inside_window(r, busno, h) == (r.extender_kind == kKindExtenderVxi)) reg |= 1u << (line - 1);
        }
        r.devices.d[busno].int_cnfg_reg = static_cast<int16_t>(reg);
        rm_verbose("    bus: %d, int_cnfg_reg: 0x%x\n", busno, reg);
        if (!bus_write16(reg_of(busno, kRegIntConfig), reg))
            rm_error("rsrcm: Can't configure int config reg: bus: #%d\n", busno);
    }
}

}  // namespace

// The order matters: the slots are emptied before the file fills them, the capacities trim what
// the file gave, handlers are assigned before the interrupters that copy them, and the extenders
// come last because their bits depend on the final handler of each line.
void assign_interrupt_lines(Run &r) {
    for (int la = 0; la < kAddresses; ++la)
        if (dev *d = table_passed(r.devices, la))
            for (int k = 0; k < kLines; ++k) d->handlers[k] = d->interrupters[k] = -1;
    for (int line = 0; line < kLines; ++line) {
        r.irq_from_file[line] = false;
        r.irq_handler[line] = -1;
    }
    if (!r.opt.ignore_files) {
        read_irq(r);
        // Leaves before any query or extender register write; the slots have been reset by then.
        if (r.irq_step_skipped) return;
    }
    int handlers[kAddresses], interrupters[kAddresses];
    rm_verbose("    Make sure there aren't too many handlers ");
    rm_verbose("assigned to a device.\n");
    check_capacity(r, true, handlers);
    rm_verbose("    Make sure there aren't too many interrupters assigned to a device.\n");
    check_capacity(r, false, interrupters);
    assign_handlers(r, handlers);
    assign_interrupters(r, interrupters, handlers);
    rm_verbose("    Interrupt lines set.\n");
    set_extender_interrupts(r);
}

void route_trigger_lines(Run &r) {
    // A route is a logical address, compared with the bus windows below; 0 is the default for a
    // line the file does not mention.
    for (int &route : r.trigger_route) route = 0;
    if (!r.opt.ignore_files) {
        read_ttltrig(r);
        if (r.trigger_step_skipped) return;
    }
    const dev &self = r.devices.d[0];
    if (self.man_id == kSystemManufacturer && self.model == kModel2301) {
        uint8_t mask = 0;
        for (int line = 0; line < kLines; ++line)
            if (r.trigger_route[line] == 0) mask = static_cast<uint8_t>(mask | 1u << line);
        // Test mode sends nothing, yet the mask is still reported.
        if (!r.opt.test_mode) interface_command(kCmdTriggerEnable, 1, 1, &mask);
        rm_verbose("    R5789A Trigger lines enabled: 0x%x\n", mask);
    }
    rm_verbose("    Trigger lines assigned.\n");
    rm_verbose("    Setting extender trigger configuration registers.\n");
    for (int busno = 1; busno < kAddresses; ++busno) {
        if (!r.buses[busno].exists) continue;
        uint16_t reg = 0xFF00;
        for (int line = 0; line < kLines; ++line)
            if (inside_window(r, busno, r.trigger_route[line]) == (r.extender_kind == kKindExtenderMxi))
                reg |= 1u << line;
        r.devices.d[busno].ttltrg_cnfg_reg = static_cast<int16_t>(reg);
        rm_verbose("    bus: %d, ttltrg_cnfg_reg: 0x%x\n", busno, reg);
        if (!bus_write16(reg_of(busno, kRegTtlConfig), reg))
            rm_error("rsrcm: Can't configure trigger config reg: bus: #%d\n", busno);
    }
}

}  // namespace rmgr

// Discovery, bus by bus (bus 0 first, then recursively each bus behind an
// extender): the scan of logical addresses, the probe of each device by
// its class, slot 0 devices, the extenders' logical-address windows and
// the slots.
#include <algorithm>

#include "rm_bus.h"
#include "rm_discover.h"
#include "rm_discover_bus.h"
#include "rm_output.h"
#include "rm_ws.h"

namespace rmgr {
namespace {

constexpr int32_t kCmdExtenderFound = 0x10015;
constexpr uint16_t kSubclassMxi = 0x7FF6, kSubclassMxiAlt = 0xFFFC;
constexpr uint16_t kLaWindowAtReset = 0x1800;
constexpr uint16_t kMxiInterlocked = 0x0400;  // MXI status bit 10
constexpr uint16_t kStatusPassedBit = 0x0004, kStatusModidClear = 0x4000;
constexpr uint16_t kWindowEnable = 0x4000;
constexpr uint16_t kAtMxiId = 4086;
constexpr uint16_t kInterlockMaker = 0xFF6;
constexpr int kSlots = 13;  // 0-12; 13 clears MODID
constexpr int kModidRetries = 10;

bool mxi_system(const Run &r) { return r.extender_kind == kKindExtenderMxi; }
bool is_extender(const dev &d) { return d.kind == kKindExtenderVxi || d.kind == kKindExtenderMxi; }

// A logical-address window register value: base (even), size 2^exp.
uint16_t la_window_value(const Run &r, int base, int exp) {
    // Base 32 with exp 3 gives 0x20 | 0x5800 | 0x0500: 0x5D20 on a VXI-MXI controller, 0x7D20 on
    // plain VXI, where 0x2000 is added. The size field counts down, so exp 8, all 256 addresses,
    // puts 0 there. 0x5800 includes kWindowEnable, so the window is already enabled.
    return static_cast<uint16_t>((base & 0xFE) | 0x5800 | (8 - exp) << 8 | (mxi_system(r) ? 0 : 0x2000));
}

int16_t as16(uint16_t v) { return static_cast<int16_t>(v); }

// An MXI extender: window at reset, interlocked, MXI control; then the
// link is told. False ends nothing but the probe of its bus.
void prepare_extender(Run &r, int busno, dev &d) {
    const int la = d.la;
    uint16_t window = 0;
    if (!bus_read16(reg_of(la, kRegResponse), &window)) {
        rm_error("rsrcm:buserror: laddr window reg, laddr: %d\n", la);
    } else if (window != kLaWindowAtReset) {
        rm_error("rsrcm: Laddr window incorrect, laddr: %d\n", la);
        rm_error("     Try SYSRESET before Resource Manager\n");
        fatal_end();
    }
    uint16_t status = 0;
    if (!bus_read16(reg_of(la, kRegMxiStatus), &status)) {
        rm_error("rsrcm: buserror: MXI status reg, laddr: %d\n", la);
        fatal_end();
    }
    // Bit 10 clear: only the listed models of kInterlockMaker are switched over and read again;
    // any other card goes straight to the final check below and ends the run.
    if (!(status & kMxiInterlocked)) {
        uint16_t type = 0;
        if (!bus_read16(reg_of(la, kRegDeviceType), &type)) {
            rm_error("rsrcm: buserror: MXI Device Type reg, laddr %d\n", la);
            fatal_end();
        }
        const uint16_t model = type & 0xFFF;
        if (d.man_id == kInterlockMaker && (model == 232 || model == 234 || model == 4072 || model == 4074)) {
            rm_verbose("rsrcm: Setting non-interlocked MXI card, ");
            rm_verbose("laddr: %d, to interlocked mode \n", la);
            if (!bus_write8(reg_of(la, kRegMxiInterlock), 1)) {
                rm_error("rsrcm: buserror writing to MXI status reg");
                fatal_end();
            }
            if (!bus_read16(reg_of(la, kRegMxiStatus), &status)) {
                rm_error("rsrcm: buserror: MXI status reg, laddr: %d\n", la);
                fatal_end();
            }
        }
        if (!(status & kMxiInterlocked)) {
            rm_error("rsrcm: MXI card not interlocked!, laddr: %d\n", la);
            rm_error("     Exiting.\n");
            fatal_end();
        }
    }
    bool control_ok = bus_write16(reg_of(la, kRegMxiControl), 3);
    const dev &self = r.devices.d[0];
    // Extra registers for extenders on bus 0 when the controller is the AT-MXI card. The && chain
    // stops at the first failed write; a failure is reported, but the extender is still entered.
    if (busno == 0 && self.man_id == kAtMxiId && self.model == kAtMxiId)
        control_ok = control_ok && bus_write16(reg_of(la, kRegMxiStatus), 0x20) &&
                     bus_write16(reg_of(la, kRegMxiControl2), 0x7F00);
    if (!control_ok) rm_error("rsrcm: Can't configure MXI Control reg: bus: #%d\n", busno);
    if (!r.opt.test_mode) interface_command(kCmdExtenderFound, 0, 1, nullptr);
    d.kind = r.extender_kind;
    d.ext_kind = static_cast<int16_t>(r.extender_kind);
    d.ext_la = static_cast<int16_t>(la);
    // The bus behind an extender is numbered by the extender's logical address. probe enters that
    // bus's slot 0 device only after this reset; the other way round it would be lost.
    r.buses[la] = Bus{};
    r.buses[la].exists = true;
}

// Message-based: protocol register, servant area of a commander, Read
// Protocol.  False: the device failed.
bool probe_message(dev &d) {
    const int la = d.la;
    d.kind = kKindMessage;
    uint16_t protocol = 0;
    if (!bus_read16(reg_of(la, kRegProtocol), &protocol)) {
        rm_error("rsrcm: buserror on protocol_reg , laddr: %d\n", la);
        return false;
    }
    d.protocol = protocol;
    bool ok = true;
    // Bit 15 clear marks a commander, which is asked for its servant area. If that fails the
    // device fails, but Read Protocol is still tried, so the record gets its x_protocol.
    if (!(protocol & 0x8000)) {
        rm_verbose("Getting Servant Area size.\n");
        uint16_t area = 0;
        if (ws_send(la, kWsReadServantArea, &area)) {
            d.servant_area = area & 0xFF;
            rm_verbose("Servant Area for device #%d is %d\n", la, d.servant_area);
        } else {
            rm_error("rsrcm: Read Servant Area failed: laddr: %d\n", la);
            ok = false;
        }
    }
    uint16_t xp = 0;
    if (ws_send(la, kWsReadProtocol, &xp)) {
        d.x_protocol = xp;
    } else {
        // Not a failure: the separate kind makes set_modid send without expecting an answer. 0x3FF
        // has bit 15 clear, so has_response in the configuration step is false for this device as
        // well.
        d.x_protocol = 0x3FF;
        d.kind = kKindMsgNoReadProtocol;
        rm_verbose("Read Protocol cmd not supported: 1.2 device.\n");
    }
    rm_verbose("Device #%d protocol = 0x%x, x_protocol = 0x%x\n", la, d.protocol, d.x_protocol);
    return ok;
}

}  // namespace

// False only when the subclass register of an extended device cannot be read; nothing is then
// entered and the address stays unowned. A device that fails another check is entered with
// kStatusFailed and the result is true.
bool probe(Run &r, int busno, int la, uint16_t id) {
    dev d;
    dev_empty(d, la);
    d.bus = static_cast<int16_t>(busno);
    d.bus_kind = static_cast<int16_t>(r.extender_kind);
    d.slot = -1;
    bool ok = true;
    switch (id & 0xC000) {
    case kClassMessage:
        rm_verbose("rsrcm: scanning: found MSG BASED laddr: %d, bus: %d\n", la, busno);
        ok = probe_message(d);
        break;
    case kClassRegister:
        rm_verbose("rsrcm: scanning: found REG BASED laddr: %d, bus: %d\n", la, busno);
        d.kind = kKindRegister;
        break;
    case kClassMemory:
        rm_verbose("rsrcm: scanning: found MEM DEVICE laddr: %d, bus: %d\n", la, busno);
        d.kind = kKindMemory;
        break;
    default: {
        uint16_t sub = 0;
        if (!bus_read16(reg_of(la, kRegSubclass), &sub)) {
            rm_error("rsrcm: buserror on subclass register, laddr: %d\n", la);
            return false;
        }
        rm_verbose("laddr: %d, subclass_reg: 0x%x\n", la, sub);
        d.man_id = id & 0xFFF;
        if (sub == kSubclassMxi || sub == kSubclassMxiAlt) {
            rm_verbose("rsrcm: scanning: found XTNDR laddr: %d, bus: %d\n", la, busno);
            prepare_extender(r, busno, d);
        } else {
            rm_verbose("rsrcm: scanning:found EXT DEV laddr: %d, bus: %d\n", la, busno);
            d.kind = kKindExtended;
        }
        break;
    }
    }
    r.owner[la] = busno;
    uint16_t status = 0, type = 0;
    if (!bus_read16(reg_of(la, kRegStatus), &status)) {
        rm_error("rsrcm: buserror on status register, laddr: %d\n", la);
        ok = false;
    }
    if (!bus_read16(reg_of(la, kRegDeviceType), &type)) {
        rm_error("rsrcm: buserror on dev_type , laddr: %d\n", la);
        ok = false;
    }
    ok = ok && (status & kStatusPassedBit);
    d.status = ok ? kStatusPassed : kStatusFailed;
    if (ok)
        rm_verbose("Logical addr %d exists and passed its self test.\n", la);
    else
        rm_verbose("Logical addr %d exists and failed.\n", la);
    d.man_id = id & 0xFFF;
    d.devclass = id & 0xC000;
    d.memtype = id & 0x3000;
    // The model code is bits 0-11 also without memory (bits 12-15 are then
    // unused): the name files and the link driver look it up so.
    d.model = static_cast<uint16_t>(type & 0xFFF);
    d.mem_m = type >> 12 & 0xF;
    if (d.memtype == kMemNone) {
        d.reqmem = 0;
    } else {
        // m = 3 gives 2^20 bytes, 1 MB, in A24 and 256 times that, 256 MB, in A32. The largest, m
        // = 0 in A32, is 2^31 and still fits 32 bits.
        d.reqmem = 1u << (23 - d.mem_m);
        if (d.memtype == kMemA32) d.reqmem *= 256;
    }
    Bus &b = r.buses[busno];
    // A model code below 256 marks a slot 0 device. Extenders are left to the next test, where the
    // code counts for the bus behind them. With several on one bus the last found takes over.
    if (d.model < 256 && !is_extender(d) && !mxi_system(r)) {
        if (b.slot0 >= 0) rm_verbose("rsrcm: found another slot0 on bus %d.\n", busno);
        rm_verbose("rsrcm:found slot0 device on bus, laddr %d, bus %d\n", la, busno);
        b.slot0 = la;
        d.slot = 0;
    }
    if (d.kind == kKindExtenderVxi && d.model < 256) {
        rm_verbose("rsrcm:found slot0 device on link bus, laddr %d, bus %d\n", la, la);
        r.buses[la].slot0 = la;
        d.ext_slot = 0;
    }
    r.devices.d[la] = d;
    r.devices.used[la] = true;
    b.devices.push_back(la);
    dump_device(d);
    return true;
}

namespace {

// The smallest aligned power-of-two block holding lo and hi, at least two
// addresses: the window register's size field says 2 to 256.
void fit_window(Bus &b, int lo, int hi) {
    // Both addresses are shifted right until they agree. 33 and 38 agree at exp 3 (4 and 4): size
    // 8, base 32. Neighbours across a boundary need more: 7 and 8 agree only at exp 4, so size 16,
    // base 0.
    int exp = 1;
    while (exp < 8 && (lo >> exp) != (hi >> exp)) ++exp;
    b.win_exp = exp;
    b.win_size = 1 << exp;
    b.win_base = lo & ~(b.win_size - 1);
}

bool window_free(const Run &r, int busno, int base, int size) {
    for (int a = base; a < base + size && a < kAddresses; ++a)
        if (r.owner[a] != -1 && r.owner[a] != busno) return false;
    return true;
}

// The all-addresses window: only for an extender on bus 0 when bus 0 has
// no other device above address 1 and no other extender's window past 1.
bool all_addresses_possible(const Run &r, int busno) {
    const dev &ext = r.devices.d[busno];
    if (ext.bus != 0) return false;
    for (int la : r.buses[0].devices) {
        if (la == busno) continue;
        if (la > 1) return false;
        const dev &o = r.devices.d[la];
        if (is_extender(o) && r.buses[la].win_base + r.buses[la].win_size - 1 > 1) return false;
    }
    return true;
}

void write_la_window(Run &r, int busno, uint16_t value) {
    dev &ext = r.devices.d[busno];
    // Recorded even when the write fails; disable_window builds its value from this field. A
    // failed write marks the run failed without stopping it.
    ext.la_window = as16(value);
    rm_verbose("    laddr window set to: 0x%x, bus: %d\n", value, busno);
    if (!bus_write16(reg_of(busno, kRegResponse), value)) {
        rm_error("rsrcm: Can't configure laddr window reg: bus: #%d\n", busno);
        r.failed = true;
    }
}

void disable_window(Run &r, int busno) {
    Bus &b = r.buses[busno];
    b.win_disabled = true;
    // Clears the enable bit in the value last recorded and keeps the rest: 0x7800, all addresses
    // on plain VXI, becomes 0x3800.
    const uint16_t value = static_cast<uint16_t>(r.devices.d[busno].la_window) & ~kWindowEnable;
    write_la_window(r, busno, value);
}

// Step 4: the window of the devices found (an empty bus: two addresses
// above its extender's).
void fit_la_window(Bus &b, int busno) {
    // The early return keeps minmax_element from an empty list, whose end iterators must not be
    // read. The base is rounded up to even: bus 5 gets 6-7.
    if (b.devices.empty()) {
        const int base = (busno + 1) & ~1;
        fit_window(b, base, base + 1);
        return;
    }
    const auto [lo, hi] = std::minmax_element(b.devices.begin(), b.devices.end());
    fit_window(b, *lo, *hi);
}

// Step 6 for a bus behind an extender: the window of the devices, dynamic
// ones too.
void place_la_window(Run &r, int busno) {
    // Tries the tight window, then all 256 addresses. When neither is possible the whole bus is
    // given up: its devices are marked failed, so table_passed hides them from later steps, and
    // the window is closed.
    Bus &b = r.buses[busno];
    fit_la_window(b, busno);
    if (b.devices.empty()) {
        rm_verbose("rsrcm: Disabling laddr window of empty bus# %d\n", busno);
        disable_window(r, busno);
        return;
    }
    if (window_free(r, busno, b.win_base, b.win_size)) {
        write_la_window(r, busno, la_window_value(r, b.win_base, b.win_exp) | kWindowEnable);
        return;
    }
    if (all_addresses_possible(r, busno)) {
        b.win_base = 0;
        b.win_size = 256;
        b.win_exp = 8;
        write_la_window(r, busno, la_window_value(r, 0, 8) | kWindowEnable);
        return;
    }
    rm_error("rsrcm: Can't configure laddr window! bus# %d\n", busno);
    r.failed = true;
    for (int la : b.devices) r.devices.d[la].status = kStatusFailed;
    disable_window(r, busno);
}

// Status bit 14 clear: the MODID line of the device at la is asserted.
// 1 selected, 0 not, -1 bus error.
int selected(int la) {
    uint16_t status = 0;
    if (!bus_read16(reg_of(la, kRegStatus), &status)) return -1;
    return status & kStatusModidClear ? 0 : 1;
}

// The slot of la on bus busno (13 on a bus error, -1 none).
int16_t find_slot(Run &r, int busno, int la) {
    // Asserts MODID for one slot after another and stops at the first where the device sees its
    // line. A bus error ends the search at once.
    for (int s = 0; s < kSlots; ++s) {
        set_modid(r, busno, s);
        const int sel = selected(la);
        if (sel < 0) {
            rm_error("rsrcm: Buserror on status reg., Device #%d\n", la);
            return kSlots;
        }
        if (sel) {
            rm_verbose("    Device #%d exists at slot %d, bus: %d\n", la, s, busno);
            return static_cast<int16_t>(s);
        }
    }
    return -1;
}

void find_slots(Run &r, int busno) {
    rm_verbose("    Find slot number of each device. Bus: %d\n", busno);
    for (int la : r.buses[busno].devices) {
        dev &d = r.devices.d[la];
        if (mxi_system(r)) {
            d.slot = -2;
            d.ext_slot = -2;
            continue;
        }
        if (d.slot != 0) d.slot = find_slot(r, busno, la);
        // An extender sits on two buses. Its second slot is found by driving MODID on the bus
        // behind it, numbered la, while reading the same status register.
        if (d.kind == kKindExtenderVxi && d.ext_slot != 0) d.ext_slot = find_slot(r, la, la);
    }
    // Slot 13 leaves no line asserted, as 1 << 13 falls outside both word masks in set_modid. The
    // buses behind extenders were driven too, so they are cleared as well.
    set_modid(r, busno, kSlots);
    for (int la : r.buses[busno].devices)
        if (r.devices.d[la].kind == kKindExtenderVxi) set_modid(r, la, kSlots);
}

void configure_bus(Run &r, int busno) {
    Bus &b = r.buses[busno];
    b.exists = true;
    // Opens the extender's window to all 256 addresses so that the scan reaches the bus behind it.
    // The windows of the buses further out are still open, as each is narrowed only after its
    // inner buses are done.
    if (busno != 0) write_la_window(r, busno, la_window_value(r, 0, 8));
    // 2. The scan.
    for (int la = 0; la < kAddresses; ++la) {
        // Owned addresses are skipped: devices of buses scanned earlier can still answer and would
        // be entered twice.
        if (la == busno || r.owner[la] != -1) continue;
        uint16_t id = 0;
        if (!bus_read16(reg_of(la, kRegId), &id)) continue;
        check_pending();
        if (r.opt.test_mode) rm_verbose("laddr: %d, idreg: 0x%x\n", la, id);
        probe(r, busno, la, id);
    }
    // 3. The buses behind this one's extenders.
    const std::vector<int> here = b.devices;
    for (int la : here) {
        if (la == busno || !is_extender(r.devices.d[la]) || r.devices.d[la].bus != busno) continue;
        // Depth first: the bus behind la gets its scan, window and slots completely before the
        // next extender's window is opened.
        configure_bus(r, la);
        const Bus &sub = r.buses[la];
        if (sub.win_disabled) continue;
        for (int a = sub.win_base; a < sub.win_base + sub.win_size - 1 && a < kAddresses; ++a) r.owner[a] = busno;
    }
    // 4, 5: dynamic configuration, unless a device answers at 255 already.
    fit_la_window(b, busno);
    // Needs the window fitted just above. place_la_window fits it again afterwards, since devices
    // may have been added.
    if (!r.opt.test_mode && !r.devices.used[255] && r.extender_kind == kKindExtenderVxi)
        dynamic_configuration(r, busno);
    // 6.
    if (busno != 0) place_la_window(r, busno);
    // 7.
    find_slots(r, busno);
}

}  // namespace

void set_modid(Run &r, int busno, int s) {
    const int z = r.buses[busno].slot0;
    if (z < 0) return;
    if (r.opt.test_mode) {
        r.test_modid_slot = s;
        r.test_modid_bus = busno;
    }
    const dev &d = r.devices.d[z];
    // One bit per slot, split over two words: slots 0-6 low, 7-12 high. Slot 3 gives 0x08 and 0,
    // slot 9 gives 0 and 0x04. Both words are sent each time, so the half without the slot clears
    // a line asserted before.
    const uint16_t low = static_cast<uint16_t>(kWsSetModidLow | ((1u << s) & 0x7F));
    const uint16_t high = static_cast<uint16_t>(kWsSetModidHigh | (s >= 7 ? (1u << (s - 7)) & 0x3F : 0));
    switch (d.kind) {
    case kKindMsgNoReadProtocol:
        ws_send(z, low, nullptr);
        ws_send(z, high, nullptr);
        break;
    case kKindMessage:
        for (uint16_t w : {low, high})
            if (!ws_expect(z, w, kWsOk)) rm_error("rsrcm: Set Modid failed,laddr: #%d\n", z);
        break;
    case kKindRegister:
    case kKindExtenderVxi:
    case kKindExtenderMxi: {
        // Here one register holds all the slots. Slot 13 leaves just 0x2000, which is bit 13
        // itself, so none of bits 0-12 is set.
        const uint16_t value = static_cast<uint16_t>((1u << s) | 0x2000);
        int tries = 0;
        while (!bus_write16(reg_of(z, kRegProtocol), value))
            if (++tries >= kModidRetries) {
                rm_error("rsrcm: ERROR: buserror on slot0 access\n");
                rm_error("my_slot0->myladdr: %d\n", z);
                rm_error("myladdr: %d, slot: %d\n", busno, s);
                break;
            }
        break;
    }
    case kKindSelfVxi: {
        uint16_t answer = 0;
        ws_send(0, low, &answer);
        ws_send(0, high, &answer);
        break;
    }
    default: rm_error("rsrcm: ERROR: setmodid: slot0 device_type: %d\n", d.kind); break;
    }
}

// The controller must be identified first: its slot and the extender kind are read from the run.
// Address 0 is claimed and entered here, so the scan of bus 0 passes over it.
void discover(Run &r) {
    std::fill(std::begin(r.owner), std::end(r.owner), -1);
    for (Bus &b : r.buses) b = Bus{};
    r.owner[0] = 0;
    r.buses[0].devices.push_back(0);
    if (r.devices.d[0].slot == 0) r.buses[0].slot0 = 0;
    configure_bus(r, 0);
}

}  // namespace rmgr

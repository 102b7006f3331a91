// The controller itself: logical address 0, bus 0, from TOVL's bus status
// requests, or in test mode from record 0 of the stored configuration.
#include <cstring>

#include "rm_bus.h"
#include "rm_discover.h"
#include "rm_output.h"
#include "rm_record.h"
#include "rm_steps.h"

namespace rmgr {
namespace {

// ivxibusstatus requests.
enum : int32_t {
    kStatusServantArea = 2,
    kStatusManId = 5,
    kStatusModel = 6,
    kStatusProtocol = 7,
    kStatusXProtocol = 8,
    kStatusShmSize = 9,
    kStatusShmSpace = 10,
    kStatusVxiMxi = 12,
};

constexpr uint16_t kAtMxiId = 4086;     // manufacturer and model of the NI AT-MXI card
constexpr uint16_t kModel2301 = 2301;   // the link unit's controller: VXI-MXI in test mode

// A status request with the run's error handler out of the way, so that
// its own failure line is the one given.
int32_t bus_status(Run &r, int32_t request, const char *what) {
    int32_t value = 0;
    tovl_errhandler was = nullptr;
    igeterrhandler(&was);
    iseterrhandler(nullptr);
    const int err = ivxibusstatus(r.id, request, &value);
    iseterrhandler(was);
    if (err) {
        rm_error("rsrcm: Error on %s status call, laddr: %d\n", what, 0);
        rm_error("tovl error = %d\n", igeterrno());
        fatal_end();
    }
    return value;
}

// mem_m of a memory size by its space's device rule: A24 2^(23 - m)
// bytes, A32 2^(23 - m) x 256 bytes; 0 without memory.
uint32_t mem_m_of(uint32_t reqmem, bool a32) {
    uint32_t units = a32 ? reqmem / 256 : reqmem, log2 = 0;
    if (!units) return 0;
    while (units >>= 1) ++log2;
    return log2 > 23 ? 0 : 23 - log2;
}

void set_memory(dev &d, int32_t space, int32_t size) {
    const uint32_t units = static_cast<uint32_t>(size);
    if (space == 24) {
        d.memtype = kMemA24;
        d.reqmem = units * 256;
    } else if (space == 32) {
        d.memtype = kMemA32;
        d.reqmem = units * 65536;
    } else {
        d.memtype = kMemNone;
        d.reqmem = 0;
    }
    d.mem_m = d.reqmem ? mem_m_of(d.reqmem, space == 32) : 0;
}


}  // namespace

void dump_device(const dev &d) {
    rm_verbose("cur_dev_ptr->dev.man_id: 0x%x\n", d.man_id);
    rm_verbose("cur_dev_ptr->dev.model 0x%x\n", d.model);
    rm_verbose("cur_dev_ptr->dev.devclass 0x%x\n", d.devclass);
    rm_verbose("cur_dev_ptr->dev.memtype 0x%x\n", d.memtype);
    rm_verbose("cur_dev_ptr->dev.mem_m  0x%x\n", d.mem_m);
    rm_verbose("cur_dev_ptr->dev.reqmem 0x%x\n", d.reqmem);
    rm_verbose("cur_dev_ptr->dev.protocol 0x%x\n", d.protocol);
    rm_verbose("cur_dev_ptr->dev.servant_area 0x%x\n", d.servant_area);
}

void identify_controller(Run &r) {
    dev &d = r.devices.d[0];
    dev_empty(d, 0);
    d.devclass = kClassMessage;
    d.status = kStatusPassed;
    d.bus = 0;
    bool vxi_mxi = false;
    if (r.opt.test_mode) {
        dev stored;
        record_unpack(r.stored.data(), 0, stored);
        d.man_id = stored.man_id;
        d.model = stored.model;
        d.memtype = stored.memtype;
        d.reqmem = stored.reqmem;
        d.mem_m = stored.mem_m;
        d.protocol = stored.protocol;
        d.x_protocol = stored.x_protocol;
        d.servant_area = stored.servant_area;
        vxi_mxi = stored.model == kModel2301;
    } else {
        d.man_id = static_cast<uint16_t>(bus_status(r, kStatusManId, "MAN_ID"));
        d.model = static_cast<uint16_t>(bus_status(r, kStatusModel, "MODEL_ID"));
        const int32_t space = bus_status(r, kStatusShmSpace, "SHM_ADDR_SPACE");
        const int32_t size = bus_status(r, kStatusShmSize, "SHM_SIZE");
        set_memory(d, space, size);
        d.protocol = static_cast<uint16_t>(bus_status(r, kStatusProtocol, "PROTOCOL"));
        d.x_protocol = static_cast<uint16_t>(bus_status(r, kStatusXProtocol, "XPROTOCOL"));
        d.servant_area = static_cast<uint16_t>(bus_status(r, kStatusServantArea, "SERVANT_AREA"));
        vxi_mxi = bus_status(r, kStatusVxiMxi, "VXI_BUS_VXIMXI") == 1;
    }
    // An ID register that answers at the controller's own address: bus
    // errors are not detected.
    uint16_t id = 0;
    if (d.man_id == kAtMxiId && d.model == kAtMxiId && bus_read16(reg_of(0, kRegId), &id)) {
        rm_error("rsrcm: NI AT-MXI card buserrors aren't working.\n");
        rm_error("   Please try rebooting.\n");
        fatal_end();
    }
    if (vxi_mxi) {
        d.kind = kKindSelfMxi;
        d.slot = -2;
        d.ext_slot = -2;
    } else {
        d.kind = kKindSelfVxi;
        uint16_t type = 0;
        if (!bus_read16(reg_of(0, kRegDeviceType), &type)) {
            rm_error("rsrcm: buserror on dev_type, laddr: %d\n", 0);
        } else {
            d.model = static_cast<uint16_t>(type & 0xFFF);
            if (d.model < 256) {
                d.slot = 0;
                rm_verbose("rsrcm: found slot0 device on TOP bus, laddr %d\n", 0);
            }
        }
    }
    r.extender_kind = vxi_mxi ? kKindExtenderMxi : kKindExtenderVxi;
    d.bus_kind = static_cast<int16_t>(r.extender_kind);
    r.devices.used[0] = true;
    rm_verbose("rsrcm: running on laddr: 0, bus: 0\n");
    rm_verbose("Logical addr 0 exists and passed its self test.\n");
    dump_device(d);
}

}  // namespace rmgr

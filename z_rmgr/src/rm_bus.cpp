/*
 * Carries the run's register accesses and interface commands to TOVL, or imitates the registers in
 * test mode. There, reads are answered from the stored device records through stored_register, and
 * writes succeed without touching anything. Outside test mode each access goes through
 * without_handler, so a failure comes back as false to the caller instead of reaching the run's
 * error handler.
 */
#include "rm_bus.h"

#include "rm_dev.h"
#include "rm_record.h"
#include "rm_run.h"

namespace rmgr {
namespace {

// Runs a TOVL access with the run's error handler out of the way.
template <class F>
bool without_handler(F access) {
    // The handler in force is saved and put back after the access, whatever its result, so the
    // rest of the run keeps its own error handling.
    tovl_errhandler was = nullptr;
    igeterrhandler(&was);
    iseterrhandler(nullptr);
    const bool ok = access() == 0;
    iseterrhandler(was);
    return ok;
}

}  // namespace

bool stored_register(const uint8_t *record, int offset, uint16_t *value) {
    dev d;
    // The address passed is 0 because no register value below depends on it.
    record_unpack(record, 0, d);
    // An empty record means no device at that address, so the read fails as a whole.
    if (d.status == kStatusNone) return false;
    const bool extender = d.ext_kind == kKindExtenderVxi || d.ext_kind == kKindExtenderMxi;
    switch (offset) {
    // Manufacturer 0x123 with memory type 0x1000 and class 0xC000 reads 0xD123.
    case kRegId: *value = static_cast<uint16_t>((d.man_id & 0xFFF) | (d.memtype & 0x3000) | (d.devclass & 0xC000)); break;
    // Without memory the model uses all 16 bits; otherwise the top four hold mem_m, so model 0x123
    // with mem_m 7 reads 0x7123.
    case kRegDeviceType:
        *value = d.memtype == kMemNone ? d.model : static_cast<uint16_t>((d.model & 0xFFF) | (d.mem_m & 0xF) << 12);
        break;
    // Bit 2 passed; bit 14 set: the device's MODID line is not asserted.
    case kRegStatus: *value = static_cast<uint16_t>(0x4008 | (d.status == kStatusPassed ? 4 : 0)); break;
    case kRegOffset: *value = d.offset_value; break;
    case kRegProtocol: *value = d.protocol; break;
    // From here on the registers exist only for extenders; other devices read 0xFFFF.
    case kRegResponse: *value = extender ? static_cast<uint16_t>(d.la_window) : 0xFFFF; break;
    case kRegA24Window: *value = extender ? static_cast<uint16_t>(d.a24_window) : 0xFFFF; break;
    case kRegA32Window: *value = extender ? static_cast<uint16_t>(d.a32_window) : 0xFFFF; break;
    case kRegIntConfig: *value = extender ? static_cast<uint16_t>(d.int_cnfg_reg) : 0xFFFF; break;
    case kRegTtlConfig: *value = extender ? static_cast<uint16_t>(d.ttltrg_cnfg_reg) : 0xFFFF; break;
    case kRegSubclass: *value = extender ? 0xFFFC : 0xFFFF; break;
    case kRegMxiStatus: *value = extender ? 0x0400 : 0xFFFF; break;  // interlocked
    default: *value = 0xFFFF; break;
    }
    return true;
}

bool bus_read16(uint32_t offset, uint16_t *value) {
    Run &r = run();
    if (r.opt.test_mode) {
        // Also fails until a complete device table has been loaded, which keeps the record pointer
        // below inside the buffer.
        if (offset < kA16Registers || offset > 0xFFFF || r.stored.size() < kDeviceBytes) return false;
        const uint32_t at = offset - kA16Registers;
        // 64 register bytes map to one record: at 324 selects record 5, register offset 4.
        const uint8_t *record = r.stored.data() + (at / 64) * kRecordSize;
        if (!stored_register(record, static_cast<int>(at % 64), value)) return false;
        if (at % 64 == kRegStatus) {
            dev d;
            record_unpack(record, static_cast<int>(at / 64), d);
            // Clears bit 14 for devices in the slot and bus chosen as the test's MODID, so a
            // passed one reads 0x000C instead of 0x400C.
            if (d.slot == r.test_modid_slot && d.bus == r.test_modid_bus) *value &= 0xBFFF;
        }
        return true;
    }
    return without_handler([&] { return ifetchx16(r.id, r.a16, offset, value); });
}

bool bus_write16(uint32_t offset, uint16_t value) {
    Run &r = run();
    if (r.opt.test_mode) return true;
    return without_handler([&] { return istorex16(r.id, r.a16, offset, value); });
}

bool bus_write8(uint32_t offset, uint8_t value) {
    Run &r = run();
    if (r.opt.test_mode) return true;
    return without_handler([&] { return istorex8(r.id, r.a16, offset, value); });
}

bool interface_command(int32_t code, int32_t length, int32_t width, void *data) {
    Run &r = run();
    const bool ok = without_handler([&] { return icmd(r.id, code, length, width, data); });
    // Runs after the error handler is back in place, and also when the command failed.
    check_pending();
    return ok;
}

}  // namespace rmgr

// The MXI extender: an extended-class module (subclass 0x7FF6) whose
// logical-address window passes configuration-register accesses to the
// bus behind it, with its A24/A32 windows, interrupt and TTL trigger
// configuration registers, MXI control and status and the interlock.
//
// Registers (offsets): 0x08 protocol (a model below 256 makes it slot 0 of
// its own bus: writes drive that bus's MODID lines), 0x0A logical-address
// window (0x1800 at reset: closed), 0x0E A24 window, 0x10 A32 window, 0x12
// interrupt configuration, 0x14 TTL trigger configuration, 0x18 MXI
// control, 0x1E subclass, 0x20 MXI status (bit 10 interlocked; its low
// byte 0x21 the interlock byte: writing 1 interlocks the card), 0x24 MXI
// second control.  The memory windows are kept, not decoded: memory
// behind the extender answers wherever its offset register puts it.
#include "vxi_builtin.h"

namespace kdsim {
namespace {

constexpr uint16_t kSubclassMxi = 0x7FF6;
constexpr uint16_t kWindowAtReset = 0x1800, kWindowEnable = 0x4000;
constexpr uint16_t kInterlocked = 0x0400;

class MxiExtender : public VxiModule {
public:
    explicit MxiExtender(const VxiModuleConfig &c) : VxiModule(c) { MxiExtender::reset(); }

    void reset() override {
        VxiModule::reset();
        protocol_ = 0xFFFF;
        la_window_ = kWindowAtReset;
        a24_window_ = a32_window_ = int_config_ = ttl_config_ = control_mxi_ = control2_ = 0;
        mxi_status_ = config_.interlocked ? kInterlocked : 0;
    }

    // Enabled, base (bits 0-7, aligned), size 2^(8 - bits 8-10).
    bool window_holds(int la) const override {
        if (!(la_window_ & kWindowEnable)) return false;
        const int size = 1 << (8 - (la_window_ >> 8 & 7));
        const int base = la_window_ & 0xFF & ~(size - 1);
        return la >= base && la < base + size;
    }

    bool read_reg(uint32_t offset, uint16_t &value) override {
        if (uint16_t *r = reg(offset)) {
            value = *r;
            return true;
        }
        if (offset == 0x1E) {
            value = kSubclassMxi;
            return true;
        }
        return VxiModule::read_reg(offset, value);
    }

    bool write_reg(uint32_t offset, uint16_t value) override {
        if (offset == 0x20) {
            // The high byte is status; the interlock byte is the low one.
            if ((value & 0xFF) == 1) mxi_status_ |= kInterlocked;
            return true;
        }
        if (uint16_t *r = reg(offset)) {
            *r = value;
            if (offset == 0x08 && (config_.model & 0xFFF) < 256 && bus_)
                bus_->set_modid_locked(config_.la, value & 0x2000 ? value & 0x1FFF : 0);
            return true;
        }
        if (offset == 0x1E) return true;
        return VxiModule::write_reg(offset, value);
    }

private:
    uint16_t *reg(uint32_t offset) {
        switch (offset) {
        case 0x08: return &protocol_;
        case 0x0A: return &la_window_;
        case 0x0E: return &a24_window_;
        case 0x10: return &a32_window_;
        case 0x12: return &int_config_;
        case 0x14: return &ttl_config_;
        case 0x18: return &control_mxi_;
        case 0x20: return &mxi_status_;
        case 0x24: return &control2_;
        default: return nullptr;
        }
    }

    uint16_t protocol_ = 0xFFFF, la_window_ = kWindowAtReset, a24_window_ = 0, a32_window_ = 0, int_config_ = 0,
             ttl_config_ = 0, control_mxi_ = 0, mxi_status_ = 0, control2_ = 0;
};

}  // namespace

std::unique_ptr<VxiModule> make_mxi_extender(const VxiModuleConfig &config) {
    return std::make_unique<MxiExtender>(config);
}

}  // namespace kdsim

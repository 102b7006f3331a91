// GPIB-VXIn::MEMACC: the memory-access resource of a GPIB-VXI interface.
// Its sessions reach VXI registers and memory through the command-module
// library: single accesses, block moves and windows of module addresses.
#pragma once

#include "gpib_vxi_module.h"
#include "tovl_rsrc.h"
#include "tovl_session.h"
#include "vxi_device.h"

class MemaccGpibVxi : public TovlRsrc {
  public:
    MemaccGpibVxi(const char *name, RsrcMgr *mgr) : TovlRsrc(name, mgr) {}

    // The module, its library (18 entries), the module's own logical
    // address (the lowest the library lists) and record, whose memory is
    // the whole A24 space (base 0, size 0x1000000).
    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // "#Instr (GPIB-VXI)", the TOVL resource lines and the command
    // module's.
    void dump(DumpDev *out) override;

    GpibVxiModule &getModule() { return module; }
    const VxiDevRecord &getDevRecord() const { return dev; }

  private:
    GpibVxiModule module;
    VxiDevRecord dev;
    ViInt16 la = 0;
};

class MemaccGpibVxiSession : public TovlSession {
  public:
    explicit MemaccGpibVxiSession(MemaccGpibVxi *resource) : TovlSession(resource) {}
    // Unmaps a window.
    ~MemaccGpibVxiSession() override;

    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    // The TOVL session lines, the window, the FDC defaults and the
    // increments.
    void dump(DumpDev *out) override;

    // In A16 an offset above 0x10000 - width fails with VI_ERROR_INV_OFFSET;
    // the library's status is returned.
    ViStatus in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) override;
    ViStatus in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value) override;
    ViStatus in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value) override;
    ViStatus in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value) override;
    ViStatus out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) override;
    ViStatus out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) override;
    ViStatus out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value) override;
    ViStatus out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) override;
    ViStatus move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                  ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) override;
    ViStatus moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                       ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViJobId *jobId) override;
    ViStatus moveIn8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf) override;
    ViStatus moveIn16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf) override;
    ViStatus moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf) override;
    ViStatus moveOut8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf) override;
    ViStatus moveOut16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf) override;
    ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf) override;
    // The address is the module address of the window's start; the window
    // holds the lock-abiding bracket until unmapAddress.
    ViStatus mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access, ViAddr suggested,
                        ViAddr *address) override;
    ViStatus unmapAddress() override;
    // The library reports nothing: always VI_SUCCESS.
    ViStatus peek8(ViAddr address, ViUInt8 *value) override;
    ViStatus peek16(ViAddr address, ViUInt16 *value) override;
    ViStatus peek32(ViAddr address, ViUInt32 *value) override;
    ViStatus poke8(ViAddr address, ViUInt8 value) override;
    ViStatus poke16(ViAddr address, ViUInt16 value) override;
    ViStatus poke32(ViAddr address, ViUInt32 value) override;
    ViStatus memAlloc(ViBusSize size, ViBusAddress *offset) override;
    ViStatus memFree(ViBusAddress offset) override;

    // count items between the bus and local memory (either way).
    ViStatus moveCore(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViInt32 srcInc,
                      ViUInt16 dstSpace, ViBusAddress dstOffset, ViUInt16 dstWidth, ViInt32 dstInc, ViBusSize count);

  private:
    GpibVxiModule &module() const { return static_cast<MemaccGpibVxi *>(resource)->getModule(); }
    const VxiDevRecord &dev() const { return static_cast<MemaccGpibVxi *>(resource)->getDevRecord(); }
    ViStatus single(ViUInt16 space, ViBusAddress offset, ViUInt16 width, bool write, ViUInt32 *value,
                    const char *what);

    bool mapped = false;
    ViUInt16 mapSpace = VI_A16_SPACE;
    ViBusAddress winBase = 0;
    ViBusSize winSize = 0;
    ViUInt32 mappedAddress = 0;
    ViInt32 srcIncrement = 1;
    ViInt32 destIncrement = 1;
};

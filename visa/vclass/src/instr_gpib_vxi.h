// VXI devices behind a GPIB-VXI command module as INSTR resources
// (GPIB-VXIn::la::INSTR, GPIB-VXIn::module primary::la::INSTR): messages
// through TOVL at the module's GPIB address and the device's secondary
// address, registers and memory through a GPIB-VXI MEMACC session, VXI
// triggers and shared memory through the command-module library.
#pragma once

#include "gpib_vxi_module.h"
#include "instr_mem_session.h"
#include "vxi_device.h"

class InstrGpibVxi : public Instr {
  public:
    InstrGpibVxi(const char *name, RsrcMgr *mgr) : Instr(name, mgr) {}

    // The module (configured or named primary address), its library and
    // the device's record; the TOVL name from the device's secondary
    // address (none without one).
    ViStatus initObject() override;
    // Every attribute of the device and the module is read-only.
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // "#Instr (GPIB-VXI)", the INSTR lines and the command module's.
    void dump(DumpDev *out) override;

    const VxiDevRecord &getDevRecord() const { return dev; }
    int getIntfNum() const { return intfNum; }
    GpibVxiModule &getModule() { return module; }

  private:
    GpibVxiModule module;
    VxiDevRecord dev;
    ViInt16 la = 0;
    int intfNum = 0;
};

class InstrGpibVxiSession : public InstrMemSession {
  public:
    explicit InstrGpibVxiSession(InstrGpibVxi *resource);

    // VI_ATTR_GPIB_READDR_EN (true), VI_ATTR_GPIB_UNADDR_EN (false) and the
    // window are read-only, and so are the MEMACC resource's
    // VI_KDATTR_INTF_CAPS, VI_KDATTR_MAP_WINDOWS and VI_KDATTR_HW_TYPE.
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    // The INSTR session lines, the FDC channel, the MEMACC session and the
    // window.
    void dump(DumpDev *out) override;
    // VI_TRIG_SW through TOVL; the VXI lines through the library.
    ViStatus assertTrigger(ViUInt16 protocol) override;
    ViStatus memAlloc(ViBusSize size, ViBusAddress *offset) override;
    ViStatus memFree(ViBusAddress offset) override;

  private:
    GpibVxiModule &module() const { return static_cast<InstrGpibVxi *>(resource)->getModule(); }
};

// VXI devices as INSTR resources (VXIn::la::INSTR): message-based I/O
// through TOVL for the interface's immediate servants, registers and
// memory through a MEMACC session of the interface, VXI triggers and
// signals as events.
#pragma once

#include "instr_mem_session.h"
#include "kdvisa/oslayer.h"
#include "vxi_device.h"

class InstrVxi : public Instr {
  public:
    InstrVxi(const char *name, RsrcMgr *mgr) : Instr(name, mgr) {}

    // The interface's servant list and the device's resource-manager
    // record through TOVL; an immediate servant gets the TOVL name
    // "<interface>,<la>", any other device only the interface instance
    // name (its sessions do register access only).
    ViStatus initObject() override;
    // The device attributes and VI_ATTR_INTF_TYPE (VI_INTF_VXI) are
    // read-only.
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // "#Instr (VXI)", the INSTR lines and the device record.
    void dump(DumpDev *out) override;

    const VxiDevRecord &getDevRecord() const { return dev; }
    ViInt16 getLa() const { return la; }
    // The number after the first non-digit characters of the name.
    int getIntfNum() const { return intfNum; }

    // The fields of TOVL's resource-manager record (TOVL_RMINFO_SIZE
    // bytes) for logical address la: widths 24 and 32 give A24 and A32
    // memory (base and size << 8 and << 16), others the 64 A16 registers.
    static void fromRmInfo(const unsigned char *record, ViInt16 la, VxiDevRecord *out);

  private:
    ViStatus readInterface(INST intf, const char *tovlIntf);

    ViInt16 la = 0;
    int intfNum = 0;
    VxiDevRecord dev;
};

// A session on a VXI INSTR resource.
class InstrVxiSession : public InstrMemSession {
  public:
    explicit InstrVxiSession(InstrVxi *resource);

    // Handler delivery is held around the open on controllers of types 2
    // to 5; the hardware type becomes the MEMACC resource's.
    ViStatus initObject() override;
    // The INSTR session lines, the hardware type, the FDC channel, the
    // MEMACC session and the VI_EVENT_VXI_SIGP record.
    void dump(DumpDev *out) override;
    // VI_TRIG_SW as InstrSession; other ids on the interface session:
    // default and sync ixtrig, on ivxitrigon, off ivxitrigoff.
    ViStatus assertTrigger(ViUInt16 protocol) override;

    ViStatus getIntrData(ViEventType eventType, TypeIntrData **out) override;
    // VI_EVENT_VXI_SIGP arms reason 16 on the device session;
    // VI_EVENT_TRIG reason 3 on the interface session with the trigger
    // id's mask (the latch cleared first on types 2 and 5).
    ViStatus enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) override;
    ViStatus disableEvent(ViEventType eventType, ViUInt16 mechanism) override;
    ViStatus discardEvents(ViEventType eventType, ViUInt16 mechanism) override;
    ViStatus noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) override;
    // Reason 3: on type 2 the latch is cleared and trigger interrupts
    // enabled again, then VI_EVENT_TRIG; reason 16: VI_EVENT_VXI_SIGP.
    ViStatus sessIntrHandler(INST id, int32_t reason, int32_t secondary) override;

    // icmd 0x40000003 {mask, 1000 ms} and 0x40000004 {mask} on the
    // interface session.
    ViStatus clearTrigLatch(ViInt32 mask);
    ViStatus setTrigIntr(ViInt32 mask);

    HardwareType getHwType() const { return hwType; }

  private:
    ViStatus armTrigger(ViInt32 mask);

    HardwareType hwType = HW_UNKNOWN;
    ViUInt16 sigArmed = 0;
    TypeIntrData sigpData;
};

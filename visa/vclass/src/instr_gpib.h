// GPIB instruments as INSTR resources (GPIBn::primary[::secondary]::INSTR).
#pragma once

#include "instr.h"

class InstrGpib : public Instr {
  public:
    InstrGpib(const char *name, RsrcMgr *mgr) : Instr(name, mgr) {}

    // The TOVL name is "<interface>,<primary>" or
    // "<interface>,<primary>,<secondary>".
    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // "#Instr (GPIB)" and the INSTR lines.
    void dump(DumpDev *dev) override;
};

// A GPIB device session: the message-based session with the device's
// addresses as attributes (re-addressing on, unaddressing off, both fixed)
// and trigger events, armed on the interface session.
class InstrGpibSession : public InstrSession {
  public:
    explicit InstrGpibSession(InstrGpib *resource) : InstrSession(resource) {}

    // The addresses and the two fixed flags are read-only.
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    // VI_ATTR_GPIB_PRIMARY_ADDR and VI_ATTR_GPIB_SECONDARY_ADDR (16 bit,
    // VI_NO_SEC_ADDR without one) from igetdevaddr; VI_ATTR_GPIB_READDR_EN
    // and VI_ATTR_GPIB_UNADDR_EN.
    ViStatus getAttribute(ViAttr attribute, void *value) override;

    // VI_EVENT_TRIG: the first enable arms interrupt reason 3 on the
    // interface session (with this session's interrupt handler there too,
    // so that a trigger the interface reports reaches this session); the
    // disable that leaves no mechanism disarms it.  VI_ALL_ENABLED_EVENTS
    // takes in the trigger when armed; other types as InstrSession.
    ViStatus enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) override;
    ViStatus disableEvent(ViEventType eventType, ViUInt16 mechanism) override;
    ViStatus discardEvents(ViEventType eventType, ViUInt16 mechanism) override;
    ViStatus noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) override;

  private:
    ViStatus armTrigger();
    ViStatus disarmTrigger();
};

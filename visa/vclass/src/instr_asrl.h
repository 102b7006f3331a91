// Serial ports as INSTR resources (ASRLn::INSTR).
#pragma once

#include "instr.h"

class InstrAsrl : public Instr {
  public:
    InstrAsrl(const char *name, RsrcMgr *mgr) : Instr(name, mgr) {}

    // The resource name is parsed without addresses; the TOVL name is the
    // interface's TOVL name.
    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
};

// A serial port session: the message-based session with the serial I/O
// protocol VI_ASRL488 by default.
class InstrAsrlSession : public InstrSession {
  public:
    explicit InstrAsrlSession(InstrAsrl *resource);
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
};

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
};

#include "instr_asrl.h"

#include <new>

#include "kdvisa/errlog.h"

ViStatus InstrAsrl::initObject() {
    char tovlIntf[MAX_TOVL_INTF + 1];
    ViStatus s = initNames(tovlIntf, nullptr, nullptr);
    return s != VI_SUCCESS ? s : setTovlName(tovlIntf);
}

ViStatus InstrAsrl::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute == VI_ATTR_INTF_TYPE)
        return errLog(VI_ERROR_ATTR_READONLY, "InstrAsrl::setAttribute (0x%lx)", (unsigned long)attribute);
    return Instr::setAttribute(attribute, value);
}

ViStatus InstrAsrl::getAttribute(ViAttr attribute, void *value) {
    if (attribute == VI_ATTR_INTF_TYPE) {
        *static_cast<ViUInt16 *>(value) = VI_INTF_ASRL;
        return VI_SUCCESS;
    }
    return Instr::getAttribute(attribute, value);
}

ViStatus InstrAsrl::newSession(Session **out) {
    *out = new (std::nothrow) InstrAsrlSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "InstrAsrl::newSession, out of memory");
}

InstrAsrlSession::InstrAsrlSession(InstrAsrl *rsrc) : InstrSession(rsrc) { ioProt = VI_ASRL488; }

ViStatus InstrAsrlSession::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute != VI_ATTR_IO_PROT) return InstrSession::setAttribute(attribute, value);
    if (value != VI_PROT_NORMAL && value != VI_ASRL488)
        return errLog(VI_ERROR_NSUP_ATTR_STATE, "VI_ATTR_IO_PROT: 0x%lx", (unsigned long)value);
    ioProt = static_cast<ViUInt16>(value);
    return VI_SUCCESS;
}

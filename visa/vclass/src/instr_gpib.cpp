/*
 * Turns a GPIB instrument's resource name into the TOVL address, answers the interface type
 * itself, leaves other attributes to Instr and creates the sessions.
 */
#include "instr_gpib.h"

#include <cstdio>
#include <new>

#include "kdvisa/errlog.h"

ViStatus InstrGpib::initObject() {
    char tovlIntf[MAX_TOVL_INTF + 1];
    int primary = 0, secondary = -1;
    ViStatus s = initNames(tovlIntf, &primary, &secondary);
    if (s != VI_SUCCESS) return s;
    char address[MAX_TOVL_INTF + 32];
    // A secondary below 0 means none, since 0 is a real address: on gpib0, primary 5 alone gives
    // "gpib0,5", while primary 5 with secondary 0 gives "gpib0,5,0".
    if (secondary < 0) std::snprintf(address, sizeof address, "%s,%d", tovlIntf, primary);
    else std::snprintf(address, sizeof address, "%s,%d,%d", tovlIntf, primary, secondary);
    return setTovlName(address);
}

ViStatus InstrGpib::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute == VI_ATTR_INTF_TYPE) return errLog(VI_ERROR_ATTR_READONLY, "InstrGpib::setAttribute");
    return Instr::setAttribute(attribute, value);
}

ViStatus InstrGpib::getAttribute(ViAttr attribute, void *value) {
    if (attribute == VI_ATTR_INTF_TYPE) {
        *static_cast<ViUInt16 *>(value) = VI_INTF_GPIB;
        return VI_SUCCESS;
    }
    return Instr::getAttribute(attribute, value);
}

ViStatus InstrGpib::newSession(Session **out) {
    *out = new (std::nothrow) InstrGpibSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "InstrGpib::newSession, out of memory");
}

/*
 * Gives the INSTR resources their common naming and interface attributes. initNames runs the base
 * initialisation, then parses the resource name into the TOVL interface name and addresses; the
 * attribute methods handle the interface attributes and pass others to Resource.
 */
#include "instr.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kdvisa/errlog.h"

ViStatus Instr::initNames(char *tovlIntf, int *primary, int *secondary) {
    ViStatus s = Resource::initObject();
    if (s < 0) return s;
    char work[MAX_NAME + 1];
    // Parsing works on a copy, so the resource's own name cannot be altered by it.
    std::snprintf(work, sizeof work, "%s", getName());
    tovlIntf[0] = '\0';
    s = parseAddr(work, nullptr, tovlIntf, primary, secondary, "INSTR", nullptr);
    if (s != VI_SUCCESS) return s;
    return setTovlIntfName(tovlIntf);
}

ViStatus Instr::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_INTF_INST_NAME:
        return errLog(VI_ERROR_ATTR_READONLY, "Instr::setAttribute, attribute='%ld'", (long)attribute);
    default:
        return Resource::setAttribute(attribute, value);
    }
}

ViStatus Instr::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    // "GPIB-VXI1::24::INSTR" gives 1, as atoi stops at the ':'. "VXI::24::INSTR" gives 0, not 24.
    case VI_ATTR_INTF_NUM: {
        // The number that begins at the first digit of the name; 0 when a
        // ':' or the end comes first.
        const char *p = getName();
        while (*p && *p != ':' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
        *static_cast<ViUInt16 *>(value) = static_cast<ViUInt16>(*p && *p != ':' ? std::atoi(p) : 0);
        return VI_SUCCESS;
    }
    case VI_ATTR_INTF_INST_NAME: {
        // A text attribute's buffer holds 256 bytes.
        std::snprintf(static_cast<char *>(value), 256, "%s", intfInstName ? intfInstName : "");
        return VI_SUCCESS;
    }
    // Reports success without writing value; the derived class has to store its own type.
    case VI_ATTR_INTF_TYPE:
        return VI_SUCCESS;
    default:
        return Resource::getAttribute(attribute, value);
    }
}

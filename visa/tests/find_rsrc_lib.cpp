// A resource-class library for the search tests.  FIND_newRsrc makes a
// resource that answers the interface and address attributes its name
// implies:
//   GPIB<b>::<a>::INSTR      VI_ATTR_INTF_TYPE VI_INTF_GPIB, VI_ATTR_INTF_NUM b,
//                            VI_ATTR_GPIB_PRIMARY_ADDR a
//   GPIB-VXI<b>::<la>::INSTR VI_INTF_GPIB_VXI, b, VI_ATTR_VXI_LA la, VI_ATTR_SLOT -1,
//                            VI_ATTR_MAINFRAME_LA -1
//   VXI<b>::<la>::INSTR      VI_INTF_VXI, b, VI_ATTR_VXI_LA la, VI_ATTR_SLOT 3,
//                            VI_ATTR_MAINFRAME_LA 0
//   VXI<b>::MEMACC           VI_INTF_VXI, b, VI_ATTR_MEM_BASE 0x100002000 (64 bits)
//   ASRL<b>::INSTR           VI_INTF_ASRL, b
// Any other name answers only what every resource answers.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "kdvisa/rsrcmgr.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The constructor reads interface type, number and address out of the name once, and
// getAttribute() answers from those fields alone. What the name does not imply is passed on to the
// base class.
class FindTestRsrc : public Resource {
  public:
    FindTestRsrc(const char *name, RsrcMgr *mgr) : Resource(name, mgr) {
        std::string n = getName();
        // "GPIB-VXI" has to be tried before "GPIB", which is also a prefix of those names.
        // Otherwise GPIB-VXI0::8::INSTR would be taken for a GPIB resource.
        for (const auto &[prefix, type] : {std::pair{"GPIB-VXI", VI_INTF_GPIB_VXI}, std::pair{"GPIB", VI_INTF_GPIB},
                                           std::pair{"VXI", VI_INTF_VXI}, std::pair{"ASRL", VI_INTF_ASRL}}) {
            if (n.rfind(prefix, 0) != 0) continue;
            intfType = static_cast<ViUInt16>(type);
            const char *rest = n.c_str() + std::strlen(prefix);
            char *end = nullptr;
            intfNum = static_cast<ViUInt16>(std::strtoul(rest, &end, 10));
            // The tests run left to right and stop at the terminator, so a short name is not read
            // past its end. For GPIB0::22::INSTR end points at "::22::INSTR" and the address is
            // 22; for ASRL1::INSTR the third character is 'I' and the address stays -1.
            if (end[0] == ':' && end[1] == ':' && std::isdigit(static_cast<unsigned char>(end[2])))
                address = static_cast<ViInt16>(std::strtol(end + 2, nullptr, 10));
            memacc = std::strstr(end, "::MEMACC") != nullptr;
            break;
        }
    }
    // These resources exist to be found and asked for attributes, so opening one is refused, with
    // *out cleared.
    ViStatus newSession(Session **out) override {
        *out = nullptr;
        return VI_ERROR_NSUP_OPER;
    }
    // The attribute decides how many bytes are written, so value must point at a variable of the
    // matching type: 16 bits for the numbers, a ViBusAddress for the memory base. A case whose
    // condition fails breaks out to the base class rather than answering with a default.
    ViStatus getAttribute(ViAttr attribute, void *value) override {
        auto u16 = [&](ViUInt16 v) {
            *static_cast<ViUInt16 *>(value) = v;
            return VI_SUCCESS;
        };
        bool vxi = intfType == VI_INTF_VXI || intfType == VI_INTF_GPIB_VXI;
        switch (attribute) {
        case VI_ATTR_INTF_TYPE:
            if (intfType) return u16(intfType);
            break;
        case VI_ATTR_INTF_NUM:
            if (intfType) return u16(intfNum);
            break;
        case VI_ATTR_GPIB_PRIMARY_ADDR:
            if (intfType == VI_INTF_GPIB && address >= 0) return u16(static_cast<ViUInt16>(address));
            break;
        case VI_ATTR_VXI_LA:
            if (vxi && address >= 0) return u16(static_cast<ViUInt16>(address));
            break;
        case VI_ATTR_SLOT:
            if (vxi && address >= 0)
                return u16(static_cast<ViUInt16>(intfType == VI_INTF_GPIB_VXI ? VI_UNKNOWN_SLOT : 3));
            break;
        case VI_ATTR_MAINFRAME_LA:
            if (vxi && address >= 0) {
                *static_cast<ViInt16 *>(value) = static_cast<ViInt16>(intfType == VI_INTF_GPIB_VXI ? -1 : 0);
                return VI_SUCCESS;
            }
            break;
        case VI_ATTR_MEM_BASE:
            if (memacc) {
                *static_cast<ViBusAddress *>(value) = 0x100002000ULL;
                return VI_SUCCESS;
            }
            break;
        default:
            break;
        }
        return Resource::getAttribute(attribute, value);
    }

  private:
    // 0 stands for a name with none of the known prefixes; the interface attributes then go to the
    // base class.
    ViUInt16 intfType = 0;
    ViUInt16 intfNum = 0;
    // Negative means that the name carries no address, which is how 0 remains a usable one.
    ViInt16 address = -1;
    bool memacc = false;
};

}  // namespace

// C linkage keeps the exported name unmangled, so that it can be looked up by name in the loaded
// library.
EXPORT ViStatus FIND_newRsrc(char *name, RsrcMgr *mgr, Resource **out) {
    *out = new FindTestRsrc(name, mgr);
    return VI_SUCCESS;
}

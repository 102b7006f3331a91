// The VXI INSTR resource: the device's record from the interface.
#include "instr_vxi.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kdvisa/errlog.h"
#include "tovl_call.h"
#include "tovl_error.h"

using vclass::unlocked;

namespace {

// Copies two bytes in host byte order; memcpy lets the offset be unaligned. The caller must keep
// at + 2 inside the record, as nothing is checked here.
ViUInt16 field(const unsigned char *record, size_t at) {
    ViUInt16 v = 0;
    std::memcpy(&v, record + at, 2);
    return v;
}

}  // namespace

void InstrVxi::fromRmInfo(const unsigned char *record, ViInt16 la, VxiDevRecord *out) {
    out->manfId = field(record, 50);
    out->modelCode = field(record, 52);
    // The cast to signed turns a stored 0xFFFF into -1; the same holds for cmdrLa.
    out->slot = static_cast<ViInt16>(field(record, 60));
    out->cmdrLa = static_cast<ViInt16>(field(record, 76));
    out->mainframeLa = -1;
    // Each logical address owns 64 bytes from 0xC000: la 5 gives 0xC140, and la 255 gives 0xFFC0,
    // the last block below 0x10000.
    out->a16Base = 0xC000u + 64u * static_cast<ViUInt16>(la);
    const ViUInt16 width = field(record, 68), size = field(record, 70), base = field(record, 72);
    if (width == 24) {
        out->memSpace = VI_A24_SPACE;
        // A base of 0x2000 becomes 0x200000, in units of 256 bytes.
        out->memBase = static_cast<ViUInt32>(base) << 8;
        out->memSize = static_cast<ViUInt32>(size) << 8;
    } else if (width == 32) {
        out->memSpace = VI_A32_SPACE;
        // Widened before the shift, because a 16-bit value would be promoted to int and 0x8000 <<
        // 16 would not fit in it. A base of 0x2000 becomes 0x20000000.
        out->memBase = static_cast<ViUInt32>(base) << 16;
        out->memSize = static_cast<ViUInt32>(size) << 16;
    } else {
        out->memSpace = VI_A16_SPACE;
        out->memBase = out->a16Base;
        out->memSize = 64;
    }
}

// Needs la already set, since it is compared with the servant list, selects the record and goes
// into the device address.
ViStatus InstrVxi::readInterface(INST intf, const char *tovlIntf) {
    int32_t servants[256];
    ViStatus s = mapTovlError(unlocked([&] { return ivxiservants(intf, 256, servants); }),
                              "InstrVxi::initObject: ivxiservants failed");
    if (s != VI_SUCCESS) return s;
    unsigned char record[TOVL_RMINFO_SIZE] = {};
    s = mapTovlError(unlocked([&] { return ibusrminfo(intf, la, record); }),
                     "InstrVxi::initObject: interface ibusrminfo failed");
    if (s != VI_SUCCESS) return s;
    dev.immediateServ = 0;
    for (int32_t servant : servants)
        if (servant == la) dev.immediateServ = 1;
    fromRmInfo(record, la, &dev);
    if (!dev.immediateServ) return setAttrIntfInstName(tovlIntf);
    // The 16 extra bytes cover the comma, at most three digits and the terminator, as initObject
    // limits la to 0..255.
    char address[MAX_TOVL_INTF + 16];
    std::snprintf(address, sizeof address, "%s,%d", tovlIntf, la);
    return setTovlName(address);
}

ViStatus InstrVxi::initObject() {
    char tovlIntf[MAX_TOVL_INTF + 1];
    int primary = 0;
    ViStatus s = initNames(tovlIntf, &primary, nullptr);
    if (s != VI_SUCCESS) return s;
    // Checked before the narrowing to ViInt16, so an address out of range cannot wrap into a valid
    // one.
    if (primary < 0 || primary > 255)
        return errLog(VI_ERROR_INV_RSRC_NAME, "InstrVxi::initObject: '%s' names no logical address", getName());
    la = static_cast<ViInt16>(primary);
    intfNum = intfNumberOf(getName());
    INST intf = unlocked([&] { return iopen(tovlIntf); });
    if (intf == 0) return mapTovlError(igeterrno(), "InstrVxi::initObject: interface iopen failed");
    s = readInterface(intf, tovlIntf);
    // Runs whether or not the reading succeeded; the status returned is that of the reading, not
    // of the close.
    unlocked([&] { return iclose(intf); });
    return s;
}

ViStatus InstrVxi::setAttribute(ViAttr attribute, ViAttrState value) {
    unsigned char probe[8];
    // Here vxiDevAttribute serves only to tell whether the attribute belongs to the device record;
    // the value it puts in probe is dropped.
    if (attribute == VI_ATTR_INTF_TYPE || vxiDevAttribute(dev, la, attribute, probe))
        return errLog(VI_ERROR_ATTR_READONLY, "InstrVxi::setAttribute: (0x%lx)", (unsigned long)attribute);
    return Instr::setAttribute(attribute, value);
}

ViStatus InstrVxi::getAttribute(ViAttr attribute, void *value) {
    if (attribute == VI_ATTR_INTF_TYPE) {
        *static_cast<ViUInt16 *>(value) = VI_INTF_VXI;
        return VI_SUCCESS;
    }
    if (vxiDevAttribute(dev, la, attribute, value)) return VI_SUCCESS;
    return Instr::getAttribute(attribute, value);
}

ViStatus InstrVxi::newSession(Session **out) {
    *out = new (std::nothrow) InstrVxiSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "InstrVxi::newSession, out of memory");
}

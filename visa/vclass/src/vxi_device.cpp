/*
 * Checks a device-relative access against the limits of its address space and turns it into a bus
 * address, answers attribute queries from the same device record, and takes the interface number
 * out of a resource name. The functions keep no state and only read the record. A refused access
 * returns before *address is written, so a caller may use the address only after VI_SUCCESS.
 */
#include "vxi_device.h"

#include <cctype>
#include <cstdlib>

#include "kdvisa/errlog.h"

namespace {
constexpr ViBusSize A16_REGISTERS = 64;
}  // namespace

ViStatus adjustAndCheckOffset(const VxiDevRecord &dev, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViUInt16 width, ViBusAddress *address, const char *who) {
    // Tested first, as the modulo below would divide by zero.
    if (width == 0) return errLog(VI_ERROR_INV_WIDTH, "%s::adjustAndCheckOffset: width 0", who);
    if (offset % width != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    switch (space) {
    case VI_LOCAL_SPACE: *address = offset; return VI_SUCCESS;
    case VI_A16_SPACE:
        if (offset >= A16_REGISTERS)
            return errLog(VI_ERROR_INV_OFFSET, "%s::adjustAndCheckOffset: A16 offset 0x%llx", who,
                          (unsigned long long)offset);
        // The offset is below 64 here, so the subtraction cannot wrap, while offset + length could
        // for a huge length. At offset 60 a length of 4 fits and 5 fails.
        if (length > A16_REGISTERS - offset)
            return errLog(VI_ERROR_INV_LENGTH, "%s::adjustAndCheckOffset: A16 offset 0x%llx, length 0x%llx", who,
                          (unsigned long long)offset, (unsigned long long)length);
        *address = dev.a16Base + offset;
        return VI_SUCCESS;
    case VI_A24_SPACE:
    case VI_A32_SPACE:
        if (space != dev.memSpace)
            return errLog(VI_ERROR_INV_SPACE, "%s::adjustAndCheckOffset: space %d, the device's is %d", who, space,
                          dev.memSpace);
        // A memSize of 0 refuses every offset here, so memSize - offset below is at least 1.
        if (offset >= dev.memSize)
            return errLog(VI_ERROR_INV_OFFSET, "%s::adjustAndCheckOffset: offset 0x%llx, size 0x%lx", who,
                          (unsigned long long)offset, (unsigned long)dev.memSize);
        if (length > dev.memSize - offset)
            return errLog(VI_ERROR_INV_LENGTH, "%s::adjustAndCheckOffset: offset 0x%llx, length 0x%llx, size 0x%lx",
                          who, (unsigned long long)offset, (unsigned long long)length, (unsigned long)dev.memSize);
        *address = dev.memBase + offset;
        return VI_SUCCESS;
    default: return errLog(VI_ERROR_INV_SPACE, "%s::adjustAndCheckOffset: space %d", who, space);
    }
}

namespace {
// Writes exactly sizeof(T) bytes, so the T named at each call below has to match the variable
// behind value.
template <class T>
bool put(void *out, T v) {
    *static_cast<T *>(out) = v;
    return true;
}
}  // namespace

bool vxiDevAttribute(const VxiDevRecord &dev, ViInt16 la, ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_MANF_ID: return put<ViUInt16>(value, dev.manfId);
    case VI_ATTR_MODEL_CODE: return put<ViUInt16>(value, dev.modelCode);
    case VI_ATTR_MEM_SPACE: return put<ViUInt16>(value, dev.memSpace);
    case VI_ATTR_MEM_BASE: return put<ViBusAddress>(value, dev.memBase);
    case VI_ATTR_MEM_SIZE: return put<ViBusSize>(value, dev.memSize);
    case VI_ATTR_SLOT: return put<ViInt16>(value, dev.slot);
    case VI_ATTR_MAINFRAME_LA: return put<ViInt16>(value, dev.mainframeLa);
    case VI_ATTR_CMDR_LA: return put<ViInt16>(value, dev.cmdrLa);
    case VI_ATTR_IMMEDIATE_SERV: return put<ViBoolean>(value, dev.immediateServ ? VI_TRUE : VI_FALSE);
    case VI_ATTR_VXI_LA: return put<ViInt16>(value, la);
    default: return false;
    }
}

int intfNumberOf(const char *rsrcName) {
    // For "GPIB-VXI2::24::INSTR" the scan stops at the 2 and atoi at the colon after it. A name
    // with no digit leaves p at the terminator and gives 0.
    const char *p = rsrcName;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    return std::atoi(p);
}

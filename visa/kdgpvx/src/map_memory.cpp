// Address windows and the memory the module does not have.
#include "module_session.h"

using namespace kdgpvx;

// Works the address out without asking the module; the result is what KDGPVX_peek and KDGPVX_poke
// take. On failure *address is not written.
extern "C" ViStatus KDGPVX_mapAddress(ViSession session, ViUInt16 space, ViUInt32 offset, ViUInt32 size,
                                      ViUInt32 *address) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    if (!address) return VI_ERROR_USER_BUF;
    // 64 bits keep the sum from wrapping: 0x200000 + 0xFFFFFFFF would be 0x1FFFFF in 32 bits and
    // pass the size check.
    const uint64_t end = static_cast<uint64_t>(offset) + size;
    switch (space) {
    case VI_A16_SPACE:
        if (offset > 0xFFFF) return VI_ERROR_INV_OFFSET;
        // end is one past the last byte, so a window may end exactly at 0x10000; 0xFFF0 with size
        // 0x20 ends at 0x10010 and is refused.
        if (end > 0x10000) return VI_ERROR_INV_SIZE;
        *address = 0x1F0000 + offset;
        return VI_SUCCESS;
    case VI_A24_SPACE:
        if (offset < 0x200000 || offset > 0xDFFFFF) return VI_ERROR_NSUP_OFFSET;
        if (end > 0xE00000) return VI_ERROR_INV_SIZE;
        *address = offset;
        return VI_SUCCESS;
    case VI_A32_SPACE:
        return VI_ERROR_NSUP_OPER;
    default:
        return VI_ERROR_INV_SPACE;
    }
}

// KDGPVX_mapAddress reserves nothing, so there is nothing to release and the session check is the
// whole work.
extern "C" ViStatus KDGPVX_unmapAddress(ViSession session, ViUInt32 /*address*/) {
    ModuleRecord *record = nullptr;
    return getRecord(session, &record);
}

extern "C" ViStatus KDGPVX_memAlloc(ViSession session, ViUInt32 /*size*/, ViUInt32 * /*offset*/) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    return s < VI_SUCCESS ? s : VI_ERROR_NIMPL_OPER;
}

extern "C" ViStatus KDGPVX_memFree(ViSession session, ViUInt32 /*offset*/) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    return s < VI_SUCCESS ? s : VI_ERROR_NIMPL_OPER;
}

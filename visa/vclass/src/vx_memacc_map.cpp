// The map of the VXI-to-PC link: mappings beyond A16 are made current
// with the driver's validation command before each access, and the default
// A16 page again after it.
#include "kdvisa/errlog.h"
#include "memacc_map.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "tovl_session.h"

using vclass::unlocked;

ViStatus VxMemaccMap::initObject() {
    icauseerr(0, 0, 0);
    if (!mapSession) return mapTovlError(igeterrno(), "VxMemaccMap::InitObject: no TOVL intf session");
    // This one-page mapping is kept for the object's whole life: its address is what the other
    // methods validate to make A16 current again.
    defaultA16Addr = unlocked([&] {
        icauseerr(mapSession, 0, 0);
        return imap(mapSession, 0, 0, 1, nullptr);
    });
    if (!defaultA16Addr) return mapTovlError(igeterrno(), "VxMemaccMap::InitObject: imap failed");
    return VI_SUCCESS;
}

VxMemaccMap::~VxMemaccMap() {
    if (mapped) llunmapAddress();
    // After a TOVL clean-up mapSession is closed and its mappings are gone with it, so the page is
    // unmapped only within the period it belongs to.
    if (defaultA16Addr && period == TovlSession::tovlPeriod())
        unlocked([&] { return iunmap(mapSession, defaultA16Addr, 0, 0, 1); });
}

ViStatus VxMemaccMap::vxMemaccValidateMap(uintptr_t address) {
    // The command gets a pointer to the parameter, not the mapped address itself as its buffer.
    ViStatus s = mapTovlError(unlocked([&] { return icmd(mapSession, VALIDATE_MAP, sizeof address, 4, &address); }),
                              "VxMemaccMap::vxMemaccValidateMap: map validation failed");
    if (s != VI_SUCCESS) warnLog("VxMemaccMap::vxMemaccValidateMap: address=0x%lx", (unsigned long)address);
    return s;
}

ViStatus VxMemaccMap::llMapAddress(ViUInt16 space, ViBusAddress offset, ViBusSize size, ViUInt16 ownerP,
                                   ViAddr suggestedP, uintptr_t *address) {
    ViStatus s = MemaccMap::llMapAddress(space, offset, size, ownerP, suggestedP, address);
    if (s != VI_SUCCESS) return s;
    // An A16 mapping is left current, so later accesses to it need no switching.
    if (space == VI_A16_SPACE) return vxMemaccValidateMap(tovlMapHandle);
    // Only TOVL's calls reach a bus mapping that must be made current
    // first; process memory stays directly reachable.
    if (isBusSpace()) canDeref = 0;
    // A mapping beyond A16 is not left current: the default page goes back at once, and llPeek,
    // llPoke and llMove switch for the length of an access.
    return vxMemaccValidateMap(reinterpret_cast<uintptr_t>(defaultA16Addr));
}

namespace {

// width counts bytes, so a width of 4 is reported as 32 bit.
ViStatus refuseWidth(const char *what, ViUInt16 width) {
    return errLog(VI_ERROR_NSUP_WIDTH, "VxMemaccMap::%s: Ombrex doesn't support %d bit access", what, width * 8);
}

}  // namespace

ViStatus VxMemaccMap::llPeek(uintptr_t address, ViUInt16 width, ViUInt32 *value) {
    // Checked before any validation, so a refused width leaves the current map as it was.
    if (width > 2) return refuseWidth("llPeek", width);
    if (!beyondA16()) return MemaccMap::llPeek(address, width, value);
    ViStatus s = vxMemaccValidateMap(tovlMapHandle);
    if (s != VI_SUCCESS) return s;
    s = MemaccMap::llPeek(address, width, value);
    // Runs even when the peek failed, because other code relies on the A16 page being current
    // between accesses.
    ViStatus back = vxMemaccValidateMap(reinterpret_cast<uintptr_t>(defaultA16Addr));
    // The access's own error wins over one from switching back. If only the switch back fails,
    // that error is returned although *value may already be filled.
    return s != VI_SUCCESS ? s : back;
}

ViStatus VxMemaccMap::llPoke(uintptr_t address, ViUInt16 width, ViUInt32 value) {
    if (width > 2) return refuseWidth("llPoke", width);
    if (!beyondA16()) return MemaccMap::llPoke(address, width, value);
    ViStatus s = vxMemaccValidateMap(tovlMapHandle);
    if (s != VI_SUCCESS) return s;
    s = MemaccMap::llPoke(address, width, value);
    ViStatus back = vxMemaccValidateMap(reinterpret_cast<uintptr_t>(defaultA16Addr));
    // A failed switch back is reported although the value may already be written, so a caller that
    // repeats the poke can write twice.
    return s != VI_SUCCESS ? s : back;
}

ViStatus VxMemaccMap::llMove(MemaccMap *dst, uintptr_t srcAddress, ViUInt16 width, ViInt32 srcIncrement,
                             uintptr_t dstAddress, ViInt32 dstIncrement, ViUInt32 count) {
    if (width > 2) return refuseWidth("llBlockPeek", width);
    // dst must really be a VxMemaccMap, since the cast does not check it.
    auto *vdst = static_cast<VxMemaccMap *>(dst);
    const bool srcBeyond = beyondA16(), dstBeyond = vdst->beyondA16();
    // With neither end beyond A16 there is nothing to switch, and the base class moves the data
    // directly.
    if (!srcBeyond && !dstBeyond) return MemaccMap::llMove(dst, srcAddress, width, srcIncrement, dstAddress,
                                                           dstIncrement, count);
    if (srcBeyond) {
        ViStatus v = vxMemaccValidateMap(tovlMapHandle);
        if (v != VI_SUCCESS) return v;
    }
    if (dstBeyond) {
        ViStatus v = vdst->vxMemaccValidateMap(vdst->tovlMapHandle);
        if (v != VI_SUCCESS) return v;
    }
    ViStatus s = MemaccMap::llMove(dst, srcAddress, width, srcIncrement, dstAddress, dstIncrement, count);
    // Each map that was switched gets its own default page back, whether or not the move worked,
    // and both are attempted even if the first fails.
    ViStatus srcBack = srcBeyond ? vxMemaccValidateMap(reinterpret_cast<uintptr_t>(defaultA16Addr)) : VI_SUCCESS;
    ViStatus dstBack =
        dstBeyond ? vdst->vxMemaccValidateMap(reinterpret_cast<uintptr_t>(vdst->defaultA16Addr)) : VI_SUCCESS;
    // The first failure in the order move, source, destination is the one returned.
    if (s != VI_SUCCESS) return s;
    return srcBack != VI_SUCCESS ? srcBack : dstBack;
}

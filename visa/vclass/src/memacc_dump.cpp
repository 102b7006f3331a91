// The dump lines of the MEMACC resources, their sessions and the map
// windows.  Under the VISA lock; nothing here calls TOVL.
#include "dump_address.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/valuetext.h"
#include "memacc.h"
#include "memacc_map.h"

namespace {

// Windows are accessed as the VXI bus orders bytes; the sessions answer
// the same for every byte-order attribute.
constexpr unsigned MAP_BYTE_ORDER = VI_BIG_ENDIAN;

}  // namespace

void Memacc::dump(DumpDev *dev) {
    dev->printf("#Memacc (VXI)");
    dev->indent(3);
    TovlRsrc::dump(dev);
    const char *bits[] = {"16", "24", "32"};
    for (int s = VI_A16_SPACE; s <= VI_A32_SPACE; ++s) {
        const ViUInt32 *v = spaces[s].v;
        dev->printf("VI_ATTR_A%s_SPC_INFO   : {%ld,%ld,%ld,%ld,%ld}", bits[s - VI_A16_SPACE], static_cast<long>(v[0]),
                    static_cast<long>(v[1]), static_cast<long>(v[2]), static_cast<long>(v[3]), static_cast<long>(v[4]));
    }
    dev->printf("VI_ATTR_VXI_LA        : %d", static_cast<int>(vxiLa));
    dev->indent(-3);
}

void MemaccSession::dump(DumpDev *dev) {
    TovlSession::dump(dev);
    if (!map) return;
    dev->indent(3);
    map->dump(dev);
    dev->indent(-3);
}

void MemaccMap::dump(DumpDev *dev) {
    if (!mapped) return;
    dev->printf("parentRsrc:     = 0x%lx", vclass::dumpAddress(parent));
    dev->printf("isMapped:       = %s", viBoolToString(mapped ? VI_TRUE : VI_FALSE));
    dev->printf("canDeref:       = %s", viBoolToString(canDeref ? VI_TRUE : VI_FALSE));
    dev->printf("mapSpaceP:      = %s", memSpaceToString(mapSpace));
    dev->printf("mapOffsetP:     = 0x%lx", static_cast<unsigned long>(mapOffset));
    dev->printf("mapSizeP:       = 0x%lx", static_cast<unsigned long>(mapSize));
    dev->printf("ownerP:         = %s", viBoolToString(owner));
    dev->printf("suggestedP:     = 0x%lx", vclass::dumpAddress(suggested));
    dev->printf("procAddrP:      = 0x%lx", vclass::dumpAddress(procAddr));
    dev->printf("tovlMapHandle    = 0x%lx", vclass::dumpAddress(tovlMapHandle));
    dev->printf("tovlMapSpace:    = 0x%x", static_cast<unsigned>(tovlMapSpace));
    dev->printf("tovlPageStart:   = 0x%x", static_cast<unsigned>(tovlPageStart));
    dev->printf("tovlPageCnt:     = 0x%lx", static_cast<unsigned long>(tovlPageCnt));
    dev->printf("vxiLaddr:        = %d", static_cast<int>(vxiLaddr));
    // Both start values of the mapping are 0 in this design.
    dev->printf("tovlMapA16Start: = 0x%lx", 0ul);
    dev->printf("tovlMapAxxStart: = 0x%lx", 0ul);
    dev->printf("mapAddr:        = 0x%lx", vclass::dumpAddress(mapAddr));
    dev->printf("minOffset:      = 0x%lx", static_cast<unsigned long>(minOffset));
    dev->printf("maxOffset:      = 0x%lx", static_cast<unsigned long>(maxOffset));
    dev->printf("byteOrder:      = 0x%x", MAP_BYTE_ORDER);
}

void VxMemaccMap::dump(DumpDev *dev) {
    MemaccMap::dump(dev);
    if (!mapped) return;
    // Every access goes through the map's own mapping: no high-level
    // mapping is kept beside it.
    dev->printf("hlTovlIsMapped  = %s", viBoolToString(VI_FALSE));
}

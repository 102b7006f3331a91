// One map window: a TOVL mapping of a piece of a VXI address space (or of
// the process's own memory, the local space) and the single and block
// accesses through it.  An access goes straight to the mapped memory only
// when TOVL said the mapping may be dereferenced, else through TOVL's
// fetch, store and block-move calls.  Every access is checked against the
// window before TOVL or memory is touched.
//
// Contract of every operation: under the VISA lock, which each TOVL call
// leaves (at every level); widths in bytes (1, 2 or 4); offsets are bus
// offsets of the map's space (for the local space, process addresses);
// addresses are process addresses inside this map's window.
#pragma once

#include <cstdint>

#include "tovl.h"
#include "visa.h"

class DumpDev;
class Memacc;

class MemaccMap {
  public:
    // mapSession: the TOVL session the maps are made on (the per-process
    // data's, kept by it).
    MemaccMap(Memacc *parent, INST mapSession);
    // Unmaps a mapped window (unless TOVL was cleaned up since: then the
    // mapping is gone already).
    virtual ~MemaccMap();
    MemaccMap(const MemaccMap &) = delete;
    MemaccMap &operator=(const MemaccMap &) = delete;

    virtual ViStatus initObject() { return VI_SUCCESS; }
    // The window's fields, only while mapped.
    virtual void dump(DumpDev *dev);

    // Makes the window cover offset (the window of the resource's size for
    // the space that holds it, cut at the end of the space) and returns the
    // process address of offset.  VI_ERROR_INV_OFFSET when width bytes from
    // offset leave the window; VI_ERROR_INV_SIZE, with the address given,
    // when count items of width do.
    ViStatus hlMapAddress(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count, uintptr_t *address);
    // One TOVL mapping of size bytes from offset; none for the local space.
    virtual ViStatus llMapAddress(ViUInt16 space, ViBusAddress offset, ViBusSize size, ViUInt16 owner,
                                  ViAddr suggested, uintptr_t *address);
    virtual ViStatus llunmapAddress();
    // One item at a process address of this window.
    virtual ViStatus llPeek(uintptr_t address, ViUInt16 width, ViUInt32 *value);
    virtual ViStatus llPoke(uintptr_t address, ViUInt16 width, ViUInt32 value);
    // count items from this map's window to dst's; addresses are process
    // addresses inside each window (the local map: any process address),
    // an increment of 0 keeps that side at one address.
    virtual ViStatus llMove(MemaccMap *dst, uintptr_t srcAddress, ViUInt16 width, ViInt32 srcIncrement,
                            uintptr_t dstAddress, ViInt32 dstIncrement, ViUInt32 count);

    // Whether width bytes at address lie inside the mapped window.
    bool holds(uintptr_t address, ViBusSize bytes) const;
    // Whether the mapped window of the space holds [offset, offset + bytes).
    bool covers(ViUInt16 space, ViBusAddress offset, ViBusSize bytes) const;
    // Bus offset one past the window's end.
    ViBusAddress windowEnd() const { return maxOffset; }
    bool isMapped() const { return mapped != 0; }
    bool canDereference() const { return canDeref != 0; }
    ViUInt16 getSpace() const { return mapSpace; }
    tovl_map getHandle() const { return tovlMapHandle; }
    INST getMapSession() const { return mapSession; }

    ViInt16 useCount = 0;

  protected:
    ViStatus llCheckMapAddressParms(ViUInt16 space, ViBusAddress offset, ViBusSize size, ViBoolean access);
    ViStatus llCheckLlParms(uintptr_t address, ViUInt16 width);
    // The TOVL offset of a process address of this map.
    uint32_t tovlOffset(uintptr_t address) const { return static_cast<uint32_t>(address - tovlMapHandle); }
    bool isBusSpace() const { return mapSpace != VI_LOCAL_SPACE; }

    Memacc *parent;
    INST mapSession;
    ViUInt32 period;  // TOVL's clean-up period the map session belongs to
    ViUInt16 mapped = 0;
    ViUInt16 canDeref = 0;
    ViUInt16 mapSpace = 0;
    ViBusAddress mapOffset = 0;
    ViBusSize mapSize = 0;
    ViUInt16 owner = 0;
    ViAddr suggested = nullptr;
    uintptr_t procAddr = 0;
    tovl_map tovlMapHandle = 0;
    int tovlMapSpace = 0;
    uint32_t tovlPageStart = 0;
    uint32_t tovlPageCnt = 0;
    ViUInt16 vxiLaddr = 0;
    uintptr_t mapAddr = 0;  // the address hlMapAddress returned last
    ViBusAddress minOffset = 0;
    ViBusAddress maxOffset = 0;
};

// The map of the VXI-to-PC link (hardware type 4): one A16 page stays
// mapped for the map's lifetime, every mapping beyond A16 is made current
// with the driver's validation command before it is used (and the A16
// page again after), and no access is wider than 16 bits.
class VxMemaccMap : public MemaccMap {
  public:
    static constexpr int32_t VALIDATE_MAP = 0x40000005;

    using MemaccMap::MemaccMap;
    ~VxMemaccMap() override;
    // Maps the default A16 page.
    ViStatus initObject() override;
    // The map's lines, then the high-level mapping's.
    void dump(DumpDev *dev) override;
    ViStatus llMapAddress(ViUInt16 space, ViBusAddress offset, ViBusSize size, ViUInt16 owner, ViAddr suggested,
                          uintptr_t *address) override;
    ViStatus llPeek(uintptr_t address, ViUInt16 width, ViUInt32 *value) override;
    ViStatus llPoke(uintptr_t address, ViUInt16 width, ViUInt32 value) override;
    ViStatus llMove(MemaccMap *dst, uintptr_t srcAddress, ViUInt16 width, ViInt32 srcIncrement, uintptr_t dstAddress,
                    ViInt32 dstIncrement, ViUInt32 count) override;

    ViStatus vxMemaccValidateMap(uintptr_t address);

  private:
    bool beyondA16() const { return mapSpace == VI_A24_SPACE || mapSpace == VI_A32_SPACE; }
    char *defaultA16Addr = nullptr;
};

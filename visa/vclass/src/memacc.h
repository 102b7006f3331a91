// VXIn::MEMACC: the memory-access resource of a VXI interface, the pool of
// map windows each process keeps for it, and the sessions that read, write,
// move and map VXI A16, A24 and A32 memory through them.
//
// Everything here runs under the VISA lock; each TOVL call leaves it.
// Spaces are VISA's: 0 local, 1 A16, 2 A24, 3 A32.  Widths are in bytes.
#pragma once

#include <vector>

#include "kdvisa/oslayer.h"
#include "memacc_map.h"
#include "tovl_rsrc.h"
#include "tovl_session.h"

class Memacc;

// One space: {0, 1 for local else 0, window count, 0x10000 (local
// 0xFFFFFFFF), window size in bytes}.
struct MemaccSpaceInfo {
    ViUInt32 v[5];
    ViUInt32 windows() const { return v[2]; }
    ViUInt32 windowSize() const { return v[4]; }
};

// The maps of one process on one resource.  The lists of the spaces may be
// one list shared by several spaces (the resource's sharing code).
class PerProcData {
  public:
    PerProcData(Memacc *resource, ViUInt32 process) : rsrc(resource), ownerProcess(process) {}
    // Deletes every map once (unmapping it) and closes the map session.
    ~PerProcData();
    PerProcData(const PerProcData &) = delete;
    PerProcData &operator=(const PerProcData &) = delete;

    // The TOVL map session and the lists; VI_ERROR_ALLOC when a list
    // cannot be made (nothing kept).
    ViStatus initObject();
    // The count before adding 1 (a negative count is first set to 0).
    ViInt32 addRef();
    // The count after taking 1 off.
    ViInt32 release() { return --useCount; }

    // A map whose window covers count items of width from offset in the
    // space, in use until releaseMap, and the process address of offset.
    // access must be 0; suggested is not used.
    ViStatus getMemaccMap(MemaccMap **map, ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count,
                          ViBoolean access, ViAddr suggested, uintptr_t *address);
    void releaseMap(MemaccMap *map) { --map->useCount; }

    // The checks of getMemaccMap's steps 1-3 alone: the width, the space
    // and count items from offset inside it.
    ViStatus checkRange(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count) const;

    ViUInt32 getOwnerProcess() const { return ownerProcess; }
    INST getMapSession() const { return mapSession; }

  private:
    using MapList = std::vector<MemaccMap *>;
    Memacc *rsrc;
    ViUInt32 ownerProcess;
    ViInt32 useCount = 0;
    INST mapSession = 0;
    ViUInt32 period = 0;
    // By space; several spaces may hold the same list.
    MapList *lists[4] = {};
};

class Memacc : public TovlRsrc {
  public:
    Memacc(const char *name, RsrcMgr *mgr);
    ~Memacc() override;

    // The interface's logical address, logical unit, hardware type and
    // map information; the interface session is closed again.
    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // "#Memacc (VXI)", the TOVL resource lines, the spaces and the address.
    void dump(DumpDev *dev) override;

    // The current process's data, made and initialised when it has none
    // yet; the failure of its making, nothing kept.
    ViStatus getPerProcData(PerProcData **out);
    void deletePerProcData(PerProcData *data);
    // A new initialised map of the kind the hardware needs.
    ViStatus createMemaccMap(INST mapSession, MemaccMap **out);

    const MemaccSpaceInfo &space(ViUInt16 s) const { return spaces[s]; }
    ViUInt16 getSharing() const { return sharing; }
    HardwareType getHwType() const { return hwType; }
    ViUInt16 getVxiLa() const { return vxiLa; }

  private:
    // The interface's part of initObject, on its interface session.
    ViStatus readInterface(INST intf);
    // imapinfo of the three bus spaces; failures are logged and leave the
    // space without windows.
    void readMapInfo(INST intf);

    ViUInt16 vxiLa = 0;
    MemaccSpaceInfo spaces[4] = {};
    ViUInt16 sharing = 7;
    HardwareType hwType = HW_UNKNOWN;
    std::vector<PerProcData *> perProc;
};

// A session on a MEMACC resource.  Its TOVL id is 0: maps are made on the
// per-process data's map session, the interface command on the interface
// session.
class MemaccSession : public TovlSession {
  public:
    explicit MemaccSession(Memacc *resource) : TovlSession(resource) {}
    // Unmaps its window and gives up the per-process data.
    ~MemaccSession() override;

    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    // The TOVL session lines, then the window's map when one is held.
    void dump(DumpDev *dev) override;

    ViStatus in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) override;
    ViStatus in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value) override;
    ViStatus in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value) override;
    ViStatus in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value) override;
    ViStatus out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) override;
    ViStatus out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) override;
    ViStatus out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value) override;
    ViStatus out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) override;
    ViStatus move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                  ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) override;
    ViStatus moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                       ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViJobId *jobId) override;
    ViStatus moveIn8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf) override;
    ViStatus moveIn16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf) override;
    ViStatus moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf) override;
    ViStatus moveOut8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf) override;
    ViStatus moveOut16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf) override;
    ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf) override;
    // The window holds the lock-abiding bracket until unmapAddress.
    ViStatus mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access, ViAddr suggested,
                        ViAddr *address) override;
    ViStatus unmapAddress() override;
    ViStatus peek(ViAddr address, ViUInt16 width, ViUInt8 *value) override;
    ViStatus peek8(ViAddr address, ViUInt8 *value) override;
    ViStatus peek16(ViAddr address, ViUInt16 *value) override;
    ViStatus peek32(ViAddr address, ViUInt32 *value) override;
    ViStatus poke(ViAddr address, ViUInt16 width, ViUInt8 *value) override;
    ViStatus poke8(ViAddr address, ViUInt8 value) override;
    ViStatus poke16(ViAddr address, ViUInt16 value) override;
    ViStatus poke32(ViAddr address, ViUInt32 value) override;

    // count items between two spaces, split where a window ends; an
    // increment of 0 keeps that side at one offset.
    ViStatus hlmove(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViInt32 srcIncrement,
                    ViUInt16 dstSpace, ViBusAddress dstOffset, ViUInt16 dstWidth, ViInt32 dstIncrement,
                    ViBusSize count);

  private:
    Memacc *memacc() const { return static_cast<Memacc *>(resource); }
    ViStatus inItem(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt32 *value);
    ViStatus outItem(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt32 value);
    ViStatus peekItem(ViAddr address, ViUInt16 width, ViUInt32 *value);
    ViStatus pokeItem(ViAddr address, ViUInt16 width, ViUInt32 value);
    void dropWindow();

    PerProcData *procData = nullptr;
    MemaccMap *map = nullptr;
    bool windowBracket = false;  // the lock-abiding bracket the window holds
    ViUInt16 mapSpace = 1;
    ViBusAddress winBase = 0;
    ViBusSize winSize = 0;
    ViUInt16 winAccess = VI_NMAPPED;
    ViInt32 srcIncrement = 1;
    ViInt32 destIncrement = 1;
    ViUInt16 intfCaps = 0;
};

// Map windows: the link gives no processor access to VXI memory, so a
// window is a record naming part of a VXI address space with its address
// modifier; peeks name a window and an offset in it.  A map is a child of
// the session that made it and lives until the unmap that ends its
// nesting, or until the session goes.
//
// Threads: a session's maps are made, looked up and removed under the
// session's map lock (Session::map*, Session::doPeek).
#pragma once

#include <cstdint>

#include "fwlink/fw_object.h"

namespace fwlink {

class Session;

class Map : public Object {
public:
    Map(uint32_t space, uint32_t pageStart, uint32_t pageCnt)
        : userAddrSpace(space), userPageStart(pageStart), userPageCnt(pageCnt) {}
    void dump(int indent) override;
    // A map is made for a session only: 128.
    int initObject(Object *parent) override;
    // Stores the session and sets the window by the space, with the
    // checks and lines of each: 0 A16 (0x2D, the whole space); 1 A24
    // (0x3D) and 2 A32 (0x0D) from page start * 65536; 3 the session's
    // device's configuration registers (19 for an interface session); 4
    // the device's own A24 or A32 memory and 6 the shared A24 memory of
    // logical address 0 (interface sessions only), both from registers read
    // through a temporary A16 window of the session (so this runs without
    // the session's map lock); 0x8000 + am with am below 0x40; others 5.
    int initObject(Session *session, uint32_t deadline);
    bool matches(uint32_t space, uint32_t pageStart, uint32_t pageCnt) const {
        return space == userAddrSpace && pageStart == userPageStart && pageCnt == userPageCnt;
    }
    // The bytes an offset may reach: 0x10000 for space 0, 64 for space 3,
    // userPageCnt * 65536 otherwise.
    uint64_t windowSize() const;

    const uint32_t userAddrSpace, userPageStart, userPageCnt;
    uint8_t addrMod = 0;
    uint32_t address = 0;
    uint32_t nestCnt = 1;

private:
    int setPages(const char *space, uint32_t limit, uint8_t am);
    int mapShared(Session *session, int32_t la, uint32_t deadline);
    int mapExtend(Session *session, int32_t la, uint32_t deadline);
};

}  // namespace fwlink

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
    // Stores the session and sets the window by the space: 0 (A16) the
    // whole A16 space with modifier 0x2D; any other space 5.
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
};

}  // namespace fwlink

// Map windows: the map spaces and their checks, the windows read from
// the configuration registers, and the session's map and unmap.
#include "fwlink/map.h"

#include <new>

#include "fwlink/driver.h"
#include "fwlink/resource.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {
namespace {

// The highest nesting count of a window; at this value mapWindow returns I_ERR_NORSRC instead of
// counting on.
constexpr uint32_t kMaxNest = 0x0FFFFFFF;

}  // namespace

void Map::dump(int indent) {
    dumpPrint("%*s * Map is here\n", indent, "");
    dumpPrint("%*s - userAddrSpace  = 0x%x\n", indent, "", userAddrSpace);
    dumpPrint("%*s - userPageStart = 0x%x\n", indent, "", userPageStart);
    dumpPrint("%*s - userPageCnt   = 0x%x\n", indent, "", userPageCnt);
    dumpPrint("%*s - addrMod       = 0x%x\n", indent, "", addrMod);
    dumpPrint("%*s - address       = 0x%x\n", indent, "", address);
    dumpPrint("%*s - nestCnt       = 0x%x\n", indent, "", nestCnt);
    Object::dump(indent);
}

// A window needs its session and a deadline to work out its address, so this form refuses and the
// overload below does the work.
int Map::initObject(Object *) { return I_ERR_INTERNAL; }

// Turns the requested space and pages into an address modifier and a start address. Spaces 4 and 6
// read device registers through a second window of the same session, of space 0. Space 0 reads
// none, so the recursion ends there.
int Map::initObject(Session *session, uint32_t deadline) {
    parent_ = session;
    const int32_t la = session->resource()->getPrimaryAddr();
    if (userAddrSpace & 0x8000) {  // I_MAP_AM
        // The other bits are the modifier itself: 0x803D gives 0x3D. Stray higher bits make the
        // value exceed 0x3F and are refused with it.
        const uint32_t am = userAddrSpace & ~0x8000u;
        if (am >= 0x40) {
            errorPrint("ERROR, Map::initObject, with I_MAP_AM, address modifier value must be between 0x0 and 0x3f, "
                       "is 0x%x\n",
                       am);
            return I_ERR_PARAM;
        }
        addrMod = static_cast<uint8_t>(am);
        address = userPageStart * 65536u;
        return I_ERR_NOERROR;
    }
    switch (userAddrSpace) {
    case 0:
        addrMod = 0x2D;
        address = 0;
        return I_ERR_NOERROR;
    case 1: return setPages("A24", 256, 0x3D);
    case 2: return setPages("A32", 65536, 0x0D);
    case 3:
        if (la < 0 || la > 255) {
            errorPrint("ERROR, Map::initObject, invalid LA (%d)!", static_cast<int>(la));
            return I_ERR_BADMAP;
        }
        addrMod = 0x2D;
        // The 64 register bytes of the session's own device: 768 * 64 is 0xC000, so address 5 maps
        // 0xC140. An interface session, whose address is -1, is refused above.
        address = (static_cast<uint32_t>(la) + 768u) * 64u;
        return I_ERR_NOERROR;
    case 4: return mapExtend(session, la, deadline);
    case 6: return mapShared(session, la, deadline);
    default: return I_ERR_PARAM;
    }
}

// Spaces 1 and 2: page start up to limit, 1 to limit - start pages.
int Map::setPages(const char *space, uint32_t limit, uint8_t am) {
    addrMod = am;
    // Keeps limit - userPageStart below from wrapping. A start equal to the limit gets past this
    // but leaves no valid count: with limit 256, start 250 allows 1 to 6 pages and start 256 none.
    if (userPageStart > limit) {
        errorPrint("ERROR, Map::initObject, with I_MAP_%s, page start must be <= %d, is %d\n", space,
                   static_cast<int>(limit), static_cast<int>(userPageStart));
        return I_ERR_PARAM;
    }
    if (userPageCnt == 0 || userPageCnt > limit - userPageStart) {
        errorPrint("ERROR, Map::initObject(%s), pageCount (with pageStart = %d) must be between 1 and %d, is %d!", space,
                   static_cast<int>(userPageStart), static_cast<int>(limit - userPageStart),
                   static_cast<int>(userPageCnt));
        return I_ERR_PARAM;
    }
    address = userPageStart * 65536u;
    return I_ERR_NOERROR;
}

namespace {

// The temporary A16 window of mapShared and mapExtend and the register
// reads through it; the window goes on every way out (also after a
// failed read).
class RegisterWindow {
public:
    RegisterWindow(Session *session, uint32_t deadline) : session_(session), deadline_(deadline) {}
    ~RegisterWindow() { close(); }
    // mapWindow clears map_ before anything can fail, so after a failed open close has nothing to
    // release. peek16 may be called only after open has succeeded.
    int open() { return session_->mapWindow(deadline_, &map_, 0, 0, 1); }
    int peek16(uint32_t offset, uint16_t *value) { return session_->doPeek(map_, offset, 16, deadline_, value); }
    // The unmap's result; later calls and the destructor do nothing.
    int close() {
        if (!map_) return I_ERR_NOERROR;
        Map *m = map_;
        // Cleared before the unmap, so the destructor does not repeat one that failed.
        map_ = nullptr;
        return session_->unmapWindow(m, 0, 0, 1);
    }

private:
    Session *session_;
    uint32_t deadline_;
    Map *map_ = nullptr;
};

// The bits of an offset register that a device of memory code m decodes.
uint16_t offsetMask(unsigned m) { return static_cast<uint16_t>(0xFFFFu << (15 - m)); }

}  // namespace

// Maps one or both of two 64 KB pages whose base comes from the registers at 0xC002 and 0xC006,
// the type and offset registers of logical address 0. Works only for a session whose primary
// address is -1.
int Map::mapShared(Session *session, int32_t la, uint32_t deadline) {
    if (la != -1) {
        errorPrint("ERROR, Map::mapShared, I_MAP_SHARED only works on Interface Sessions!");
        return I_ERR_BADMAP;
    }
    if (userPageStart > 1) {
        errorPrint("ERROR, Map::mapShared, pageStart must between 0 and %d, is %d!", 1,
                   static_cast<int>(userPageStart));
        return I_ERR_PARAM;
    }
    if (userPageCnt == 0 || userPageCnt > 2 - userPageStart) {
        errorPrint("ERROR, Map::mapShared, pageCount (with pageStart = %d) must be between 1 and %d, is %d!",
                   static_cast<int>(userPageStart), static_cast<int>(2 - userPageStart),
                   static_cast<int>(userPageCnt));
        return I_ERR_PARAM;
    }
    RegisterWindow window(session, deadline);
    if (int r = window.open()) {
        errorPrint("ERROR, Map::mapShared, error %d during map!", r);
        return r;
    }
    uint16_t type = 0, offset = 0;
    if (int r = window.peek16(0xC002, &type)) {
        errorPrint("ERROR, Map::mapShared, error %d during first peek!", r);
        return r;
    }
    if (int r = window.peek16(0xC006, &offset)) {
        errorPrint("ERROR, Map::mapShared, error %d during second peek!", r);
        return r;
    }
    // Closed by hand so that an unmap error is reported; the earlier returns leave it to the
    // destructor.
    if (int r = window.close()) {
        errorPrint("ERROR, Map::mapShared, error %d during unmap!", r);
        return r;
    }
    addrMod = 0x3D;
    // The offset register holds address bits 8 and up, and a page is 256 of its units: offset
    // 0x2000 with start page 1 gives 0x2100 * 256 = 0x210000.
    address = ((offset & offsetMask(type >> 12)) + userPageStart * 256u) * 256u;
    return I_ERR_NOERROR;
}

// Maps pages of a device's own memory. The ID register tells the address space, the type register
// the size and the offset register the base; all three are read before the fields of the map are
// set.
int Map::mapExtend(Session *session, int32_t la, uint32_t deadline) {
    if (la < 0 || la > 255) {
        errorPrint("ERROR, Map::mapExtend, invalid LA (%d)!", static_cast<int>(la));
        return I_ERR_BADMAP;
    }
    RegisterWindow window(session, deadline);
    if (int r = window.open()) {
        errorPrint("ERROR, Map::mapExtend, error %d during map!", r);
        return r;
    }
    const uint32_t regs = 0xC000u + 64u * static_cast<uint32_t>(la);
    uint16_t id = 0, type = 0, offset = 0;
    if (int r = window.peek16(regs, &id)) {
        errorPrint("ERROR, Map::mapExtend, error %d during peek!", r);
        return r;
    }
    const uint32_t s = id & 0x3000u;
    if (s == 0x3000 || s == 0x2000) {
        window.close();
        errorPrint("ERROR, Map::mapExtend, can't MAP_EXTEND an A16-only device!");
        return I_ERR_BADMAP;
    }
    if (int r = window.peek16(regs + 2, &type)) {
        errorPrint("ERROR, Map::mapExtend, error %d during peek (2)!", r);
        return r;
    }
    const unsigned m = type >> 12;
    // The size is 2^(23-m) bytes in A24 and 256 times that in A32. With m = 3 this is 1 MB or 16
    // pages in A24, and 4096 pages in A32. Large codes give less than a page and are rounded up to
    // one below, so a small device can still be mapped.
    uint64_t pages = (uint64_t{1} << (23 - m)) * (s == 0x1000 ? 256u : 1u) / 65536u;
    if (pages < 1) pages = 1;
    // Added in 64 bits, since a huge start page could wrap a 32-bit sum to a small number and
    // pass.
    if (uint64_t{userPageStart} + userPageCnt > pages) {
        window.close();
        errorPrint("ERROR, Map::mapExtend, can't MAP_EXTEND outside the devices memory!");
        return I_ERR_BADMAP;
    }
    if (int r = window.peek16(regs + 6, &offset)) {
        errorPrint("ERROR, Map::mapExtend, error %d during peek (3)!", r);
        return r;
    }
    offset &= offsetMask(m);
    if (int r = window.close()) {
        errorPrint("ERROR, Map::mapExtend, error %d during unmap!", r);
        return r;
    }
    if (s == 0) {
        addrMod = 0x3D;
        // In A24 the register holds address bits 8 to 23, in A32 bits 16 to 31. Offset 0x2000 with
        // start page 2 is therefore 0x220000 here and 0x20020000 in the A32 branch.
        address = (userPageStart * 256u + offset) * 256u;
    } else if (s == 0x1000) {
        addrMod = 0x0D;
        address = (offset + userPageStart) * 65536u;
    } else {
        errorPrint("ERROR, Map::mapExtend, oops, should have been an A24 or A32 device!");
        return I_ERR_INTERNAL;
    }
    return I_ERR_NOERROR;
}

// Spaces 0 and 3 have a fixed size and ignore the page count. The product is 64 bits wide because
// all 65536 pages of A32 make 2^32 bytes.
uint64_t Map::windowSize() const {
    if (userAddrSpace == 0) return 0x10000;
    if (userAddrSpace == 3) return 64;
    return static_cast<uint64_t>(userPageCnt) * 65536u;
}

// Waits for the resource lock within the deadline, then reuses a window of the same space and
// pages by raising its count, or builds a new one. Each successful call needs its own unmapWindow.
int Session::mapWindow(uint32_t deadline, Map **out, uint32_t space, uint32_t pageStart, uint32_t pageCnt) {
    *out = nullptr;
    if (int r = resource()->checkLock(this, VORBA_FLAG_LOCKWAIT, deadline)) return r;
    {
        std::lock_guard<std::mutex> l(mapLock_);
        for (Object *c = childHead; c; c = c->childNext) {
            auto *m = static_cast<Map *>(c);
            if (!m->matches(space, pageStart, pageCnt)) continue;
            if (m->nestCnt == kMaxNest) return I_ERR_NORSRC;
            ++m->nestCnt;
            *out = m;
            return I_ERR_NOERROR;
        }
    }
    auto *m = new (std::nothrow) Map(space, pageStart, pageCnt);
    if (!m) return I_ERR_NORSRC;
    // Without the map lock: the register windows of spaces 4 and 6 map and
    // peek through this session.
    if (int r = m->initObject(this, deadline)) {
        delete m;
        return r;
    }
    std::lock_guard<std::mutex> l(mapLock_);
    addChild(m);
    *out = m;
    return I_ERR_NOERROR;
}

// Compares addresses without touching the handle, so an unknown pointer is just not found. The
// caller must hold mapLock_ while the list is walked and for as long as it uses the result.
Map *Session::findMap(const void *handle) {
    for (Object *c = childHead; c; c = c->childNext)
        if (c == handle) return static_cast<Map *>(c);
    return nullptr;
}

// The handle must be a window of this session and the geometry must match the one it was mapped
// with; a mismatch leaves the count alone.
int Session::unmapWindow(const void *handle, uint32_t space, uint32_t pageStart, uint32_t pageCnt) {
    Map *gone = nullptr;
    {
        std::lock_guard<std::mutex> l(mapLock_);
        Map *m = findMap(handle);
        if (!m) return I_ERR_BADMAP;
        if (!m->matches(space, pageStart, pageCnt)) {
            errorPrint("ERROR, Session::unmap, space, pagestart or pagecnt do not match original map!\n");
            return I_ERR_BADMAP;
        }
        if (--m->nestCnt == 0) {
            delChild(m);
            gone = m;
        }
    }
    // Off the list already, so no other thread can find it, and its destructor runs without
    // mapLock_ held. For a window still in use gone is null and the delete does nothing.
    delete gone;
    return I_ERR_NOERROR;
}

}  // namespace fwlink

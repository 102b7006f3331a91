// Map windows and the session's operations on them: map, unmap and the
// single read (peek) through a window.
#include "fwlink/map.h"

#include <cstring>
#include <new>

#include "fwlink/buffer.h"
#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/packet.h"
#include "fwlink/resource.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {
namespace {

constexpr uint32_t kMaxNest = 0x0FFFFFFF;

// The module's fixed quadlet windows of A16 (0x2D) and A24 (0x3D) by
// width; 0 when the access needs a block packet.
uint32_t quadletWindow(uint8_t addrMod, int32_t width) {
    const bool a16 = addrMod == 0x2D, a24 = addrMod == 0x3D;
    if (!a16 && !a24) return 0;
    switch (width) {
    case 8: return a16 ? 0xE6000000u : 0xEB000000u;
    case 16: return a16 ? 0xE6010000u : 0xE7000000u;
    case 32: return a16 ? 0xEC000000u : 0xEA000000u;
    default: return 0;
    }
}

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

int Map::initObject(Object *) { return I_ERR_INTERNAL; }

int Map::initObject(Session *session, uint32_t) {
    parent_ = session;
    switch (userAddrSpace) {
    case 0:
        addrMod = 0x2D;
        address = 0;
        return I_ERR_NOERROR;
    default: return I_ERR_PARAM;
    }
}

uint64_t Map::windowSize() const {
    if (userAddrSpace == 0) return 0x10000;
    if (userAddrSpace == 3) return 64;
    return static_cast<uint64_t>(userPageCnt) * 65536u;
}

int Session::mapWindow(uint32_t deadline, Map **out, uint32_t space, uint32_t pageStart, uint32_t pageCnt) {
    *out = nullptr;
    if (int r = resource()->checkLock(this, VORBA_FLAG_LOCKWAIT, deadline)) return r;
    std::lock_guard<std::mutex> l(mapLock_);
    for (Object *c = childHead; c; c = c->childNext) {
        auto *m = static_cast<Map *>(c);
        if (!m->matches(space, pageStart, pageCnt)) continue;
        if (m->nestCnt == kMaxNest) return I_ERR_NORSRC;
        ++m->nestCnt;
        *out = m;
        return I_ERR_NOERROR;
    }
    auto *m = new (std::nothrow) Map(space, pageStart, pageCnt);
    if (!m) return I_ERR_NORSRC;
    if (int r = m->initObject(this, deadline)) {
        delete m;
        return r;
    }
    addChild(m);
    *out = m;
    return I_ERR_NOERROR;
}

Map *Session::findMap(const void *handle) {
    for (Object *c = childHead; c; c = c->childNext)
        if (c == handle) return static_cast<Map *>(c);
    return nullptr;
}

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
    delete gone;
    return I_ERR_NOERROR;
}

int Session::doPeek(const void *handle, uint32_t offset, int32_t width, uint32_t deadline, void *out) {
    std::lock_guard<std::mutex> l(mapLock_);
    const Map *m = findMap(handle);
    if (!m) {
        errorPrint("ERROR, Session::doPeek, invalid map handle 0x%x!",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
        return I_ERR_BADMAP;
    }
    if (width != 8 && width != 16 && width != 32 && width != 64) {
        errorPrint("ERROR, Session::doPeek, invalid data width %d!", width);
        return I_ERR_BADMAP;
    }
    const uint32_t bytes = static_cast<uint32_t>(width) / 8;
    if ((m->address + offset) % bytes) {
        errorPrint("ERROR, Session::doPeek, data not aligned on %d-bit boundary!", width);
        return I_ERR_INVLADDR;
    }
    if (static_cast<uint64_t>(offset) + bytes > m->windowSize()) {
        errorPrint("ERROR, Session::doPeek, offset out of range 0x%x!", offset);
        return I_ERR_BADMAP;
    }
    std::memset(out, 0, bytes);
    if (uint32_t window = quadletWindow(m->addrMod, width)) {
        uint8_t quadlet[4] = {};
        BufferQuadletRead q;
        q.dataPtr = quadlet;
        q.dest1394AddrHi = kUnitAddrHi;
        q.dest1394AddrLo = window + m->address + offset;
        if (int r = readPacket(kNoHandle, q, deadline)) return r;
        const uint32_t value = width == 8    ? quadlet[3]
                               : width == 16 ? static_cast<uint32_t>(quadlet[2] << 8 | quadlet[3])
                                             : static_cast<uint32_t>(quadlet[0]) << 24 | quadlet[1] << 16 |
                                                   quadlet[2] << 8 | quadlet[3];
        if (width == 8) {
            *static_cast<uint8_t *>(out) = static_cast<uint8_t>(value);
        } else if (width == 16) {
            const auto v16 = static_cast<uint16_t>(value);
            std::memcpy(out, &v16, sizeof v16);
        } else {
            std::memcpy(out, &value, sizeof value);
        }
        return I_ERR_NOERROR;
    }
    PacketSmallBlockRead p;
    p.count = bytes;
    p.src.address = m->address + offset;
    p.src.addrMod = m->addrMod;
    p.src.dataWidth = static_cast<uint8_t>(bytes);
    p.userMemory = static_cast<uint8_t *>(out);
    return sendPacket(p, deadline, kNoHandle);
}

}  // namespace fwlink

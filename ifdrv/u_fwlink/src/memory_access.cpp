// Reads, writes and block copies of VXI memory through the session's map
// windows: the operand checks, the module's quadlet windows for single
// A16 and A24 items, and block packets for the rest.
#include <cstring>

#include "fwlink/buffer.h"
#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/map.h"
#include "fwlink/packet.h"
#include "fwlink/resource.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {
namespace {

// The comparison is strict: 199 bytes go in a small packet, 200 in a large one. doBlockWrite and
// doBlockRead share the limit.
constexpr uint64_t kSmallBlockLimit = 200;  // bytes below it travel in the command packet
// A multiple of the four widths checkOperand accepts, so a read cut into pieces of this size keeps
// the alignment of its first item.
constexpr uint32_t kLargeReadPiece = 4096;
constexpr uint32_t kBulkBlock = 488;

// The module's fixed quadlet windows of A16 (0x2D) and A24 (0x3D) by
// width; 0 when the access needs a block packet.
uint32_t quadletWindow(uint8_t addrMod, int32_t width) {
    const bool a16 = addrMod == 0x2D, a24 = addrMod == 0x3D;
    // Other address modifiers have no window here, so even a single item of theirs travels in a
    // block packet.
    if (!a16 && !a24) return 0;
    switch (width) {
    case 8: return a16 ? 0xE6000000u : 0xEB000000u;
    case 16: return a16 ? 0xE6010000u : 0xE7000000u;
    case 32: return a16 ? 0xEC000000u : 0xEA000000u;
    // A 64-bit item does not fit a quadlet, so it falls back to a block packet too.
    default: return 0;
    }
}

// A side of a block packet at offset of the window.
BlockSide sideOf(const Map &m, uint64_t offset, int32_t width, bool increment) {
    BlockSide side;
    // The offset is cut to 32 bits, so it must already have passed checkOperand against the
    // window.
    side.address = m.address + static_cast<uint32_t>(offset);
    side.addrMod = m.addrMod;
    side.increment = increment ? 1 : 0;
    // The packet wants the width in bytes: 16 bits become 2.
    side.dataWidth = static_cast<uint8_t>(width / 8);
    return side;
}

// A block packet's count and side for bytes at offset of the window.
void aim(PacketBlockIO &p, const Map &m, uint64_t offset, int32_t width, bool increment, uint64_t bytes) {
    // The count field has 32 bits. Callers bound bytes first: doBlockWrite refuses more than
    // UINT32_MAX, and doBlockRead passes less than 200 or at most 4096.
    p.count = static_cast<uint32_t>(bytes);
    p.src = sideOf(m, offset, width, increment);
}

// Cuts a pointer to 32 bits so that it matches the %x of the error message; it is for printing,
// not for lookup.
unsigned handleWord(const void *handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

// Checks one side of an access and sets *out only on success. An empty side string means a single
// item (peek and poke); otherwise side is "source " or "destination ", and its first letter picks
// the offset's name in the message. The returned Map is used after the call, so callers hold
// mapLock_ around both.
int Session::checkOperand(const char *op, const char *side, const void *handle, uint64_t offset, int32_t width,
                          bool increment, uint64_t bytes, const Map **out) {
    const Map *m = findMap(handle);
    if (!m) {
        errorPrint("ERROR, Session::%s, invalid %smap handle 0x%x!", op, side, handleWord(handle));
        return I_ERR_BADMAP;
    }
    // Must come before the alignment test, which divides by the width in bytes and would divide by
    // zero for a width below 8.
    if (width != 8 && width != 16 && width != 32 && width != 64) {
        errorPrint("ERROR, Session::%s, invalid %sdata width %d!", op, side, width);
        return I_ERR_BADMAP;
    }
    const uint32_t item = static_cast<uint32_t>(width) / 8;
    // Alignment is that of the absolute address, not of the offset alone: a map at 0x1002 with
    // offset 2 gives 0x1004, which suits 32 bits although the offset does not.
    if ((m->address + offset) % item) {
        errorPrint("ERROR, Session::%s, %sdata not aligned on %d-bit boundary!", op, side, width);
        return I_ERR_INVLADDR;
    }
    const uint64_t size = m->windowSize();
    if (!*side) {  // peek and poke: one item
        // doPeek and doPoke pass a 32-bit offset, so this 64-bit sum cannot wrap.
        if (offset + item > size) {
            errorPrint("ERROR, Session::%s, offset out of range 0x%x!", op, static_cast<unsigned>(offset));
            return I_ERR_BADMAP;
        }
    } else {
        const char *name = side[0] == 's' ? "srcOffset" : "destOffset";
        // Without increment the same item is accessed over and over, so one item must fit the
        // window however many bytes are moved.
        const uint64_t span = increment ? bytes : item;
        // Written as a subtraction because offset + span could wrap in 64 bits. The first test
        // keeps size - offset from going below zero. With size 0x100 and offset 0xF0, a span of
        // 0x10 passes and 0x11 fails.
        if (offset > size || span > size - offset) {
            errorPrint("ERROR, Session::%s, %s (0x%x) plus %s (0x%x) out of range!", op, name,
                       static_cast<unsigned>(offset), increment ? "length" : "width", static_cast<unsigned>(span));
            return I_ERR_BADMAP;
        }
    }
    *out = m;
    return I_ERR_NOERROR;
}

// Reads one item whose operands checkOperand has accepted. The item is stored in out in host order
// on the quadlet path; out needs room for width / 8 bytes.
int Session::peekChecked(const Map &m, uint32_t offset, int32_t width, uint32_t deadline, void *out) {
    const uint32_t bytes = static_cast<uint32_t>(width) / 8;
    // Cleared first, so a failed quadlet read leaves zeros rather than old contents.
    std::memset(out, 0, bytes);
    if (uint32_t window = quadletWindow(m.addrMod, width)) {
        uint8_t quadlet[4] = {};
        BufferQuadletRead q;
        q.dataPtr = quadlet;
        q.dest1394AddrHi = kUnitAddrHi;
        // The window base, the map's address and the offset add up to the target. For a 16-bit A16
        // item at map address 0xC000 and offset 8 this is 0xE601C008.
        q.dest1394AddrLo = window + m.address + offset;
        if (int r = readPacket(kNoHandle, q, deadline)) return r;
        // The quadlet arrives with its high byte first, and a narrow item sits in the low bytes:
        // 00 00 12 34 gives 0x1234, of which a 16-bit read keeps the lower half.
        const uint32_t value =
            static_cast<uint32_t>(quadlet[0]) << 24 | quadlet[1] << 16 | quadlet[2] << 8 | quadlet[3];
        if (width == 8) {
            *static_cast<uint8_t *>(out) = static_cast<uint8_t>(value);
        } else if (width == 16) {
            // Copied with memcpy since out comes as an untyped pointer that need not be aligned
            // for the item.
            const auto v16 = static_cast<uint16_t>(value);
            std::memcpy(out, &v16, sizeof v16);
        } else {
            std::memcpy(out, &value, sizeof value);
        }
        return I_ERR_NOERROR;
    }
    PacketSmallBlockRead p;
    aim(p, m, offset, width, false, bytes);
    p.userMemory = static_cast<uint8_t *>(out);
    return sendPacket(p, deadline, kNoHandle);
}

// value holds width / 8 bytes in host order.
int Session::pokeChecked(const Map &m, uint32_t offset, int32_t width, const uint8_t *value, uint32_t deadline) {
    const uint32_t bytes = static_cast<uint32_t>(width) / 8;
    if (uint32_t window = quadletWindow(m.addrMod, width)) {
        uint32_t v = 0;
        // Narrow items are widened with zeros above them, so the byte 0x5A goes to setValue as
        // 0x0000005A.
        if (width == 8) {
            v = value[0];
        } else if (width == 16) {
            uint16_t v16 = 0;
            std::memcpy(&v16, value, sizeof v16);
            v = v16;
        } else {
            std::memcpy(&v, value, sizeof v);
        }
        BufferQuadletWrite q;
        q.setValue(v);
        q.dest1394AddrHi = kUnitAddrHi;
        q.dest1394AddrLo = window + m.address + offset;
        return writePacket(kNoHandle, q, deadline);
    }
    PacketSmallBlockWrite p;
    aim(p, m, offset, width, false, bytes);
    // The packet holds a pointer, not a copy, so value must last until sendPacket returns.
    p.data = value;
    return sendPacket(p, deadline, kNoHandle);
}

int Session::doPeek(const void *handle, uint32_t offset, int32_t width, uint32_t deadline, void *out) {
    // Held until the packet is finished, because the Map found under it is still in use.
    std::lock_guard<std::mutex> l(mapLock_);
    const Map *m = nullptr;
    if (int r = checkOperand("doPeek", "", handle, offset, width, false, 0, &m)) return r;
    return peekChecked(*m, offset, width, deadline, out);
}

int Session::doPoke(const void *handle, uint32_t offset, int32_t width, uint32_t low, uint32_t high,
                    uint32_t deadline) {
    std::lock_guard<std::mutex> l(mapLock_);
    const Map *m = nullptr;
    if (int r = checkOperand("doPoke", "", handle, offset, width, false, 0, &m)) return r;
    // The item in host order, as a block write would hold it.
    uint8_t value[8] = {};
    // The high word matters only for 64 bits; narrower items take the low bits, so low 0x12345678
    // at width 16 writes 0x5678.
    const uint64_t v = static_cast<uint64_t>(high) << 32 | low;
    const auto v8 = static_cast<uint8_t>(v);
    const auto v16 = static_cast<uint16_t>(v);
    const auto v32 = static_cast<uint32_t>(v);
    // Each width is copied from a variable of its own size, so the leading bytes of value are
    // right whatever the byte order of the host.
    if (width == 8) std::memcpy(value, &v8, sizeof v8);
    else if (width == 16) std::memcpy(value, &v16, sizeof v16);
    else if (width == 32) std::memcpy(value, &v32, sizeof v32);
    else std::memcpy(value, &v, sizeof v);
    return pokeChecked(*m, offset, width, value, deadline);
}

// Takes no lock itself: doBlockCopy calls it with mapLock_ held, and std::mutex cannot be locked
// twice by one thread.
int Session::doBlockWrite(uint32_t deadline, const void *handle, uint64_t offset, int32_t width, bool increment,
                          const uint8_t *host, uint64_t bytes) {
    const Map *m = nullptr;
    if (int r = checkOperand("doBlockWrite", "destination ", handle, offset, width, increment, bytes, &m)) return r;
    const auto at = static_cast<uint32_t>(offset);
    // A transfer of exactly one item goes the way of a poke, which lets it use a quadlet window.
    // Two 16-bit items make 32 bits, not 16, and go on to the block packets.
    if (bytes * 8 == static_cast<uint64_t>(width)) return pokeChecked(*m, at, width, host, deadline);
    if (bytes > UINT32_MAX) return I_ERR_PARAM;  // more than one packet can count
    if (bytes < kSmallBlockLimit) {
        PacketSmallBlockWrite small;
        aim(small, *m, offset, width, increment, bytes);
        small.data = host;
        return sendPacket(small, deadline, kNoHandle);
    }
    PacketLargeBlockWrite large;
    aim(large, *m, offset, width, increment, bytes);
    large.data = host;
    large.size = kBulkBlock;
    return sendPacket(large, deadline, kNoHandle);
}

// Runs under the mapLock_ of doBlockCopy, like doBlockWrite. If a later piece of a large read
// fails, the pieces before it are already in host and the error is returned without a count.
int Session::doBlockRead(uint32_t deadline, const void *handle, uint64_t offset, int32_t width, bool increment,
                         uint8_t *host, uint64_t bytes) {
    const Map *m = nullptr;
    if (int r = checkOperand("doBlockRead", "source ", handle, offset, width, increment, bytes, &m)) return r;
    if (bytes * 8 == static_cast<uint64_t>(width))
        return peekChecked(*m, static_cast<uint32_t>(offset), width, deadline, host);
    if (bytes < kSmallBlockLimit) {
        PacketSmallBlockRead small;
        aim(small, *m, offset, width, increment, bytes);
        small.userMemory = host;
        return sendPacket(small, deadline, kNoHandle);
    }
    for (uint64_t done = 0; done < bytes;) {
        // 10000 bytes are read as 4096, 4096 and 1808.
        const uint32_t piece = bytes - done < kLargeReadPiece ? static_cast<uint32_t>(bytes - done) : kLargeReadPiece;
        PacketLargeBlockRead p;
        // A side that does not increment is read at the same offset for each piece, while the host
        // pointer moves on.
        aim(p, *m, increment ? offset + done : offset, width, increment, piece);
        p.size = kBulkBlock;
        p.userMemory = host + done;
        if (int r = sendPacket(p, deadline, kNoHandle)) return r;
        done += piece;
    }
    return I_ERR_NOERROR;
}

// The two map handles choose the path: both set copies between windows, only a source map reads
// into host memory, only a destination map writes from it.
int Session::doBlockCopy(uint32_t deadline, const vorba_blockcopy &c) {
    // Both opcodes are treated alike; nothing below looks at the sign.
    if (c.operation != 2000 && c.operation != -2000) {
        errorPrint("ERROR, Session::doBlockCopy, invalid opcode %d!", c.operation);
        return I_ERR_BADMAP;
    }
    // The source is in the upper half and the destination in the lower, here and in increments:
    // 0x00200020 means 32 bits on both sides.
    const auto srcWidth = static_cast<int32_t>(c.widths >> 16), destWidth = static_cast<int32_t>(c.widths & 0xFFFF);
    if (srcWidth != destWidth) {
        errorPrint("ERROR, Session::doBlockCopy, source width != destination width!");
        return I_ERR_BADMAP;
    }
    const bool srcInc = (c.increments >> 16) != 0, destInc = (c.increments & 0xFFFF) != 0;
    const uint64_t bytes = static_cast<uint64_t>(srcWidth / 8) * c.count;
    std::lock_guard<std::mutex> l(mapLock_);
    if (c.source_map && c.destination_map) {
        const Map *src = nullptr, *dest = nullptr;
        if (int r = checkOperand("doBlockRW", "source ", c.source_map, c.source, srcWidth, srcInc, bytes, &src))
            return r;
        if (int r = checkOperand("doBlockRW", "destination ", c.destination_map, c.destination, destWidth, destInc,
                                 bytes, &dest))
            return r;
        if (bytes > UINT32_MAX) return I_ERR_PARAM;
        // This packet describes both sides and carries no data, so the bytes do not pass through
        // the host.
        PacketBlockRW p;
        p.count = static_cast<uint32_t>(bytes);
        p.src = sideOf(*src, c.source, srcWidth, srcInc);
        p.dest = sideOf(*dest, c.destination, destWidth, destInc);
        return sendPacket(p, deadline, kNoHandle);
    }
    // With neither map set both sides would be host memory. Past this line exactly one map is set,
    // which the following tests rely on.
    if (!c.source_map && !c.destination_map) return I_ERR_NOTSUPP;
    // The host side has no map, and its address has to increment; the VXI side may stay fixed.
    if ((c.source_map && !destInc) || (c.destination_map && !srcInc)) {
        errorPrint("ERROR, Session::doBlockCopy, local memory FIFO's not supported!\n");
        return I_ERR_NOTIMPL;
    }
    if (c.source_map) {
        // Without a destination map, destination is a host address rather than an offset. Null is
        // accepted only for a count of zero.
        auto *host = reinterpret_cast<uint8_t *>(c.destination);
        if (!host && bytes) return I_ERR_PARAM;
        return doBlockRead(deadline, c.source_map, c.source, srcWidth, srcInc, host, bytes);
    }
    const auto *host = reinterpret_cast<const uint8_t *>(c.source);
    if (!host && bytes) return I_ERR_PARAM;
    return doBlockWrite(deadline, c.destination_map, c.destination, destWidth, destInc, host, bytes);
}

}  // namespace fwlink

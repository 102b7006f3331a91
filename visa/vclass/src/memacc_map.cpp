/*
 * Keeps one window onto a VXI bus space or process memory and does single accesses and block moves
 * through it. hlMapAddress chooses a window around an offset and reuses the current one if it
 * matches, while llMapAddress maps the exact range it is given; llunmapAddress ends either. Peeks
 * and pokes check the address against the window, then use it directly if canDeref is set or else
 * go through TOVL with the map handle. The bounds minOffset and maxOffset, on which the window
 * checks rely, are recorded by hlMapAddress and not by llMapAddress.
 */
#include "memacc_map.h"

#include <algorithm>
#include <cstring>

#include "kdvisa/errlog.h"
#include "memacc.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "winhost/access.h"

using vclass::unlocked;

namespace {

// One past the last bus offset of each space.
constexpr ViBusAddress kEnd[4] = {0, 0x10000, 0x1000000, 0x100000000ull};

bool validWidth(ViUInt16 width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

// The TOVL session is borrowed: the destructor unmaps the window but does not close it. The period
// is noted so that a later unmap can tell whether TOVL was cleaned up in between.
MemaccMap::MemaccMap(Memacc *p, INST session)
    : parent(p), mapSession(session), period(TovlSession::tovlPeriod()), vxiLaddr(p->getVxiLa()) {}

MemaccMap::~MemaccMap() {
    if (mapped) llunmapAddress();
}

// Tells whether a block of process addresses lies in the window. Local windows accept everything.
bool MemaccMap::holds(uintptr_t address, ViBusSize bytes) const {
    if (!mapped) return false;
    if (!isBusSpace()) return true;
    const ViBusSize span = maxOffset - minOffset;
    // Written with subtractions so that address + bytes cannot wrap. With procAddr 0x5000 and a
    // span of 0x100, two bytes at 0x50FE fit (0xFE <= 0xFE), but four do not (0xFE > 0xFC).
    return address >= procAddr && bytes <= span && address - procAddr <= span - bytes;
}

// The same question as holds, asked with a bus offset and its space instead of a process address.
bool MemaccMap::covers(ViUInt16 space, ViBusAddress offset, ViBusSize bytes) const {
    if (!mapped || space != mapSpace) return false;
    if (space == VI_LOCAL_SPACE) return true;
    return offset >= minOffset && offset < maxOffset && bytes <= maxOffset - offset;
}

// Makes sure a window around offset is mapped and returns the process address for it. The window
// may be replaced, so addresses from earlier calls are valid only as long as the window stays the
// same.
ViStatus MemaccMap::hlMapAddress(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count,
                                 uintptr_t *address) {
    if (space > VI_A32_SPACE)
        return errLog(VI_ERROR_INV_SPACE, "MemaccMap::hlMapAddress: bad map space = 0x%lx", (unsigned long)space);
    // The window length is chosen in this method, not by the caller, so a length error from below
    // is reported as a bad offset.
    auto asOffset = [](ViStatus s) { return s == VI_ERROR_INV_LENGTH ? VI_ERROR_INV_OFFSET : s; };
    if (space == VI_LOCAL_SPACE) {
        // Local offsets are process addresses; the one local window is the
        // whole address space.
        if (mapped && mapSpace != space) {
            ViStatus s = llunmapAddress();
            if (s != VI_SUCCESS) return asOffset(s);
        }
        if (!mapped) {
            uintptr_t a = 0;
            ViStatus s = llMapAddress(space, 0, ~ViBusSize{0}, 0, nullptr, &a);
            if (s != VI_SUCCESS) return asOffset(s);
            minOffset = 0;
            maxOffset = ~ViBusAddress{0};
        }
        *address = mapAddr = static_cast<uintptr_t>(offset);
        return VI_SUCCESS;
    }
    const ViBusSize w = parent->space(space).windowSize();
    if (w == 0) return errLog(VI_ERROR_ALLOC, "MemaccMap::hlMapAddress: no window in space %d", space);
    // Windows start at multiples of their size, so nearby offsets share one. With w = 0x100000,
    // offset 0x234567 gives the window 0x200000 to 0x300000.
    const ViBusAddress start = w * (offset / w);
    // A window ends with its space, so the last piece of a space is
    // mapped, not refused.
    const ViBusAddress end = std::min(start + w, kEnd[space]);
    // Any difference in space or bounds drops the old window first, because llMapAddress refuses
    // to map while one is present.
    if (mapped && (space != mapSpace || start != minOffset || end != maxOffset)) {
        ViStatus s = llunmapAddress();
        if (s != VI_SUCCESS) return asOffset(s);
    }
    if (!mapped) {
        uintptr_t a = 0;
        ViStatus s = llMapAddress(space, start, end - start, 0, nullptr, &a);
        if (s != VI_SUCCESS) return asOffset(s);
        minOffset = start;
        maxOffset = end;
    }
    *address = mapAddr = procAddr + static_cast<uintptr_t>(offset - minOffset);
    // The window stays mapped when this or the next test fails. A block that crosses the window's
    // end is refused even where the space goes on: in a window ending at 0x300000, width 4 at
    // 0x2FFFFE fails.
    if (offset + width > maxOffset) return errLog(VI_ERROR_INV_OFFSET, "Memaccmap::hlMapAddress: offset is too large");
    if (count * width > maxOffset - offset)
        return errLog(VI_ERROR_INV_SIZE, "Memaccmap::hlMapAddress: size is too large");
    return VI_SUCCESS;
}

// Checks a request without changing anything. Local space passes with no range test, which is what
// lets hlMapAddress ask for the whole address space.
ViStatus MemaccMap::llCheckMapAddressParms(ViUInt16 space, ViBusAddress offset, ViBusSize size, ViBoolean access) {
    if (size == 0) return errLog(VI_ERROR_INV_LENGTH, "MemaccMap::llCheckMapAddressParms:  mapSize == 0");
    if (mapped)
        return errLog(VI_ERROR_WINDOW_MAPPED, "MemaccMap::llCheckMapAddressParms:  This session already has a map");
    if (access)
        return errLog(VI_ERROR_INV_ACC_MODE, "MemaccMap::llCheckMapAddressParms: access mode must be FALSE");
    if (space == VI_A16_SPACE || space == VI_A24_SPACE) {
        const ViBusAddress end = kEnd[space];
        // Has to come before the size test, whose end - offset would wrap for an offset past the
        // end.
        if (offset >= end)
            return errLog(VI_ERROR_INV_OFFSET, "MemaccMap::llCheckMapAddressParms: offset (0x%lx) > mapped memory size (0x%lx)",
                          (unsigned long)offset, (unsigned long)end);
        if (size > end - offset)
            return errLog(VI_ERROR_INV_LENGTH, "MemaccMap::llCheckMapAddressParms: (offset+size) (0x%lx + 0x%lx) too large",
                          (unsigned long)offset, (unsigned long)size);
    }
    if (space == VI_A24_SPACE && size > parent->space(space).windowSize())
        return errLog(VI_ERROR_INV_LENGTH, "MemaccMap::llCheckMapAddressParms: A24 size (0x%lx) > max window size (0x%lx)",
                      (unsigned long)size, (unsigned long)parent->space(space).windowSize());
    if (space == VI_A32_SPACE) {
        if (size > parent->space(space).windowSize())
            return errLog(VI_ERROR_INV_LENGTH,
                          "MemaccMap::llCheckMapAddressParms: A32 size (0x%lx) > max window size (0x%lx)",
                          (unsigned long)size, (unsigned long)parent->space(space).windowSize());
        if (offset >= kEnd[space] || size > kEnd[space] - offset)
            return errLog(VI_ERROR_INV_LENGTH, "MemaccMap::llCheckMapAddressParms: (offset+size) (0x%lx + 0x%lx) too large",
                          (unsigned long)offset, (unsigned long)size);
    }
    // Spaces above A32 match none of the range tests, so kEnd is not indexed with them before they
    // are refused here.
    if (space > VI_A32_SPACE) return errLog(VI_ERROR_INV_SPACE, "MemaccMap::llCheckMapAddressParms");
    return VI_SUCCESS;
}

ViStatus MemaccMap::llMapAddress(ViUInt16 space, ViBusAddress offset, ViBusSize size, ViUInt16 ownerP,
                                 ViAddr suggestedP, uintptr_t *address) {
    ViStatus s = llCheckMapAddressParms(space, offset, size, VI_FALSE);
    if (s != VI_SUCCESS) return s;
    tovl_map handle = 0;
    uintptr_t addr = 0;
    if (space == VI_LOCAL_SPACE) {
        addr = static_cast<uintptr_t>(offset);
        canDeref = 1;
    } else {
        if (space == VI_A16_SPACE) {
            // A16 is 0x10000 bytes, a single 64 KB page, so it is mapped whole whatever the
            // offset.
            tovlMapSpace = 0;
            tovlPageStart = 0;
            tovlPageCnt = 1;
        } else {
            tovlMapSpace = space == VI_A24_SPACE ? 1 : 2;
            // TOVL maps whole 64 KB pages: the start is rounded down and the count rounded up.
            // Offset 0x12F000 with size 0x2000 gives start page 0x12 and (0xF000 + 0x2000 +
            // 0xFFFF) >> 16 = 2 pages.
            tovlPageStart = static_cast<uint32_t>(offset >> 16);
            tovlPageCnt = static_cast<uint32_t>(((offset & 0xFFFF) + size + 0xFFFF) >> 16);
        }
        handle = unlocked([&] {
            // Resets the session's error, so that the number read after a failed imapx is not left
            // over from an earlier call.
            icauseerr(mapSession, 0, 0);
            return imapx(mapSession, tovlMapSpace, tovlPageStart, tovlPageCnt);
        });
        if (!handle) return mapTovlError(igeterrno(), "MemaccSession::llMapAddress: imapx");
        unsigned char flag = 0;
        s = mapTovlError(unlocked([&] { return iderefptr(mapSession, handle, &flag); }),
                         "MemacccSession::llMapAddress: iderefptr");
        if (s != VI_SUCCESS) {
            // mapped is not set yet, so llunmapAddress would skip this mapping; it has to be
            // released here.
            unlocked([&] { return iunmapx(mapSession, handle, tovlMapSpace, tovlPageStart, tovlPageCnt); });
            return s;
        }
        canDeref = flag ? 1 : 0;
        // The handle stands for the start of the first page, so the rest of the offset inside that
        // page is added: 0xF000 for offset 0x12F000.
        addr = handle + static_cast<uintptr_t>(space == VI_A16_SPACE ? offset : offset & 0xFFFF);
    }
    mapSpace = space;
    mapOffset = offset;
    mapSize = size;
    owner = ownerP;
    suggested = suggestedP;
    procAddr = addr;
    tovlMapHandle = handle;
    mapped = 1;
    *address = addr;
    return VI_SUCCESS;
}

// Does nothing and succeeds without a window, so callers need not test first. The flag is cleared
// before TOVL is called, so the window counts as gone even if iunmapx fails.
ViStatus MemaccMap::llunmapAddress() {
    if (!mapped) return VI_SUCCESS;
    mapped = 0;
    // After TOVL's clean-up the mapping went with the map session.
    if (!isBusSpace() || period != TovlSession::tovlPeriod()) return VI_SUCCESS;
    return mapTovlError(
        unlocked([&] { return iunmapx(mapSession, tovlMapHandle, tovlMapSpace, tovlPageStart, tovlPageCnt); }),
        "MemaccMap::llunmapAddress: iunmapx");
}

// The width test must come first: a width of 0 would make the remainder below divide by zero.
// Alignment is judged on the process address, so 0x1002 is refused for width 4.
ViStatus MemaccMap::llCheckLlParms(uintptr_t address, ViUInt16 width) {
    if (!validWidth(width)) return errLog(VI_ERROR_INV_WIDTH, "MemaccMap::llCheckLlParms: width %d is invalid", width);
    if (!mapped) return errLog(VI_ERROR_WINDOW_NMAPPED, "MemaccMap::llCheckLlParms");
    if (address % width)
        return errLog(VI_ERROR_NSUP_ALIGN_OFFSET, "MapInfo::llCheckLlParms: invalid offset for %d bit transfer",
                      width * 8);
    if (!holds(address, width)) return errLog(VI_ERROR_INV_OFFSET, "MemaccMap::llCheckLlParms: address outside the window");
    return VI_SUCCESS;
}

ViStatus MemaccMap::llPeek(uintptr_t address, ViUInt16 width, ViUInt32 *value) {
    ViStatus s = llCheckLlParms(address, width);
    if (s != VI_SUCCESS) return s;
    // The checked access reports a fault as a nonzero result, which becomes a bus error status.
    if (canDeref) {
        if (kdh_access_read_checked(address, width * 8, value) != 0)
            return errLog(VI_ERROR_BERR, "MemaccMap::llPeek: bus error");
        return VI_SUCCESS;
    }
    const uint32_t off = tovlOffset(address);
    int err = 0;
    // Narrow items are fetched into a variable of their own size and then widened, which leaves
    // the upper bits of value zero.
    switch (width) {
    case 1: {
        uint8_t v = 0;
        err = unlocked([&] { return ifetchx8(mapSession, tovlMapHandle, off, &v); });
        *value = v;
        break;
    }
    case 2: {
        uint16_t v = 0;
        err = unlocked([&] { return ifetchx16(mapSession, tovlMapHandle, off, &v); });
        *value = v;
        break;
    }
    // llCheckLlParms lets through 1, 2 and 4 only, so this is width 4.
    default: err = unlocked([&] { return ifetchx32(mapSession, tovlMapHandle, off, value); }); break;
    }
    return mapTovlError(err, "MemaccMapINfo::llPeek");
}

// Mirrors llPeek. Only the low bytes are stored for narrow widths: 0x1234 with width 1 writes
// 0x34.
ViStatus MemaccMap::llPoke(uintptr_t address, ViUInt16 width, ViUInt32 value) {
    ViStatus s = llCheckLlParms(address, width);
    if (s != VI_SUCCESS) return s;
    if (canDeref) {
        if (kdh_access_write_checked(address, width * 8, value) != 0)
            return errLog(VI_ERROR_BERR, "MemaccMap::llPoke: bus error");
        return VI_SUCCESS;
    }
    const uint32_t off = tovlOffset(address);
    int err = unlocked([&] {
        switch (width) {
        case 1: return istorex8(mapSession, tovlMapHandle, off, static_cast<uint8_t>(value));
        case 2: return istorex16(mapSession, tovlMapHandle, off, static_cast<uint16_t>(value));
        default: return istorex32(mapSession, tovlMapHandle, off, value);
        }
    });
    return mapTovlError(err, "MemaccMap::llPoke:");
}

// Called on the source's map, with dst as the map of the destination; either may be local. The
// count is in items of width bytes.
ViStatus MemaccMap::llMove(MemaccMap *dst, uintptr_t srcAddress, ViUInt16 width, ViInt32 srcIncrement,
                           uintptr_t dstAddress, ViInt32 dstIncrement, ViUInt32 count) {
    ViStatus s = llCheckLlParms(srcAddress, width);
    if (s != VI_SUCCESS) return s;
    // Both windows hold what is moved.
    const ViBusSize bytes = ViBusSize{count} * width;
    // A side with increment 0 stays on one item and needs room for that alone; 100 items of width
    // 4 need 400 bytes on a side that steps.
    if (!holds(srcAddress, srcIncrement ? bytes : width) || !dst->holds(dstAddress, dstIncrement ? bytes : width))
        return errLog(VI_ERROR_INV_LENGTH, "MemaccMap::llMove: the block leaves its window");
    // The source's map session serves both sides if either is on the bus; 0 marks a purely local
    // move.
    const INST session = isBusSpace() || dst->isBusSpace() ? mapSession : 0;
    const tovl_map srcHandle = isBusSpace() ? tovlMapHandle : 0;
    const tovl_map dstHandle = dst->isBusSpace() ? dst->tovlMapHandle : 0;
    // TOVL takes a handle and an offset from it. A local side has handle 0, so its offset is the
    // full process address.
    const uintptr_t srcOff = srcAddress - srcHandle, dstOff = dstAddress - dstHandle;
    const int bits = width * 8;
    // Copying item by item honours the increments: a side with increment 0 is read or written
    // again at the same address.
    if (!session) {
        // Process memory on both sides.
        for (ViUInt32 i = 0; i < count; ++i)
            std::memmove(reinterpret_cast<void *>(dstAddress + (dstIncrement ? uintptr_t{i} * width : 0)),
                         reinterpret_cast<const void *>(srcAddress + (srcIncrement ? uintptr_t{i} * width : 0)), width);
        return VI_SUCCESS;
    }
    return mapTovlError(unlocked([&] {
                            return iblockmovex(session, srcHandle, srcOff, bits, srcIncrement, dstHandle, dstOff,
                                               bits, dstIncrement, count, 0);
                        }),
                        "MemaccMap::llMove:");
}

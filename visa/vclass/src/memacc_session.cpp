// The MEMACC session: single accesses through a pooled map, block moves
// split where windows end, and the session's own window.
#include <algorithm>
#include <cstring>
#include <new>

#include "instr_contexts.h"
#include "kdvisa/errlog.h"
#include "lock_oper.h"
#include "memacc.h"
#include "tovl_call.h"
#include "tovl_error.h"

using vclass::LockOper;
using vclass::unlocked;

namespace {

// The most items one block move of TOVL's takes.
constexpr ViBusSize MAX_ITEMS = 0x10000000;

// The block moves accept just these widths; hlmove tests both sides with it before it divides by
// the width or touches a map.
bool validWidth(ViUInt16 width) { return width == 1 || width == 2 || width == 4; }

// The item of the generic forms, in the caller's buffer of width bytes.
void toBuffer(ViUInt8 *out, ViUInt16 width, ViUInt32 v) {
    // Narrowing goes through a variable of the item's own size, so the low bits are stored in host
    // byte order whichever that is: 0x12345678 at width 2 stores 0x5678. memcpy is used because
    // the caller's byte buffer need not be aligned. Any width other than 1 or 2 writes four bytes,
    // so callers come here only after the access itself succeeded.
    if (width == 1) *out = static_cast<ViUInt8>(v);
    else if (width == 2) {
        const auto h = static_cast<ViUInt16>(v);
        std::memcpy(out, &h, 2);
    } else std::memcpy(out, &v, 4);
}

// The reverse of toBuffer. Narrow items are zero-extended, never sign-extended: the byte 0xFF
// gives 0x000000FF. A width other than 1, 2 or 4 reads nothing from the buffer and gives 0.
ViUInt32 fromBuffer(const ViUInt8 *in, ViUInt16 width) {
    ViUInt32 v = 0;
    if (width == 1) v = *in;
    else if (width == 2) {
        ViUInt16 h = 0;
        std::memcpy(&h, in, 2);
        v = h;
    } else if (width == 4) std::memcpy(&v, in, 4);
    return v;
}

// Writes sizeof(T) bytes through an untyped pointer, so each call names T explicitly: it must be
// the type the caller's variable has for that attribute, or the write would be too short or run
// past it.
template <class T>
ViStatus answer(void *out, T value) {
    *static_cast<T *>(out) = value;
    return VI_SUCCESS;
}

}  // namespace

// The base session comes first, since the interface session asked for below belongs to it. A
// failure to get the per-process data ends the open before a reference is counted.
ViStatus MemaccSession::initObject() {
    ViStatus s = TovlSession::initObject();
    if (s != VI_SUCCESS) return s;
    // Without the process's maps the session could do nothing: the open
    // fails with the reason.
    s = memacc()->getPerProcData(&procData);
    if (s != VI_SUCCESS) return s;
    // Pairs with the release in the destructor; the session holds this one reference for its whole
    // life.
    procData->addRef();
    const INST intf = getTovlIntfSess();
    ViUInt16 caps = 0;
    // The capabilities are optional: when there is no interface session or the command fails,
    // intfCaps keeps the value it had and the open still succeeds.
    if (intf && unlocked([&] { return icmd(intf, 20, 2, 2, &caps); }) == 0) intfCaps = caps;
    return VI_SUCCESS;
}

// The window goes first because its map belongs to procData, whose destructor deletes the maps in
// its lists. The session whose release brings the count to 0 or below has the resource delete the
// data; procData is still null if the open never got that far.
MemaccSession::~MemaccSession() {
    dropWindow();
    if (procData && procData->release() <= 0) memacc()->deletePerProcData(procData);
    procData = nullptr;
}

// Undoes mapAddress and brings the window attributes back to their unmapped values. Each part is
// guarded, so a call without a window changes nothing that matters; the destructor relies on that.
void MemaccSession::dropWindow() {
    // One exit for the one enterLockOper that mapAddress left open; the flag keeps the two
    // balanced.
    if (windowBracket) exitLockOper();
    windowBracket = false;
    if (map && procData) procData->releaseMap(map);
    map = nullptr;
    winBase = 0;
    winSize = 0;
    winAccess = VI_NMAPPED;
}

// Only the two increments can be set here. The window attributes change through mapAddress and
// dropWindow alone, and attributes unknown here go to the base session.
ViStatus MemaccSession::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_KDATTR_INTF_CAPS:
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_WIN_ACCESS_PRIV:
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_DEST_BYTE_ORDER:
    case VI_ATTR_WIN_BYTE_ORDER:
    case VI_ATTR_WIN_BASE_ADDR:
    case VI_ATTR_WIN_SIZE:
    case VI_ATTR_WIN_ACCESS:
        return errLog(VI_ERROR_ATTR_READONLY, "Memacc::setAttribute: (0x%lx)", (unsigned long)attribute);
    case VI_ATTR_SRC_INCREMENT:
    case VI_ATTR_DEST_INCREMENT:
        // An increment is a choice, not a distance: 0 keeps that side at one address (a FIFO
        // register, say), 1 steps it by one item. Larger values are refused and leave the old
        // setting in place.
        if (value > 1)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "MemaccSession::setAttribute (0x%lx), state = %ld",
                          (unsigned long)attribute, (long)value);
        (attribute == VI_ATTR_SRC_INCREMENT ? srcIncrement : destIncrement) = static_cast<ViInt32>(value);
        return VI_SUCCESS;
    default: return TovlSession::setAttribute(attribute, value);
    }
}

ViStatus MemaccSession::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_KDATTR_INTF_CAPS: return answer<ViUInt16>(value, intfCaps);
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_WIN_ACCESS_PRIV:
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_DEST_BYTE_ORDER:
    // Privileges and byte orders are fixed at 0 for this session, which is why setAttribute
    // reports them read-only.
    case VI_ATTR_WIN_BYTE_ORDER: return answer<ViUInt16>(value, 0);
    case VI_ATTR_WIN_BASE_ADDR: return answer<ViBusAddress>(value, winBase);
    case VI_ATTR_WIN_SIZE: return answer<ViBusSize>(value, winSize);
    case VI_ATTR_WIN_ACCESS: return answer<ViUInt16>(value, winAccess);
    case VI_ATTR_SRC_INCREMENT: return answer<ViInt32>(value, srcIncrement);
    case VI_ATTR_DEST_INCREMENT: return answer<ViInt32>(value, destIncrement);
    default: return TovlSession::getAttribute(attribute, value);
    }
}

// A session has at most one window. On success it keeps both the map's use count and the lock
// operation until dropWindow, so every successful call needs an unmapAddress or the session's end.
ViStatus MemaccSession::mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access, ViAddr suggested,
                                   ViAddr *address) {
    if (map) return errLog(VI_ERROR_WINDOW_MAPPED, "MemaccSession::mapAddress: This session already has a map");
    if (size == 0) return errLog(VI_ERROR_INV_SIZE, "MemaccSession::mapAddress: size %d is invalid", (int)size);
    if (access) return errLog(VI_ERROR_INV_ACC_MODE, "MemaccSession::mapAddress:");
    if (enterLockOper() != VI_SUCCESS) return VI_ERROR_RSRC_LOCKED;
    uintptr_t addr = 0;
    MemaccMap *m = nullptr;
    // Width 1 makes the count a number of bytes, so size is checked and mapped as given.
    ViStatus s = procData->getMemaccMap(&m, space, base, 1, size, VI_FALSE, suggested, &addr);
    if (s != VI_SUCCESS) {
        exitLockOper();
        // The pool speaks of a length where this call's parameter is a size. In A16, base 0xFF00
        // with size 0x200 has its last byte 0x1FF past the base, but only 0xFF remain up to
        // 0xFFFF, so checkRange answers VI_ERROR_INV_LENGTH and the caller gets VI_ERROR_INV_SIZE.
        return s == VI_ERROR_INV_LENGTH ? VI_ERROR_INV_SIZE : s;
    }
    // Set only once the mapping has succeeded; the failure path above has already left the lock
    // operation itself.
    windowBracket = true;
    map = m;
    mapSpace = space;
    winBase = base;
    winSize = size;
    // Tells the caller whether the returned address may be used as a pointer or only through the
    // peek and poke calls.
    winAccess = m->canDereference() ? VI_DEREF_ADDR : VI_USE_OPERS;
    *address = reinterpret_cast<ViAddr>(addr);
    return VI_SUCCESS;
}

ViStatus MemaccSession::unmapAddress() {
    if (!map) return errLog(VI_ERROR_WINDOW_NMAPPED, "MemaccSession::unmapAddress: No map on this session to unmap");
    dropWindow();
    return VI_SUCCESS;
}

// No lock operation is entered here: the one mapAddress entered lasts as long as the window. The
// address is a process address inside that window, not a bus offset.
ViStatus MemaccSession::peekItem(ViAddr address, ViUInt16 width, ViUInt32 *value) {
    if (!map) return errLog(VI_ERROR_WINDOW_NMAPPED, "MemaccSession::peek");
    return map->llPeek(reinterpret_cast<uintptr_t>(address), width, value);
}

ViStatus MemaccSession::pokeItem(ViAddr address, ViUInt16 width, ViUInt32 value) {
    if (!map) return errLog(VI_ERROR_WINDOW_NMAPPED, "MemaccSession::poke");
    return map->llPoke(reinterpret_cast<uintptr_t>(address), width, value);
}

// The common path of the single reads: borrow a map that covers the item, read through it, give it
// back. The map is released whether or not the read worked, because a map still counted as in use
// cannot be taken for another window.
ViStatus MemaccSession::inItem(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt32 *value) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    MemaccMap *m = nullptr;
    uintptr_t addr = 0;
    ViStatus s = procData->getMemaccMap(&m, space, offset, width, 1, VI_FALSE, nullptr, &addr);
    if (s != VI_SUCCESS) return s;
    s = m->llPeek(addr, width, value);
    procData->releaseMap(m);
    return s;
}

// The same borrow, access and release as inItem, for a write.
ViStatus MemaccSession::outItem(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt32 value) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    MemaccMap *m = nullptr;
    uintptr_t addr = 0;
    ViStatus s = procData->getMemaccMap(&m, space, offset, width, 1, VI_FALSE, nullptr, &addr);
    if (s != VI_SUCCESS) return s;
    s = m->llPoke(addr, width, value);
    procData->releaseMap(m);
    return s;
}

ViStatus MemaccSession::in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) {
    ViUInt32 v = 0;
    ViStatus s = inItem(space, offset, width, &v);
    // The caller's buffer is written only on success; in8, in16 and the peek forms keep the same
    // rule.
    if (s == VI_SUCCESS) toBuffer(value, width, v);
    return s;
}

ViStatus MemaccSession::in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value) {
    ViUInt32 v = 0;
    ViStatus s = inItem(space, offset, 1, &v);
    if (s == VI_SUCCESS) *value = static_cast<ViUInt8>(v);
    return s;
}

ViStatus MemaccSession::in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value) {
    ViUInt32 v = 0;
    ViStatus s = inItem(space, offset, 2, &v);
    if (s == VI_SUCCESS) *value = static_cast<ViUInt16>(v);
    return s;
}

ViStatus MemaccSession::in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value) {
    return inItem(space, offset, 4, value);
}

ViStatus MemaccSession::out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) {
    // The item is read from the caller's buffer before any lock or map is taken.
    return outItem(space, offset, width, fromBuffer(value, width));
}

ViStatus MemaccSession::out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) { return outItem(space, offset, 1, value); }
ViStatus MemaccSession::out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value) { return outItem(space, offset, 2, value); }
ViStatus MemaccSession::out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) { return outItem(space, offset, 4, value); }

ViStatus MemaccSession::peek(ViAddr address, ViUInt16 width, ViUInt8 *value) {
    ViUInt32 v = 0;
    ViStatus s = peekItem(address, width, &v);
    if (s == VI_SUCCESS) toBuffer(value, width, v);
    return s;
}

ViStatus MemaccSession::peek8(ViAddr address, ViUInt8 *value) {
    ViUInt32 v = 0;
    ViStatus s = peekItem(address, 1, &v);
    if (s == VI_SUCCESS) *value = static_cast<ViUInt8>(v);
    return s;
}

ViStatus MemaccSession::peek16(ViAddr address, ViUInt16 *value) {
    ViUInt32 v = 0;
    ViStatus s = peekItem(address, 2, &v);
    if (s == VI_SUCCESS) *value = static_cast<ViUInt16>(v);
    return s;
}

ViStatus MemaccSession::peek32(ViAddr address, ViUInt32 *value) { return peekItem(address, 4, value); }

ViStatus MemaccSession::poke(ViAddr address, ViUInt16 width, ViUInt8 *value) {
    return pokeItem(address, width, fromBuffer(value, width));
}

ViStatus MemaccSession::poke8(ViAddr address, ViUInt8 value) { return pokeItem(address, 1, value); }
ViStatus MemaccSession::poke16(ViAddr address, ViUInt16 value) { return pokeItem(address, 2, value); }
ViStatus MemaccSession::poke32(ViAddr address, ViUInt32 value) { return pokeItem(address, 4, value); }

// Moves count items piece by piece, each piece ending where the nearer of the two windows ends.
// The lock operation covers the whole loop, but maps are held for one piece at a time.
ViStatus MemaccSession::hlmove(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViInt32 srcInc,
                               ViUInt16 dstSpace, ViBusAddress dstOffset, ViUInt16 dstWidth, ViInt32 dstInc,
                               ViBusSize count) {
    if (!validWidth(srcWidth)) return errLog(VI_ERROR_INV_WIDTH, "MemaccSession::hlmove: invalid src width");
    if (!validWidth(dstWidth)) return errLog(VI_ERROR_INV_WIDTH, "MemaccSession::hlmove: invalid dst width");
    // Both widths are valid by now; a move that would convert between them is not supported.
    if (srcWidth != dstWidth) return errLog(VI_ERROR_NSUP_VAR_WIDTH, "MemaccSession::hlmove:");
    const ViUInt16 w = srcWidth;
    // The whole block must fit its spaces before anything moves.
    ViStatus s = procData->checkRange(srcSpace, srcOffset, w, srcInc ? count : 1);
    // A side that does not step is checked for a single item. At A16 offset 0xFFFE with width 2,
    // 100 items pass with increment 0, while with increment 1 their 200 bytes leave the space.
    if (s == VI_SUCCESS && count) s = procData->checkRange(dstSpace, dstOffset, w, dstInc ? count : 1);
    // An empty move succeeds even when the source check has complained, since checkRange treats a
    // count of 0 as an error.
    if (s != VI_SUCCESS || count == 0) return count == 0 ? VI_SUCCESS : s;
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    while (count > 0) {
        MemaccMap *from = nullptr, *to = nullptr;
        uintptr_t fromAddr = 0, toAddr = 0;
        // Asking for one item only gets a window that holds the current offset; asking for the
        // whole count would fail for a block larger than a window.
        s = procData->getMemaccMap(&from, srcSpace, srcOffset, w, 1, VI_FALSE, nullptr, &fromAddr);
        if (s != VI_SUCCESS) return s;
        // The source map stays counted meanwhile, so the pool cannot remap it for the destination.
        // If one window covers both offsets, both pointers name the same map, counted twice, and
        // both releases below are needed.
        s = procData->getMemaccMap(&to, dstSpace, dstOffset, w, 1, VI_FALSE, nullptr, &toAddr);
        if (s != VI_SUCCESS) {
            procData->releaseMap(from);
            return s;
        }
        // The cap also makes the count fit the ViUInt32 that llMove takes.
        ViBusSize n = std::min(count, MAX_ITEMS);
        // Whole items left in the window: with its end at 0x10000, offset 0xFFF0 and width 4, 16
        // bytes give 4 items. The mapping guarantees room for at least one item, so n is never 0
        // and the loop always advances.
        if (srcInc) n = std::min<ViBusSize>(n, (from->windowEnd() - srcOffset) / w);
        if (dstInc) n = std::min<ViBusSize>(n, (to->windowEnd() - dstOffset) / w);
        s = from->llMove(to, fromAddr, w, srcInc, toAddr, dstInc, static_cast<ViUInt32>(n));
        procData->releaseMap(from);
        procData->releaseMap(to);
        // Pieces moved in earlier rounds stay moved; the caller is not told how many there were.
        if (s != VI_SUCCESS) return s;
        if (srcInc) srcOffset += n * w;
        if (dstInc) dstOffset += n * w;
        count -= n;
    }
    return VI_SUCCESS;
}

ViStatus MemaccSession::move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                             ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) {
    // The increments are the session's attributes as they stand at the time of the call.
    return hlmove(srcSpace, srcOffset, srcWidth, srcIncrement, destSpace, destOffset, destWidth, destIncrement, length);
}

ViStatus MemaccSession::moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                                  ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViJobId *jobId) {
    *jobId = MOVE_JOB;
    // The move is complete, or has failed, before this call returns; nothing runs in the
    // background.
    ViStatus s = move(srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, length);
    postMoveCompletion(this, s, destSpace, srcOffset, destOffset, length, "MemaccSession");
    // Returned even when the move failed: its status s travels with the completion posted above,
    // so callers must look there for the result.
    return VI_SUCCESS_SYNC;
}

// The buffer side is the local space, with the buffer's process address as offset and a fixed
// increment of 1; only the bus side follows the session's attribute. With srcIncrement 0, a
// moveIn16 of length 4 reads one register four times and fills buf[0] to buf[3].
#define KD_MOVE_IN_OUT(BITS, TYPE, WIDTH)                                                                       \
    ViStatus MemaccSession::moveIn##BITS(ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) {     \
        return hlmove(space, offset, WIDTH, srcIncrement, VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), WIDTH, \
                      1, length);                                                                               \
    }                                                                                                           \
    ViStatus MemaccSession::moveOut##BITS(ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) {    \
        return hlmove(VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), WIDTH, 1, space, offset, WIDTH,          \
                      destIncrement, length);                                                                   \
    }

// The length counts items, not bytes: a 32-bit move of length 8 needs a buffer of 32 bytes.
KD_MOVE_IN_OUT(8, ViUInt8, 1)
KD_MOVE_IN_OUT(16, ViUInt16, 2)
KD_MOVE_IN_OUT(32, ViUInt32, 4)

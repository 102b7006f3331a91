// The GPIB-VXI MEMACC session: every access is a call of the
// command-module library on the module's session.
#include <cstring>

#include "instr_contexts.h"
#include "kdvisa/errlog.h"
#include "lock_oper.h"
#include "memacc_gpib_vxi.h"
#include "tovl_call.h"

using vclass::LockOper;
using vclass::unlocked;

namespace {

// One past the last A16 offset, so that A16_END - offset is the number of bytes left in the space.
constexpr ViBusAddress A16_END = 0x10000;

// The caller's pointer carries no type, so T alone decides how many bytes are stored. Each case
// must name the type the attribute is defined with, or the caller's variable is partly filled or
// overrun.
template <class T>
ViStatus answer(void *out, T value) {
    *static_cast<T *>(out) = value;
    return VI_SUCCESS;
}

}  // namespace

// A window still mapped also holds the bracket entered in mapAddress; unmapAddress gives back
// both.
MemaccGpibVxiSession::~MemaccGpibVxiSession() {
    if (mapped) unmapAddress();
}

// The byte-order and privilege attributes are constants in getAttribute, and the window attributes
// follow mapAddress and unmapAddress, so none of them can be set here.
ViStatus MemaccGpibVxiSession::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_WIN_ACCESS_PRIV:
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_DEST_BYTE_ORDER:
    case VI_ATTR_WIN_BYTE_ORDER:
    case VI_ATTR_WIN_BASE_ADDR:
    case VI_ATTR_WIN_SIZE:
    case VI_ATTR_WIN_ACCESS: return errLog(VI_ERROR_ATTR_READONLY, "MemaccGpibVxiSession::setAttribute");
    case VI_ATTR_SRC_INCREMENT:
        // ViAttrState is unsigned, so a negative increment arrives as a very large number and is
        // refused by the same test. Only 0 (stay on one address) and 1 (step item by item) are
        // stored.
        if (value > 1)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "MemaccGpibVxiSession::setAttribute: SRC_INCREMENT %ld > 1",
                          (long)value);
        srcIncrement = static_cast<ViInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_DEST_INCREMENT:
        if (value > 1)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "MemaccGpibVxiSession::setAttribute: DEST_INCREMENT %ld > 1",
                          (long)value);
        destIncrement = static_cast<ViInt32>(value);
        return VI_SUCCESS;
    default: return TovlSession::setAttribute(attribute, value);
    }
}

ViStatus MemaccGpibVxiSession::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_WIN_ACCESS_PRIV:
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_DEST_BYTE_ORDER:
    case VI_ATTR_WIN_BYTE_ORDER: return answer<ViUInt16>(value, 0);
    case VI_ATTR_WIN_BASE_ADDR: return answer<ViBusAddress>(value, winBase);
    case VI_ATTR_WIN_SIZE: return answer<ViBusSize>(value, winSize);
    // The mapped address belongs to the module and is no pointer in this process, so a window is
    // reported as usable through the peek and poke operations only.
    case VI_ATTR_WIN_ACCESS: return answer<ViUInt16>(value, mapped ? VI_USE_OPERS : VI_NMAPPED);
    case VI_ATTR_SRC_INCREMENT: return answer<ViInt32>(value, srcIncrement);
    case VI_ATTR_DEST_INCREMENT: return answer<ViInt32>(value, destIncrement);
    default: return TovlSession::getAttribute(attribute, value);
    }
}

// Common path of all the in and out methods. It takes the lock bracket, turns the offset into a
// 32-bit bus offset and makes one library call; value is read for a write and filled for a read.
ViStatus MemaccGpibVxiSession::single(ViUInt16 space, ViBusAddress offset, ViUInt16 width, bool write,
                                      ViUInt32 *value, const char *what) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (space == VI_A16_SPACE) {
        // Subtracting the width from the end, not adding it to the offset, keeps a huge offset
        // from wrapping round. For width 4 the last offset accepted is 0xFFFC.
        if (offset > A16_END - width) return errLog(VI_ERROR_INV_OFFSET, "%s(A16)", what);
    } else {
        // Outside A16 the offset counts from the memory base in the device record; the 32-bit test
        // below therefore looks at the sum.
        offset += dev().memBase;
    }
    // The library's offsets are 32 bits wide.
    if (offset > 0xFFFFFFFFu) return errLog(VI_ERROR_INV_OFFSET, "%s: offset 0x%llx", what, (unsigned long long)offset);
    GpibVxiModule &m = module();
    const auto at = static_cast<ViUInt32>(offset);
    if (write) return unlocked([&] { return m.driver().out(m.session(), space, width, at, *value); });
    ViUInt32 v = 0;
    ViStatus s = unlocked([&] { return m.driver().in(m.session(), space, width, at, &v); });
    // The item is read into a local first, so a failed read leaves the caller's value as it was.
    // Warnings are positive and count as success.
    if (s >= VI_SUCCESS) *value = v;
    return s;
}

// The byte-pointer form of the typed reads: the caller's buffer is filled by memcpy, which needs
// no alignment, and only when the read succeeded.
ViStatus MemaccGpibVxiSession::in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) {
    ViUInt32 v = 0;
    ViStatus s = single(space, offset, width, false, &v, "MemaccGpibVxiSession::in");
    // The library stores an 8- or 16-bit item in host order.
    if (s >= VI_SUCCESS) std::memcpy(value, &v, width == 1 ? 1 : width == 2 ? 2 : 4);
    return s;
}

ViStatus MemaccGpibVxiSession::in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value) {
    ViUInt32 v = 0;
    ViStatus s = single(space, offset, 1, false, &v, "MemaccGpibVxiSession::in");
    if (s >= VI_SUCCESS) *value = static_cast<ViUInt8>(v);
    return s;
}

ViStatus MemaccGpibVxiSession::in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value) {
    ViUInt32 v = 0;
    ViStatus s = single(space, offset, 2, false, &v, "MemaccGpibVxiSession::in");
    if (s >= VI_SUCCESS) *value = static_cast<ViUInt16>(v);
    return s;
}

ViStatus MemaccGpibVxiSession::in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value) {
    return single(space, offset, 4, false, value, "MemaccGpibVxiSession::in");
}

ViStatus MemaccGpibVxiSession::out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) {
    ViUInt32 v = 0;
    // Each width is first turned into a number in v, which is what single passes on. Copying two
    // bytes straight into v would put them in the wrong half on a big-endian host, hence the step
    // through h.
    if (width == 1) v = *value;
    else if (width == 2) {
        ViUInt16 h = 0;
        std::memcpy(&h, value, 2);
        v = h;
    } else if (width == 4) std::memcpy(&v, value, 4);
    else return errLog(VI_ERROR_INV_WIDTH, "MemaccGpibVxiSession::out: width=%d", width);
    return single(space, offset, width, true, &v, "MemaccGpibVxiSession::out");
}

ViStatus MemaccGpibVxiSession::out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) {
    ViUInt32 v = value;
    return single(space, offset, 1, true, &v, "MemaccGpibVxiSession::out");
}

ViStatus MemaccGpibVxiSession::out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value) {
    ViUInt32 v = value;
    return single(space, offset, 2, true, &v, "MemaccGpibVxiSession::out");
}

ViStatus MemaccGpibVxiSession::out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) {
    return single(space, offset, 4, true, &value, "MemaccGpibVxiSession::out");
}

// Moves count items between one bus space and process memory. The offset of the local side is a
// process address, and the side that is local decides the direction. All argument tests come
// before the library call, so a refused move transfers nothing.
ViStatus MemaccGpibVxiSession::moveCore(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViInt32 srcInc,
                                        ViUInt16 dstSpace, ViBusAddress dstOffset, ViUInt16 dstWidth, ViInt32 dstInc,
                                        ViBusSize count) {
    if (srcWidth != dstWidth)
        return errLog(VI_ERROR_NSUP_VAR_WIDTH, "InstrVxiSession::move: different source and destination widths");
    if (srcSpace != VI_LOCAL_SPACE && dstSpace != VI_LOCAL_SPACE)
        return errLog(VI_ERROR_INV_SPACE, "InstrVxiSession::move: VXI to VXI moves are not supported");
    const ViUInt16 width = srcWidth;
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return errLog(VI_ERROR_INV_WIDTH, "InstrVxiSession::move: invalid width");
    // With both sides local this is true as well, and space then becomes VI_LOCAL_SPACE; that case
    // is refused once the bracket is held.
    const bool in = dstSpace == VI_LOCAL_SPACE;
    const ViUInt16 space = in ? srcSpace : dstSpace;
    ViBusAddress offset = in ? srcOffset : dstOffset;
    // The increment of the bus side is the one handed to the library; the local side's is not
    // passed on.
    const ViInt32 increment = in ? srcInc : dstInc;
    void *buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(in ? dstOffset : srcOffset));
    // With increment 0 every item goes to or comes from the same bus address, so the range test
    // needs room for one item only. At A16 offset 0xFFFE and width 2, a count of 1000 passes with
    // increment 0, but with increment 1 just one item fits.
    const ViBusSize extent = increment == 1 ? count : 1;
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (space == VI_LOCAL_SPACE)
        return errLog(VI_ERROR_NIMPL_OPER, "InstrVxiSession::move: local to local move not yet supported");
    if (space == VI_A16_SPACE) {
        if (offset > A16_END - 1) return errLog(VI_ERROR_INV_OFFSET, "InstrVxiSession::move: A16 offset");
        // Dividing the room that is left avoids a product of extent and width that could overflow.
        // The test above guarantees that offset is below A16_END, so the subtraction cannot wrap.
        if (extent > (A16_END - offset) / width) return errLog(VI_ERROR_INV_LENGTH, "InstrVxiSession::move: A16 length");
    } else {
        // The base is added before the 32-bit test, which must see the final bus offset ahead of
        // the narrowing casts.
        offset += dev().memBase;
    }
    // The library counts and addresses in 32 bits.
    if (offset > 0xFFFFFFFFu || count > 0xFFFFFFFFu)
        return errLog(VI_ERROR_INV_LENGTH, "InstrVxiSession::move: offset 0x%llx, count 0x%llx",
                      (unsigned long long)offset, (unsigned long long)count);
    GpibVxiModule &m = module();
    const auto at = static_cast<ViUInt32>(offset);
    const auto n = static_cast<ViUInt32>(count);
    const ViBoolean inc = increment == 1 ? VI_TRUE : VI_FALSE;
    return unlocked([&] {
        return in ? m.driver().moveIn(m.session(), space, width, n, inc, at, buffer)
                  : m.driver().moveOut(m.session(), space, width, n, inc, at, buffer);
    });
}

// Supplies the session's two increments, so a change through setAttribute takes effect with the
// next move, including the moveIn and moveOut methods built on this one.
ViStatus MemaccGpibVxiSession::move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                                    ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) {
    return moveCore(srcSpace, srcOffset, srcWidth, srcIncrement, destSpace, destOffset, destWidth, destIncrement,
                    length);
}

ViStatus MemaccGpibVxiSession::moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                         ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                                         ViBusSize length, ViJobId *jobId) {
    *jobId = MOVE_JOB;
    // The move is carried out here and is over before the method returns. Its status goes into the
    // completion posted next, so a failed move still returns VI_SUCCESS_SYNC and the caller learns
    // of the failure from the completion.
    ViStatus s = move(srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, length);
    postMoveCompletion(this, s, destSpace, srcOffset, destOffset, length, "MemaccGpibVxiSession");
    return VI_SUCCESS_SYNC;
}

// Each block method is a move with process memory on one side, the buffer's address serving as the
// local offset. moveIn16(space, 0x100, 8, buf) becomes a move from 0x100 to buf with width 2 on
// both sides and length 8; length counts items, so 16 bytes are transferred.
#define KD_MOVE_IN_OUT(BITS, TYPE, WIDTH)                                                                            \
    ViStatus MemaccGpibVxiSession::moveIn##BITS(ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) {  \
        return move(space, offset, WIDTH, VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), WIDTH, length);          \
    }                                                                                                                \
    ViStatus MemaccGpibVxiSession::moveOut##BITS(ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) { \
        return move(VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), WIDTH, space, offset, WIDTH, length);          \
    }

KD_MOVE_IN_OUT(8, ViUInt8, 1)
KD_MOVE_IN_OUT(16, ViUInt16, 2)
KD_MOVE_IN_OUT(32, ViUInt32, 4)

#undef KD_MOVE_IN_OUT

ViStatus MemaccGpibVxiSession::mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                                          ViAddr suggested, ViAddr *address) {
    // A session has one window at a time. This and the other argument tests run before the bracket
    // is entered, so they can return without leaving it.
    if (mapped) return errLog(VI_ERROR_WINDOW_MAPPED, "MemaccGpibVxiSession::mapAddress");
    if (access) return errLog(VI_ERROR_INV_ACC_MODE, "MemaccGpibVxiSession::mapAddress");
    if (size == 0) return errLog(VI_ERROR_INV_SIZE, "MemaccGpibVxiSession::mapAddress mapSize==0");
    if (space == VI_A16_SPACE) {
        if (base > A16_END - 1) return errLog(VI_ERROR_INV_OFFSET, "MemaccGpibVxiSession::mapAddress A16");
        // The window must end inside A16: at base 0xFF00 the largest size is 0x100.
        if (size > A16_END - base) return errLog(VI_ERROR_INV_SIZE, "MemaccGpibVxiSession::mapAddress A16");
    }
    // Computed in 64 bits and tested before the casts in the library call, which would silently
    // drop the upper half.
    const ViBusAddress at = base + dev().memBase;
    if (at > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
        return errLog(VI_ERROR_INV_SIZE, "MemaccGpibVxiSession::mapAddress: beyond 32 bits");
    // Entered by hand and not through a LockOper, because the bracket has to outlast this call.
    // From here on, a failure must leave it again, and success hands that duty to unmapAddress.
    if (enterLockOper() != VI_SUCCESS) return VI_ERROR_RSRC_LOCKED;
    GpibVxiModule &m = module();
    ViUInt32 got = 0;
    ViStatus s = unlocked([&] {
        return m.driver().mapAddress(m.session(), space, static_cast<ViUInt32>(at), static_cast<ViUInt32>(size), &got);
    });
    if (s < VI_SUCCESS) {
        exitLockOper();
        return errLog(s, "gpibVxiInstrSession::MapAddress: failed");
    }
    // The state changes only after the library has mapped the window. winBase keeps the caller's
    // offset for VI_ATTR_WIN_BASE_ADDR, while mappedAddress keeps the module address that the
    // unmap call needs.
    mapped = true;
    mapSpace = space;
    winBase = base;
    winSize = size;
    mappedAddress = got;
    *address = reinterpret_cast<ViAddr>(static_cast<uintptr_t>(got));
    return s;
}

// Ends the window and the bracket that came with it. A call without a window is an error and must
// not reach exitLockOper, which would have no matching entry.
ViStatus MemaccGpibVxiSession::unmapAddress() {
    if (!mapped) return errLog(VI_ERROR_WINDOW_NMAPPED, "MemaccGpibVxiSession::unmapAddress");
    GpibVxiModule &m = module();
    const ViUInt32 at = mappedAddress;
    ViStatus s = unlocked([&] { return m.driver().unmapAddress(m.session(), at); });
    // A library error is logged but does not stop the clean-up: otherwise the session would stay
    // mapped, refuse every new window and keep its bracket.
    if (s < VI_SUCCESS) errLog(s, "gpibVxiInstrSession::unMapAddress: failed");
    mapped = false;
    winBase = 0;
    winSize = 0;
    mappedAddress = 0;
    // Matches the enterLockOper in mapAddress; the mapped flag ensures one exit for each window.
    exitLockOper();
    return VI_SUCCESS;
}

// The address is the one mapAddress returned plus the caller's own displacement: for a window at
// 0x2000, register 8 is peeked at 0x2008. It is narrowed to the 32-bit module address it came
// from. No LockOper is taken here, as mapping a window already entered the bracket.
#define KD_PEEK_POKE(BITS, TYPE, WIDTH)                                                                \
    ViStatus MemaccGpibVxiSession::peek##BITS(ViAddr address, TYPE *value) {                           \
        GpibVxiModule &m = module();                                                                   \
        const auto at = static_cast<ViUInt32>(reinterpret_cast<uintptr_t>(address));                   \
        unlocked([&] {                                                                                 \
            m.driver().peek(m.session(), WIDTH, at, value);                                            \
            return 0;                                                                                  \
        });                                                                                            \
        return VI_SUCCESS;                                                                             \
    }                                                                                                  \
    ViStatus MemaccGpibVxiSession::poke##BITS(ViAddr address, TYPE value) {                            \
        GpibVxiModule &m = module();                                                                   \
        const auto at = static_cast<ViUInt32>(reinterpret_cast<uintptr_t>(address));                   \
        unlocked([&] {                                                                                 \
            m.driver().poke(m.session(), WIDTH, at, value);                                            \
            return 0;                                                                                  \
        });                                                                                            \
        return VI_SUCCESS;                                                                             \
    }

KD_PEEK_POKE(8, ViUInt8, 1)
KD_PEEK_POKE(16, ViUInt16, 2)
KD_PEEK_POKE(32, ViUInt32, 4)

#undef KD_PEEK_POKE

ViStatus MemaccGpibVxiSession::memAlloc(ViBusSize size, ViBusAddress *offset) {
    // The bracket covers the whole allocation, and the module does the work and reports its own
    // errors; the last argument only names the caller. memFree is built the same way.
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return module().memAlloc(size, offset, "MemaccGpibVxiSession");
}

ViStatus MemaccGpibVxiSession::memFree(ViBusAddress offset) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return module().memFree(offset, "MemaccGpibVxiSession");
}

// The VXI INSTR session's register and memory access: device-relative
// offsets checked and made absolute, then the MEMACC session's operation.
#include "instr_contexts.h"
#include "instr_mem_session.h"
#include "kdvisa/errlog.h"
#include "lock_oper.h"

using vclass::LockOper;

ViInt32 InstrMemSession::memIncrement(ViAttr attribute) {
    ViInt32 v = 1;
    if (mapSess->getAttribute(attribute, &v) != VI_SUCCESS) v = 1;
    return v;
}

ViStatus InstrMemSession::checkBlock(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count,
                                     ViInt32 increment, ViBusAddress *address) {
    const ViBusSize length = increment == 1 ? count * width : width;
    return adjustAndCheckOffset(dev, space, offset, length, width, address, who);
}

#define KD_SINGLE(NAME, WIDTH, ...)                                                              \
    do {                                                                                         \
        LockOper op(*this);                                                                      \
        if (!op) return VI_ERROR_RSRC_LOCKED;                                                    \
        ViBusAddress address = 0;                                                                \
        ViStatus s = adjustAndCheckOffset(dev, space, offset, WIDTH, WIDTH, &address, who);      \
        if (s != VI_SUCCESS) return s;                                                           \
        return mapSess->NAME(space, address, __VA_ARGS__);                                       \
    } while (0)

ViStatus InstrMemSession::in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) {
    KD_SINGLE(in, width, width, value);
}
ViStatus InstrMemSession::in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value) { KD_SINGLE(in8, 1, value); }
ViStatus InstrMemSession::in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value) { KD_SINGLE(in16, 2, value); }
ViStatus InstrMemSession::in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value) { KD_SINGLE(in32, 4, value); }
ViStatus InstrMemSession::out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) {
    KD_SINGLE(out, width, width, value);
}
ViStatus InstrMemSession::out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) { KD_SINGLE(out8, 1, value); }
ViStatus InstrMemSession::out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value) { KD_SINGLE(out16, 2, value); }
ViStatus InstrMemSession::out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) { KD_SINGLE(out32, 4, value); }

#undef KD_SINGLE

template <class T, class Op>
ViStatus InstrMemSession::blockMove(ViUInt16 space, ViBusAddress offset, ViBusSize count, ViAttr incrementAttr,
                                    Op op) {
    LockOper bracket(*this);
    if (!bracket) return VI_ERROR_RSRC_LOCKED;
    ViBusAddress address = 0;
    ViStatus s = checkBlock(space, offset, sizeof(T), count, memIncrement(incrementAttr), &address);
    if (s != VI_SUCCESS) return s;
    return op(address);
}

#define KD_BLOCK(BITS, TYPE)                                                                                     \
    ViStatus InstrMemSession::moveIn##BITS(ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) {   \
        return blockMove<TYPE>(space, offset, length, VI_ATTR_SRC_INCREMENT,                                     \
                               [&](ViBusAddress a) { return mapSess->moveIn##BITS(space, a, length, buf); });    \
    }                                                                                                            \
    ViStatus InstrMemSession::moveOut##BITS(ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) {  \
        return blockMove<TYPE>(space, offset, length, VI_ATTR_DEST_INCREMENT,                                    \
                               [&](ViBusAddress a) { return mapSess->moveOut##BITS(space, a, length, buf); });   \
    }

KD_BLOCK(8, ViUInt8)
KD_BLOCK(16, ViUInt16)
KD_BLOCK(32, ViUInt32)

#undef KD_BLOCK

ViStatus InstrMemSession::move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                               ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    ViBusAddress src = 0, dst = 0;
    ViStatus s = checkBlock(srcSpace, srcOffset, srcWidth, length, memIncrement(VI_ATTR_SRC_INCREMENT), &src);
    if (s != VI_SUCCESS) return s;
    s = checkBlock(destSpace, destOffset, destWidth, length, memIncrement(VI_ATTR_DEST_INCREMENT), &dst);
    if (s != VI_SUCCESS) return s;
    return mapSess->move(srcSpace, src, srcWidth, destSpace, dst, destWidth, length);
}

ViStatus InstrMemSession::moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                                    ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViJobId *jobId) {
    *jobId = MOVE_JOB;
    ViStatus s = move(srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, length);
    postMoveCompletion(this, s, destSpace, srcOffset, destOffset, length, who);
    return VI_SUCCESS_SYNC;
}

ViStatus InstrMemSession::mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                                     ViAddr suggested, ViAddr *address) {
    if (mapped) return errLog(VI_ERROR_WINDOW_MAPPED, "%s::mapAddress", who);
    ViBusAddress absolute = 0;
    ViStatus s = adjustAndCheckOffset(dev, space, base, size, 1, &absolute, who);
    if (s != VI_SUCCESS) return s == VI_ERROR_INV_LENGTH ? VI_ERROR_INV_SIZE : s;
    if (enterLockOper() != VI_SUCCESS) return VI_ERROR_RSRC_LOCKED;
    s = mapSess->mapAddress(space, absolute, size, access, suggested, address);
    if (s < VI_SUCCESS) {
        exitLockOper();
        return s;
    }
    mapped = true;
    winBase = base;
    winSize = size;
    return s;
}

ViStatus InstrMemSession::unmapAddress() {
    if (!mapped) return errLog(VI_ERROR_WINDOW_NMAPPED, "%s::unmapAddress", who);
    ViStatus s = mapSess->unmapAddress();
    mapped = false;
    winBase = 0;
    winSize = 0;
    exitLockOper();
    return s;
}

ViStatus InstrMemSession::peek(ViAddr address, ViUInt16 width, ViUInt8 *value) {
    return mapSess->peek(address, width, value);
}
ViStatus InstrMemSession::peek8(ViAddr address, ViUInt8 *value) { return mapSess->peek8(address, value); }
ViStatus InstrMemSession::peek16(ViAddr address, ViUInt16 *value) { return mapSess->peek16(address, value); }
ViStatus InstrMemSession::peek32(ViAddr address, ViUInt32 *value) { return mapSess->peek32(address, value); }
ViStatus InstrMemSession::poke(ViAddr address, ViUInt16 width, ViUInt8 *value) {
    return mapSess->poke(address, width, value);
}
ViStatus InstrMemSession::poke8(ViAddr address, ViUInt8 value) { return mapSess->poke8(address, value); }
ViStatus InstrMemSession::poke16(ViAddr address, ViUInt16 value) { return mapSess->poke16(address, value); }
ViStatus InstrMemSession::poke32(ViAddr address, ViUInt32 value) { return mapSess->poke32(address, value); }

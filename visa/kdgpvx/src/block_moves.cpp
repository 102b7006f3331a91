// Block moves: moveOut, moveIn and moveVXI.
#include <cstdint>

#include "module_session.h"

using namespace kdgpvx;

namespace {

// Writes one byte for the odd ends of a byte block; the width argument 8 is in bits.
ViStatus poke8(ViSession session, ViUInt32 address, ViUInt8 byte) {
    return send(session, "DIAG:POKE %ld,%d,%d\n", static_cast<ViInt32>(address), 8, static_cast<int>(byte));
}

// Expects what move has already checked: the lock held, a count above zero, a buffer and an
// aligned access. Items go by single pokes, by one word block, or by a byte block with its odd
// ends poked separately.
ViStatus moveOutLocked(ViSession session, const ModuleRecord &record, const Access &a, ViUInt32 count,
                       bool increment, const void *buffer) {
    const char *failure = "KDGPVX_moveOut";
    const auto *bytes = static_cast<const ViUInt8 *>(buffer);
    const auto *words = static_cast<const ViUInt16 *>(buffer);
    ViUInt32 address = a.address;
    ViStatus s;
    // Byte items at a fixed address take this loop even when blocks work, because the byte path
    // below spreads its data over successive addresses.
    if (!record.blocks || (a.itemSize == 1 && !increment)) {
        for (ViUInt32 i = 0; i < count; ++i) {
            // Words are made signed to suit %hd: 0x8000 goes out as -32768, which is the same
            // 16-bit pattern.
            const int value = a.itemSize == 1 ? bytes[i] : static_cast<ViInt16>(words[i]);
            if ((s = send(session, "DIAG:POKE %ld,%d,%hd\n", static_cast<ViInt32>(address),
                          static_cast<int>(a.itemSize * 8), value)) < VI_SUCCESS)
                return drained(session, failure, s);
            if (increment) address += a.itemSize;
        }
        // The pokes bring no reply, so bus errors are checked for once, after the last of them.
        return busErrorCheck(session);
    }
    const char *command = increment ? "MADD" : "SADD";
    if (a.itemSize == 2) {
        // The count for %*hb is in 16-bit words, not bytes, and the h modifier turns host order
        // into the block's big-endian order.
        if ((s = send(session, "DIAG:DOWN:%s %ld,%*hb\n", command, static_cast<ViInt32>(address),
                      static_cast<int>(count), words)) < VI_SUCCESS)
            return drained(session, failure, s);
        return busErrorCheck(session);
    }
    // From here the items are bytes and increment is set, so command is MADD.
    ViUInt32 n = count;
    // The block must start even and have an even length. Six bytes at 0x200001 become a poke
    // there, a block of 4 at 0x200002 and a poke at 0x200006. With a count of 1 the first poke
    // leaves n at 0 and nothing else is sent.
    if (address % 2) {
        if ((s = poke8(session, address, bytes[0])) < VI_SUCCESS) return drained(session, failure, s);
        ++address, ++bytes, --n;
    }
    const ViUInt32 middle = n & ~1u;
    if (middle && (s = send(session, "DIAG:DOWN:%s %ld,%*b\n", command, static_cast<ViInt32>(address),
                            static_cast<int>(middle), bytes)) < VI_SUCCESS)
        return drained(session, failure, s);
    if (n % 2 && (s = poke8(session, address + middle, bytes[middle])) < VI_SUCCESS)
        return drained(session, failure, s);
    return busErrorCheck(session);
}

// A read's failure: a time-out is a bus error when the module says so.
ViStatus readFailure(ViSession session, ViStatus s) {
    const char *failure = "KDGPVX_moveIn";
    return s == VI_ERROR_TMO ? timeoutCause(session, failure) : drained(session, failure, s);
}

// items of itemSize from address by upload blocks, the request repeated
// for what a short block left out.
ViStatus uploadBlocks(ViSession session, const char *command, ViUInt32 address, ViUInt32 itemSize, ViUInt32 items,
                      bool increment, ViUInt8 *dst) {
    // The # makes the scan take its item count from an argument, and %*t discards the rest of the
    // reply up to END so that it cannot run into the next query.
    const char *read = itemSize == 2 ? "%#hb%*t" : "%#b%*t";
    while (items) {
        // Goes in as the room left in dst and comes back as the items received, in words for %#hb,
        // while the request itself asks for bytes. The limit on count in move keeps items *
        // itemSize within a ViInt32.
        ViInt32 got = static_cast<ViInt32>(items);
        ViStatus s = query(session, "DIAG:UPL:%s? %ld,%ld\n", read, command, static_cast<ViInt32>(address),
                           static_cast<ViInt32>(items * itemSize), &got, dst);
        if (s < VI_SUCCESS) return readFailure(session, s);
        // A block without an item would be asked for again for ever.
        if (got <= 0) return drained(session, "KDGPVX_moveIn: the module sent an empty block", VI_ERROR_IO);
        // If 10 words were asked for at address a and 4 came, the next request is for 12 bytes at
        // a + 8, stored 8 bytes further on in dst. Without increment the address stays and only
        // dst moves.
        items -= static_cast<ViUInt32>(got);
        dst += static_cast<ViUInt32>(got) * itemSize;
        if (increment) address += static_cast<ViUInt32>(got) * itemSize;
    }
    return VI_SUCCESS;
}

ViStatus peek8(ViSession session, ViUInt32 address, ViUInt8 *byte) {
    ViInt32 v = 0;
    ViStatus s = query(session, "DIAG:PEEK? %ld,%d\n", "%ld%*t", static_cast<ViInt32>(address), 8, &v);
    if (s < VI_SUCCESS) return readFailure(session, s);
    *byte = static_cast<ViUInt8>(v);
    return VI_SUCCESS;
}

// Mirrors moveOutLocked, under the same preconditions. A failure part way leaves the items already
// read in the buffer.
ViStatus moveInLocked(ViSession session, const ModuleRecord &record, const Access &a, ViUInt32 count, bool increment,
                      void *buffer) {
    auto *bytes = static_cast<ViUInt8 *>(buffer);
    ViUInt32 address = a.address;
    ViStatus s;
    if (!record.blocks || (a.itemSize == 1 && !increment)) {
        for (ViUInt32 i = 0; i < count; ++i) {
            // %hu: a word of 0x8000 and above is no overflow.
            ViUInt16 v = 0;
            // The query's width is in bits, so an itemSize of 2 asks for 16.
            if ((s = query(session, "DIAG:PEEK? %ld,%d\n", "%hu%*t", static_cast<ViInt32>(address),
                           static_cast<int>(a.itemSize * 8), &v)) < VI_SUCCESS)
                return readFailure(session, s);
            if (a.itemSize == 1) bytes[i] = static_cast<ViUInt8>(v);
            else static_cast<ViUInt16 *>(buffer)[i] = v;
            if (increment) address += a.itemSize;
        }
        return busErrorCheck(session);
    }
    const char *command = increment ? "MADD" : "SADD";
    if (a.itemSize == 2) {
        // uploadBlocks steps through dst in bytes, so the word buffer is passed as bytes and the
        // item size 2 does the scaling.
        if ((s = uploadBlocks(session, command, address, 2, count, increment, bytes)) < VI_SUCCESS) return s;
        return busErrorCheck(session);
    }
    ViUInt32 n = count;
    // The odd first byte is read alone so that the blocks start at an even address, as in
    // moveOutLocked.
    if (address % 2) {
        if ((s = peek8(session, address, bytes)) < VI_SUCCESS) return s;
        ++address, ++bytes, --n;
    }
    const ViUInt32 middle = n & ~1u;
    if (middle && (s = uploadBlocks(session, command, address, 1, middle, true, bytes)) < VI_SUCCESS) return s;
    // uploadBlocks advanced only its own copies of the address and pointer, so both still stand at
    // the start of the middle part here.
    if (n % 2 && (s = peek8(session, address + middle, bytes + middle)) < VI_SUCCESS) return s;
    return busErrorCheck(session);
}

using Mover = ViStatus (*)(ViSession, const ModuleRecord &, const Access &, ViUInt32, bool, void *);

// Shared front of moveOut and moveIn: it finds the record, checks the arguments, takes the lock
// and hands over to the mover.
ViStatus move(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViBoolean increment,
              ViUInt32 offset, void *buffer, Mover mover) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    Access a;
    if ((s = checkAccess(space, width, offset, &a)) < VI_SUCCESS) return s;
    // Comes after the access check and before the buffer check: a count of 0 with a bad width
    // still fails, while one with a null buffer succeeds without any module traffic.
    if (count == 0) return VI_SUCCESS;
    if (!buffer) return VI_ERROR_USER_BUF;
    // With 2-byte items the largest count gives 0x7FFFFFFE bytes; one item more would give
    // 0x80000000, past the range of int.
    if (count > 0x3FFFFFFFu) return VI_ERROR_INV_LENGTH;  // the block's byte count is an int
    // A local object, so the lock spans the mover's whole command sequence, including its error
    // handling and final bus check.
    ModuleLock lock(session);
    if ((s = lock.status()) < VI_SUCCESS) return s;
    return mover(session, *record, a, count, increment != VI_FALSE, buffer);
}

// Adapts moveOutLocked, whose buffer is const, to the Mover signature; function pointer types must
// match exactly.
ViStatus moveOutMover(ViSession session, const ModuleRecord &record, const Access &a, ViUInt32 count, bool increment,
                      void *buffer) {
    return moveOutLocked(session, record, a, count, increment, buffer);
}

}  // namespace

extern "C" ViStatus KDGPVX_moveOut(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count,
                                   ViBoolean increment, ViUInt32 offset, void *buffer) {
    return move(session, space, width, count, increment, offset, buffer, moveOutMover);
}

extern "C" ViStatus KDGPVX_moveIn(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count,
                                  ViBoolean increment, ViUInt32 offset, void *buffer) {
    return move(session, space, width, count, increment, offset, buffer, moveInLocked);
}

extern "C" ViStatus KDGPVX_moveVXI(ViSession session, ViUInt16 srcSpace, ViUInt16 srcWidth, ViBusAddress srcOffset,
                                   ViBoolean srcIncrement, ViUInt32 count, ViUInt16 dstSpace, ViUInt16 dstWidth,
                                   ViBusAddress dstOffset, ViBoolean dstIncrement) {
    // Fetched only so that a session without a record is refused before any other check; the move
    // called below fetches it again.
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    const bool srcLocal = srcSpace == VI_LOCAL_SPACE, dstLocal = dstSpace == VI_LOCAL_SPACE;
    ViUInt32 dstCount = count;
    // Equal widths skip these checks, as checkAccess makes them for the bus side later. Widths 1
    // and 8 differ as numbers but have the same item size, so the count stays as it is.
    if (srcWidth != dstWidth) {
        const ViUInt32 srcSize = itemSize(srcWidth), dstSize = itemSize(dstWidth);
        if (!srcSize || !dstSize) return VI_ERROR_NSUP_WIDTH;
        if (srcOffset % srcSize || dstOffset % dstSize) return VI_ERROR_NSUP_ALIGN_OFFSET;
        // Five words for a byte-wide destination give 5 * 2 / 1 = 10 items; six bytes for a
        // word-wide one give 3.
        dstCount = static_cast<ViUInt32>(static_cast<uint64_t>(count) * srcSize / dstSize);
    }
    if (srcLocal && dstLocal) return VI_ERROR_NSUP_OPER;
    if (!srcLocal && !dstLocal) return VI_ERROR_INV_SPACE;
    // A bus offset is a 32-bit bus address.
    if ((srcLocal ? dstOffset : srcOffset) > 0xFFFFFFFFu) return VI_ERROR_INV_OFFSET;
    // Writing to the bus counts in destination items, since moveOut reads the local memory as
    // items of the width it writes.
    if (srcLocal)
        return KDGPVX_moveOut(session, dstSpace, dstWidth, dstCount, dstIncrement, static_cast<ViUInt32>(dstOffset),
                              reinterpret_cast<void *>(static_cast<uintptr_t>(srcOffset)));
    // The source's own items: count of them fill the destination's
    // count * source size / destination size items exactly.
    return KDGPVX_moveIn(session, srcSpace, srcWidth, count, srcIncrement, static_cast<ViUInt32>(srcOffset),
                         reinterpret_cast<void *>(static_cast<uintptr_t>(dstOffset)));
}

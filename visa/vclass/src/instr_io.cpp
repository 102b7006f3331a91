// The message-based session's I/O: every operation runs inside the
// lock-abiding bracket and leaves the VISA lock around its TOVL calls.
#include <new>

#include "instr.h"
#include "instr_contexts.h"
#include "kdvisa/errlog.h"
#include "lock_oper.h"
#include "tovl_call.h"
#include "tovl_error.h"

using vclass::LockOper;
using vclass::unlocked;

namespace {
// The ids are fixed per kind of operation, so two reads in a row report the same job. Each job is
// finished before its call returns.
constexpr ViJobId READ_JOB = 1;
constexpr ViJobId WRITE_JOB = 2;
// 32767, the largest signed 16-bit value, which the log text of checkSetBuf calls SHRT_MAX.
constexpr ViUInt32 MAX_BUF = 0x7FFF;
}  // namespace

// END comes before the termination character, and both before the count.
ViStatus InstrSession::readBody(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    ViUInt32 remaining = count;
    // A count of 0 skips the loop and returns VI_SUCCESS_MAX_CNT without touching the device.
    while (remaining != 0) {
        int reason = 0;
        uint32_t actual = 0;
        char *at = reinterpret_cast<char *>(buf);
        ViStatus s =
            mapTovlError(unlocked([&] { return irecv(tovlId, at, remaining, &reason, &actual); }), "InstrSession::read");
        if (actual > remaining) actual = remaining;  // never more than asked, whatever a driver says
        *retCount += actual;
        // Tested after the count was updated, so a read that fails midway, by a timeout for
        // example, still reports the bytes that arrived.
        if (s != VI_SUCCESS) return s;
        if (reason & I_TERM_END) {
            // With END suppressed the read goes on behind the data already received. For count 10
            // and a first piece of 4 bytes ending in END, buf moves on by 4 and the next irecv
            // asks for 6. If END arrives with the last wanted byte, remaining is 0 and the loop
            // ends in VI_SUCCESS_MAX_CNT.
            if (!suppressEndEn) return VI_SUCCESS;
            buf += actual;
            remaining -= actual;
            continue;
        }
        if (reason & I_TERM_CHR) return VI_SUCCESS_TERM_CHAR;
        if (reason & I_TERM_MAXCNT) return VI_SUCCESS_MAX_CNT;
        // irecv succeeded but named none of the three reasons, so there is no VISA status that
        // would describe the end of the read.
        return errLog(VI_ERROR_SYSTEM_ERROR, "InstrSession::read, internal error");
    }
    return VI_SUCCESS_MAX_CNT;
}

ViStatus InstrSession::read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    LockOper op(*this);
    // A session kept out by another's lock returns here, with the count already 0.
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return readBody(buf, count, retCount);
}

ViStatus InstrSession::writeBody(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    // Starts at 0 and is passed on even after an error, so the caller sees how much of a failed
    // write went out.
    uint32_t actual = 0;
    const char *from = reinterpret_cast<const char *>(buf);
    const int end = sendEndEn ? 1 : 0;
    ViStatus s =
        mapTovlError(unlocked([&] { return isend(tovlId, from, count, end, &actual); }), "InstrSession::write");
    *retCount = actual;
    return s;
}

ViStatus InstrSession::write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return writeBody(buf, count, retCount);
}

// Done at once in the caller's thread; the completion is an event.
ViStatus InstrSession::readAsync(ViBuf buf, ViUInt32 count, ViJobId *jobId) {
    // Held over the whole operation, while read opens a second bracket inside it; the brackets
    // therefore have to nest.
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    *jobId = READ_JOB;
    ViUInt32 n = 0;
    // The outcome of the read is not returned. It travels in the completion context, and the
    // caller gets VI_SUCCESS_SYNC even when the read failed.
    ViStatus s = read(buf, count, &n);
    auto *c = new (std::nothrow) IoCompletionContext(s, READ_JOB, buf, n);
    // Without memory for the context no completion is raised, though the read itself has been
    // done.
    if (!c) errLog(VI_ERROR_ALLOC, "InstrSession::threadReadAsync");
    else interruptOccurred(VI_EVENT_IO_COMPLETION, c);
    return VI_SUCCESS_SYNC;
}

ViStatus InstrSession::writeAsync(ViConstBuf buf, ViUInt32 count, ViJobId *jobId) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    *jobId = WRITE_JOB;
    ViUInt32 n = 0;
    ViStatus s = write(buf, count, &n);
    // The const is cast away merely because the context carries a ViBuf for reads and writes
    // alike; it is the caller's pointer that is reported.
    auto *c = new (std::nothrow) IoCompletionContext(s, WRITE_JOB, const_cast<ViBuf>(buf), n);
    if (!c) errLog(VI_ERROR_ALLOC, "InstrSession::threadWriteAsync");
    else interruptOccurred(VI_EVENT_IO_COMPLETION, c);
    return VI_SUCCESS_SYNC;
}

ViStatus InstrSession::assertTrigger(ViUInt16 protocol) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (protocol != VI_TRIG_PROT_DEFAULT)
        return errLog(VI_ERROR_INV_PROT, "InstrSession::assertTrigger: protocol=%d", protocol);
    return mapTovlError(unlocked([&] { return itrigger(tovlId); }), "InstrSession::assertTrigger");
}

ViStatus InstrSession::readSTB(ViUInt16 *status) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    // Unsigned, so a status byte with bit 7 set widens cleanly: 0x80 becomes 0x0080. *status is
    // left alone when irecvstb fails.
    unsigned char stb = 0;
    ViStatus s = mapTovlError(unlocked([&] { return irecvstb(tovlId, &stb); }), "InstrSession::readSTB: irecvstb");
    if (s == VI_SUCCESS) *status = stb;
    return s;
}

ViStatus InstrSession::clear() {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return mapTovlError(unlocked([&] { return idevclr(tovlId); }), "InstrSession::clear: idevclr");
}

// The size is judged before the mask. Valid masks are 1 to 3: VI_READ_BUF is 1, VI_WRITE_BUF is 2,
// and 3 sets both.
ViStatus InstrSession::checkSetBuf(ViUInt16 mask, ViUInt32 size) {
    if (size > MAX_BUF)
        return errLog(VI_ERROR_ALLOC, "InstrSession::setBuf:  bufSize (%ld) > SHRT_MAX (%d)", (long)size, (int)MAX_BUF);
    if (mask == 0) return errLog(VI_ERROR_INV_MASK, "InstrSession::setBuf:  No mask bits set");
    if (mask >= 4) return errLog(VI_ERROR_INV_MASK, "InstrSession::setBuf:  Too many mask bits set");
    return VI_SUCCESS;
}

ViStatus InstrSession::setBuf(ViUInt16 mask, ViUInt32 size) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (ViStatus s = checkSetBuf(mask, size); s != VI_SUCCESS) return s;
    ViStatus s = mapTovlError(unlocked([&] { return isetbuf(tovlId, mask, static_cast<int>(size)); }),
                              "InstrSession::setBuf: isetbuf");
    if (s != VI_SUCCESS) return s;
    // The sizes are recorded after isetbuf has accepted them, so the attributes keep the old
    // values when it refuses. A mask of 3 updates both.
    if (mask & VI_READ_BUF) rdBufSize = size;
    if (mask & VI_WRITE_BUF) wrBufSize = size;
    return VI_SUCCESS;
}

ViStatus InstrSession::checkFlush(ViUInt16 mask) {
    if (mask == 0) return errLog(VI_ERROR_INV_MASK, "InstrSession::flush:  No mask bits set");
    // Four bits are defined, so 0x10 is refused.
    if (mask & 0xFFF0) return errLog(VI_ERROR_INV_MASK, "InstrSession::flush:  Too many mask bits set");
    // One buffer cannot be both flushed and discarded, so 1 with 4 is an error here and 2 with 8
    // below. Different buffers may be combined: 1 with 2 passes.
    if ((mask & VI_READ_BUF) && (mask & VI_READ_BUF_DISCARD))
        return errLog(VI_ERROR_INV_MASK, "InstrSession::flush: READ and READ_DISCARD specified");
    if ((mask & VI_WRITE_BUF) && (mask & VI_WRITE_BUF_DISCARD))
        return errLog(VI_ERROR_INV_MASK, "InstrSession::flush: WRITE and WRITE_DISCARD specified");
    return VI_SUCCESS;
}

ViStatus InstrSession::flush(ViUInt16 mask) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (ViStatus s = checkFlush(mask); s != VI_SUCCESS) return s;
    return mapTovlError(unlocked([&] { return iflush(tovlId, mask & 0xF); }), "InstrSession::flush: iflush");
}

// The session's TOVL error is cleared under the VISA lock first, so that
// igeterrno afterwards tells this call's outcome.
ViStatus InstrSession::vPrintf(ViConstString format, ViVAList args) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    icauseerr(tovlId, 0, 0);
    unlocked([&] { return ivprintf(tovlId, format, args); });
    // Read before the flush below, whose own TOVL call could replace the error number.
    ViStatus s = mapTovlError(igeterrno(), "InstrSession::vPrintf");
    // Flush-on-access applies after a successful print, and the flush status then becomes the
    // result, so formatted text that cannot be sent is reported by this call.
    if (s == VI_SUCCESS && wrBufOperMode == VI_FLUSH_ON_ACCESS) s = flush(VI_WRITE_BUF);
    return s;
}

ViStatus InstrSession::vScanf(ViConstString format, ViVAList args) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    // As in vPrintf, an error left over from an earlier call would otherwise be taken for a
    // failure of this scan.
    icauseerr(tovlId, 0, 0);
    unlocked([&] { return ivscanf(tovlId, format, args); });
    ViStatus s = mapTovlError(igeterrno(), "InstrSession::vScanf");
    // Mend: flush-on-access empties the formatted read buffer only; the
    // session's own flush (a serial one discards the port's input with it,
    // which it refuses alone) is not what the rule means.
    if (s == VI_SUCCESS && rdBufOperMode == VI_FLUSH_ON_ACCESS) s = InstrSession::flush(VI_READ_BUF);
    return s;
}

ViStatus InstrSession::vQueryf(ViConstString writeFormat, ViConstString readFormat, ViVAList args) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    icauseerr(tovlId, 0, 0);
    // One argument list serves both formats, so it is handed over once and not touched again
    // afterwards.
    unlocked([&] { return ivqueryf(tovlId, writeFormat, readFormat, args); });
    ViStatus s = mapTovlError(igeterrno(), "InstrSession::vQueryf");
    // Follows the rule of vScanf: the read buffer is emptied through InstrSession::flush, and the
    // mode of the write buffer is not consulted here.
    if (s == VI_SUCCESS && rdBufOperMode == VI_FLUSH_ON_ACCESS) s = InstrSession::flush(VI_READ_BUF);
    return s;
}

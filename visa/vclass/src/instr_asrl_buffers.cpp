// The serial port session's buffers and flushes: the message-based
// buffers of TOVL and, in the serial mask bits, the port's input queue,
// its transmit queue and its reset.
#include "instr_asrl.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "lock_oper.h"
#include "serial_requests.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "winhost/wintime.h"

using namespace vclass;

namespace {

constexpr ViUInt16 MESSAGE_BITS = 0xFF0F;
constexpr ViUInt16 SERIAL_BITS = 0xF0;
constexpr ViUInt16 SERIAL_DISCARDS = VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;

}  // namespace

// Mend: a mask is checked whole before anything changes, and the
// message-based step is left out when the mask has no message-based bit,
// so that the serial masks VPP-4.3 defines (VI_IO_IN_BUF alone) work.
ViStatus InstrAsrlSession::setBuf(ViUInt16 mask, ViUInt32 size) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    const ViUInt16 message = mask & MESSAGE_BITS;
    const ViUInt16 serial = mask & SERIAL_BITS;
    if (message || !serial)
        if (ViStatus s = checkSetBuf(message, size); s != VI_SUCCESS) return s;
    if (serial & (VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD))
        return errLog(VI_ERROR_INV_MASK, "InstrAsrlSession::setbuf: discard bits (0x%x) name no buffer", serial);
    if ((serial & VI_IO_IN_BUF) && (size == 0 || size > SERIAL_MAX_IN_QUEUE))
        return errLog(VI_ERROR_ALLOC, "InstrAsrlSession::setbuf: serial input buffer of %lu bytes (1 to %lu)",
                      (unsigned long)size, (unsigned long)SERIAL_MAX_IN_QUEUE);
    if (message)
        if (ViStatus s = InstrSession::setBuf(message, size); s != VI_SUCCESS) return s;
    if (serial & VI_IO_IN_BUF) {
        const int32_t n = static_cast<int32_t>(size);
        ViStatus s = mapTovlError(unlocked([&] { return iserialctrl(tovlId, I_SERIAL_READ_BUFSZ, n); }),
                                  "InstrAsrlSession::setbuf: iserialctrl(I_SERIAL_READ_BUFSZ");
        if (s != VI_SUCCESS) return s;
    }
    if (serial & VI_IO_OUT_BUF) {
        warnLog("InstrAsrlSession::setbuf: cannot set size of serial write buffer");
        return VI_WARN_NSUP_BUF;
    }
    return VI_SUCCESS;
}

// Mend: the poll of the transmit queue ends at the session's timeout.
ViStatus InstrAsrlSession::drainOutput() {
    const ViUInt32 limit = tovlTimeout(tmoUnit, tmoValue);  // 0: no limit
    const DWORD start = GetTickCount();
    for (;;) {
        int32_t status = 0;
        ViStatus s = mapTovlError(unlocked([&] { return iserialstat(tovlId, I_SERIAL_STAT, &status); }),
                                  "InstrAsrlSession::flush: iserialstat(I_SERIAL_STAT");
        if (s != VI_SUCCESS) return s;
        if (status & SERIAL_STAT_TX_EMPTY) return VI_SUCCESS;
        if (limit != 0 && GetTickCount() - start >= limit)
            return errLog(VI_ERROR_TMO, "InstrAsrlSession::flush: transmit queue not empty after %lu ms",
                          (unsigned long)limit);
        osLongDelay(1);
    }
}

// Flushing serial input discards it; the port is reset as a whole, so
// input and output are discarded together or not at all.  Mend: the mask
// is checked whole before the port is touched, and the message-based step
// is left out when nothing message-based remains.
ViStatus InstrAsrlSession::flush(ViUInt16 mask) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    ViUInt16 serial = mask & SERIAL_BITS;
    if (mask & VI_READ_BUF) serial |= VI_IO_IN_BUF;
    if (mask & VI_WRITE_BUF) serial |= VI_IO_OUT_BUF;
    if (mask & VI_READ_BUF_DISCARD) serial |= VI_IO_IN_BUF_DISCARD;
    if (mask & VI_WRITE_BUF_DISCARD) serial |= VI_IO_OUT_BUF_DISCARD;
    if (serial & VI_IO_IN_BUF) serial = static_cast<ViUInt16>((serial & ~VI_IO_IN_BUF) | VI_IO_IN_BUF_DISCARD);
    ViUInt16 message = mask & MESSAGE_BITS;

    if (message || !serial)
        if (ViStatus s = checkFlush(message); s != VI_SUCCESS) return s;
    if ((serial & VI_IO_OUT_BUF) && (serial & VI_IO_OUT_BUF_DISCARD))
        return errLog(VI_ERROR_INV_MASK, "InstrAsrlSession::flush:  both BUF and BUF_DISCARD set");
    const ViUInt16 discards = serial & SERIAL_DISCARDS;
    if (discards && discards != SERIAL_DISCARDS)
        return errLog(VI_ERROR_INV_MASK, "InstrAsrlSession::flush: IN_BUF and OUT_BUF cannot be individually discarded");

    if (serial & VI_IO_OUT_BUF) {
        if (ViStatus s = InstrSession::flush(VI_WRITE_BUF); s != VI_SUCCESS) return s;
        if (ViStatus s = drainOutput(); s != VI_SUCCESS) return s;
        message &= static_cast<ViUInt16>(~VI_WRITE_BUF);  // sent already
    }
    if (discards) {
        ViStatus s = mapTovlError(unlocked([&] { return iserialctrl(tovlId, I_SERIAL_RESET, 0); }),
                                  "InstrAsrlSession::flush: iserialctrl(I_SERIAL_RESET");
        if (s != VI_SUCCESS) return s;
    }
    return message ? InstrSession::flush(message) : VI_SUCCESS;
}

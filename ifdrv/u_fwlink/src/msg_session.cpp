// Sessions on message-based devices: byte-serial writes and reads under
// the device's word-serial lock, and the interrupts that name the device.
#include <algorithm>

#include "fwlink/driver.h"
#include "fwlink/packet.h"
#include "fwlink/resource.h"
#include "fwlink/session.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// The largest number of bytes one byte-serial packet moves; 300 bytes take packets of 128, 128 and
// 44 when each goes through whole.
constexpr uint32_t kChunk = 128;
// Must be the same bit as in msg_device.cpp: when it is clear, an error waits in the device.
constexpr uint16_t kResponseNoErr = 0x0800;

// With a deadline of 0 time does not run out.
bool outOfTime(uint32_t deadline) { return deadline && vorba_time_left(GetTickCount(), deadline) == 0; }

// transferData of the next packet: 1 after a success; after a failure in
// which the module moved bytes or says the data went over, the opposite of
// what it says; otherwise unchanged.
uint8_t nextTransfer(int result, const PacketDevIO &p, uint32_t moved, uint8_t transfer) {
    if (result == I_ERR_NOERROR) return 1;
    if (moved || p.retDataTransferred) return p.retDataTransferred ? 0 : 1;
    // Nothing moved and nothing went over, so an earlier 0 stays 0 and data the device already has
    // is not sent twice.
    return transfer;
}

}  // namespace

void MsgDevSession::dump(int indent) {
    dumpPrint("%*s * MsgDevSession is here\n", indent, "");
    DevSession::dump(indent);
}

MsgDevResource *MsgDevSession::dev() const { return static_cast<MsgDevResource *>(resource()); }

// The interface is checked before the lock, and both before the word-serial mutex, so a refused
// call never holds it.
int MsgDevSession::ready(int32_t flags, uint32_t deadline) {
    if (int r = dev()->checkIntfReady(deadline)) return r;
    return resource()->checkLock(this, flags, deadline);
}

// Sends the buffer in chunks while holding the word-serial lock from the first to the last.
// *actual tells how much went out even when an error is returned. A count of 0 sends no packet.
int MsgDevSession::write(int32_t flags, uint32_t deadline, const char *buffer, uint32_t count, uint32_t *actual) {
    uint32_t unused = 0;
    if (!actual) actual = &unused;
    *actual = 0;
    if (!buffer && count) return I_ERR_PARAM;
    if (int r = ready(flags, deadline)) return r;
    MsgDevResource *d = dev();
    if (int r = d->beginWordSerial(deadline)) return r;
    int result = I_ERR_NOERROR;
    uint32_t sent = 0;
    uint8_t transfer = 1;
    bool timeUp = false;
    uint16_t responseRegister = kResponseNoErr;
    while (sent < count) {
        PacketWriteByteSerial p;
        p.vxiLa = static_cast<uint16_t>(d->primaryAddr);
        p.Count = std::min(count - sent, kChunk);
        p.data = reinterpret_cast<const uint8_t *>(buffer) + sent;
        // END goes with the packet that reaches the end of the buffer. If only part of that packet
        // moves, the next one covers the rest and carries END again.
        p.sendEnd = (sent + p.Count == count && (flags & VORBA_FLAG_END)) ? 1 : 0;
        p.transferData = transfer;
        result = d->sendPacket(p, deadline, kNoHandle);
        // Bounded by what was asked, so sent cannot pass count and count - sent cannot wrap.
        const uint32_t moved = std::min(p.retCount, p.Count);
        sent += moved;
        transfer = nextTransfer(result, p, moved, transfer);
        responseRegister = p.retResponseRegister;
        if (outOfTime(deadline)) {
            timeUp = true;
            break;
        }
        // A timeout of one packet is not final; the loop goes on from the bytes already moved
        // until the deadline passes.
        if (result != I_ERR_NOERROR && result != I_ERR_TIMEOUT) break;
    }
    if (timeUp) {
        // If the last bytes went out successfully just as time ran out, the write still counts as
        // a success.
        if (result != I_ERR_NOERROR || sent < count) result = I_ERR_TIMEOUT;
    } else if (result != I_ERR_NOERROR && result != I_ERR_TIMEOUT && !(responseRegister & kResponseNoErr)) {
        // Must come before endWordSerial, since doWSError relies on the lock being held. The value
        // is printed there and not needed here.
        d->doWSError(deadline, nullptr);
    }
    d->endWordSerial();
    *actual = sent;
    // An interface that is no longer ready overrides the transfer's own result; *actual keeps its
    // count.
    if (int r = d->checkIntfReady(deadline)) result = r;
    return result;
}

// Works like write, but also stops at a termination character or END. *reason combines 1 for a
// full buffer, 2 for the character and 4 for END, so a full buffer that ended with END gives 5. A
// size of 0 reads nothing and reports 1.
int MsgDevSession::read(int32_t flags, uint32_t deadline, int32_t termchar, char *buffer, uint32_t size,
                        uint32_t *actual, int32_t *reason) {
    uint32_t unusedActual = 0;
    int32_t unusedReason = 0;
    if (!actual) actual = &unusedActual;
    if (!reason) reason = &unusedReason;
    *actual = 0;
    *reason = 0;
    if (!buffer && size) return I_ERR_PARAM;
    if (int r = ready(flags, deadline)) return r;
    MsgDevResource *d = dev();
    if (int r = d->beginWordSerial(deadline)) return r;
    int result = I_ERR_NOERROR;
    uint32_t got = 0;
    uint8_t transfer = 1;
    bool timeUp = false, match = false, end = false;
    while (got < size) {
        PacketReadByteSerial p;
        p.vxiLa = static_cast<uint16_t>(d->primaryAddr);
        p.Count = std::min(size - got, kChunk);
        p.matchEnable = (flags & VORBA_FLAG_TERMCHR) ? 1 : 0;
        // The low byte alone is compared, and it counts only if matchEnable is set.
        p.matchChar = static_cast<uint8_t>(termchar & 0xFF);
        p.transferData = transfer;
        p.userMemory = reinterpret_cast<uint8_t *>(buffer) + got;
        result = d->sendPacket(p, deadline, kNoHandle);
        const uint32_t moved = std::min(p.retCount, p.Count);
        got += moved;
        transfer = nextTransfer(result, p, moved, transfer);
        // Both flags describe the latest packet, not the sum of all packets.
        match = p.retMatchSeen;
        end = p.retEndSeen;
        if (outOfTime(deadline)) {
            timeUp = true;
            break;
        }
        if (result != I_ERR_NOERROR && result != I_ERR_TIMEOUT) {
            // Asked here, while the lock is still held and the packet's response register is at
            // hand.
            if (!(p.retResponseRegister & kResponseNoErr)) d->doWSError(deadline, nullptr);
            break;
        }
        if (match || end) break;
    }
    // A read that ended (termination character, END, full) as the time ran
    // out is complete: only one with bytes outstanding timed out.
    if (timeUp && (result != I_ERR_NOERROR || (!match && !end && got < size))) result = I_ERR_TIMEOUT;
    d->endWordSerial();
    *actual = got;
    *reason = (match ? 2 : 0) | (end ? 4 : 0) | (got == size ? 1 : 0);
    if (int r = d->checkIntfReady(deadline)) result = r;
    return result;
}

void MsgDevSession::interruptOccurred(bool wasSrq, int32_t reason, int32_t secval) {
    // The low byte of secval names the device: 0x0118 is for address 24. Service requests are
    // passed on without this test.
    if (!wasSrq && (secval & 0xFF) != dev()->primaryAddr) return;
    // Reasons other than 3 and 16 are dropped, and those two need a session that wants them.
    const bool take = wasSrq ? srqHdlr != nullptr
                             : (reason == 3 && wantsTrigger(secval)) || (reason == 16 && wantsReason(16));
    if (take)
        postOrComplain(wasSrq, reason, secval,
                       "ERROR, MsgDevSession::interruptOccurred, not enough memory to create interrupt object!\n");
}

}  // namespace fwlink

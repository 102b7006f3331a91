// Message-based devices behind the unit: the word-serial lock shared by
// every process, word-serial commands with their retry and error query,
// and the device's normal-operation start and stop.
#include <cstdio>
#include <new>

#include "fwlink/driver.h"
#include "fwlink/intf_resource.h"
#include "fwlink/packet.h"
#include "fwlink/resource.h"
#include "fwlink/session.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

constexpr uint32_t kReadProtocol = 0xDFFF;
constexpr uint32_t kReadProtocolError = 0xCDFF;
constexpr uint32_t kIdentifyCommander = 0xBE00;
constexpr uint32_t kBeginNormalOperation = 0xFCFF;
constexpr uint32_t kEndNormalOperation = 0xC9FF;
constexpr uint16_t kResponseNoErr = 0x0800;  // response register: ERR* high, no error waiting
constexpr uint32_t kProtocolRegister = 8;
constexpr uint32_t kNoResponse = 0xFFFE;

// A deadline of 0 means no limit, so the retry loops that ask here can go on until the device
// answers or fails.
bool timeRemains(uint32_t deadline) { return deadline == 0 || vorba_time_left(GetTickCount(), deadline) > 0; }

}  // namespace

// The name is what makes processes share the lock, so the format must be the same in each of them.
// Cage 0x1, 0x2 with addresses 24 and 0 gives __KD_xyzzy_wsCmdMutex_0x1_0x2_24_0.
void MsgDevResource::wsLockName(uint32_t cageHi, uint32_t cageLo, int32_t primary, int32_t secondary, char *out,
                                size_t size) {
    std::snprintf(out, size, "__KD_xyzzy_wsCmdMutex_0x%x_0x%x_%d_%d", cageHi, cageLo, primary, secondary);
}

// Expects the bare 16-bit response. With the 0x10000 mark that sendWsCommand adds, no case would
// match.
const char *MsgDevResource::rpeName(uint32_t value) {
    switch (value) {
    case 0xFFF8: return "WR Violation";
    case 0xFFF9: return "RR Violation";
    case 0xFFFA: return "DOR Violation";
    case 0xFFFB: return "DIR Violation";
    case 0xFFFC: return "Unsupported Command";
    case 0xFFFD: return "Multiple Queries";
    case 0xFFFE: return "Generic Error";
    case 0xFFFF: return "No Error";
    default: return "<unknown>";
    }
}

MsgDevResource::~MsgDevResource() {
    // Closes this process's handle; the named mutex lives on while another handle to it is open.
    if (wsLock_) CloseHandle(wsLock_);
}

void MsgDevResource::dump(int indent) {
    dumpPrint("%*s * MsgDevResource is here\n", indent, "");
    DevResource::dump(indent);
}

// The host layer makes its named objects for the owner and the
// installation's group (the design opens the lock to every user).
int MsgDevResource::initObject(Object *parent) {
    if (int r = DevResource::initObject(parent)) return r;
    // Enough for the longest name, which takes 68 bytes with its terminator.
    char name[128];
    wsLockName(intf()->config().CageIdHi, intf()->config().CageIdLo, primaryAddr, secondaryAddr, name, sizeof name);
    // Created unowned. If another process already made the mutex, the call opens that one and
    // still returns a valid handle.
    wsLock_ = CreateMutexA(nullptr, FALSE, name);
    if (!wsLock_) {
        errorPrint("ERROR, MsgDevResource::initObject, could not create wsLock, err = %d\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
    return I_ERR_NOERROR;
}

Session *MsgDevResource::newSession() {
    // The nothrow form turns a failed allocation into a null pointer that is handed to
    // startSession, not an exception.
    return startSession(new (std::nothrow) MsgDevSession, this,
                        "ERROR, MsgDevResource::newSession, not enough memory to create message-based device "
                        "session!\n");
}

// Takes the lock for the calling thread, which must also be the one to release it through
// endWordSerial. Commands, their error query and whole byte-serial transfers run inside this pair,
// so other processes using the lock cannot mix their traffic in.
int MsgDevResource::beginWordSerial(uint32_t deadline) {
    if (!wsLock_) {
        errorPrint("ERROR, MsgDevResource::beginWordSerial, wsLock == NULL!\n");
        return I_ERR_INTERNAL;
    }
    // A deadline of 0 waits without limit. When vorba_time_left gives 0, the wait still takes a
    // free lock but does not block.
    const DWORD wait = deadline ? vorba_time_left(GetTickCount(), deadline) : INFINITE;
    DWORD r = WaitForSingleObject(wsLock_, wait);
    switch (r) {
    case WAIT_OBJECT_0:
    // An abandoned mutex belonged to a thread that ended without releasing it. The wait has still
    // given it to this thread, so it counts as success and must be released as usual.
    case WAIT_ABANDONED: return I_ERR_NOERROR;
    case WAIT_TIMEOUT: return I_ERR_TIMEOUT;
    case WAIT_FAILED:
        errorPrint("ERROR, MsgDevResource::beginWordSerial, wfso failed, err = %d\n", static_cast<int>(GetLastError()));
        return I_ERR_OS;
    default:
        errorPrint("ERROR, MsgDevResource::beginWordSerial, wfso failed, unknown return = %d\n", static_cast<int>(r));
        return I_ERR_OS;
    }
}

int MsgDevResource::endWordSerial() {
    if (!wsLock_) {
        errorPrint("ERROR, MsgDevResource::endWordSerial, wsLock == NULL!\n");
        return I_ERR_INTERNAL;
    }
    if (!ReleaseMutex(wsLock_)) {
        errorPrint("ERROR, MsgDevResource::endWordSerial, ReleaseMutex failed, err = %d!\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
    return I_ERR_NOERROR;
}

int MsgDevResource::checkIntfReady(uint32_t deadline) { return intf()->checkIntfReady(deadline); }

// Sends one command under the word-serial lock and repeats it on timeouts while time remains.
// response may be null. On success it gets the device's answer; on a failure other than a timeout
// it gets the queried error with 0x10000 set, or 0 when the device has none waiting.
int MsgDevResource::sendWsCommand(uint32_t command, uint8_t subprotocol, bool responseExpected, uint16_t upperWord,
                                  uint32_t deadline, uint32_t *response) {
    if (int r = beginWordSerial(deadline)) return r;
    PacketWordSerialCmd p;
    p.Count = 1;
    p.vxiLa = static_cast<uint16_t>(primaryAddr);
    p.wsCommand = command;
    p.subprotocol = subprotocol;
    p.responseType = responseExpected ? 1 : 0;
    p.upperWord = upperWord;
    p.transferData = 1;
    int r;
    // Three ways out: success, a timeout past the deadline, or another error. With a deadline of 0
    // timeouts alone do not end the loop.
    for (;;) {
        r = sendPacket(p, deadline, kNoHandle);
        if (r == I_ERR_NOERROR) {
            if (response) *response = p.retResponse;
            break;
        }
        if (r == I_ERR_TIMEOUT) {
            if (!timeRemains(deadline)) {
                if (response) *response = p.retResponse;
                break;
            }
            // Once the command reached the device only its outcome is awaited.
            if (p.transferData == 1) p.transferData = p.retDataTransferred ? 0 : 1;
            continue;
        }
        // The bit is clear while an error waits. It is fetched here, before the lock is released,
        // so that no other process's command comes between the failure and the query.
        if (!(p.retResponseRegister & kResponseNoErr)) {
            uint32_t error = 0;
            doWSError(deadline, &error);
            // The mark sets an error apart from a 16-bit answer: Unsupported Command, 0xFFFC, is
            // stored as 0x1FFFC.
            if (response) *response = error | 0x10000;
        } else if (response) {
            *response = 0;
        }
        break;
    }
    int end = endWordSerial();
    // The command's own error comes first; a failed release is reported only if the command
    // succeeded.
    return r ? r : end;
}

// Asks the device for its waiting error and prints it. It does not take the word-serial lock, so
// the caller must hold it. I_ERR_NOERROR means that the query got through, not that the device is
// free of errors.
int MsgDevResource::doWSError(uint32_t deadline, uint32_t *errorValue) {
    PacketWordSerialCmd p;
    p.Count = 1;
    p.vxiLa = static_cast<uint16_t>(primaryAddr);
    p.subprotocol = 1;
    p.responseType = 1;
    p.upperWord = 0;
    p.wsCommand = kReadProtocolError;
    p.transferData = 1;
    int r;
    // Repeats on timeouts. If the module says the query went over, the next packet has
    // transferData 0 and awaits the answer without sending the query again.
    while ((r = sendPacket(p, deadline, kNoHandle)) == I_ERR_TIMEOUT && timeRemains(deadline))
        p.transferData = p.retDataTransferred ? 0 : 1;
    if (r == I_ERR_NOERROR) {
        // Still clear after a completed query: the query itself failed, so its response is not
        // decoded.
        if (!(p.retResponseRegister & kResponseNoErr))
            errorPrint("ERROR, MsgDevResource::doWSError, RPE failed to get error status, response register = "
                       "0x%x!\n",
                       p.retResponseRegister);
        else
            errorPrint("ERROR, MsgDevResource::doWSError, Device at LA %d reported error 0x%x (%s)\n", primaryAddr,
                       p.retResponse, rpeName(p.retResponse));
    }
    if (errorValue) *errorValue = p.retResponse;
    return r;
}

// Runs in order: read the protocol, identify the commander if the register asks for it, then begin
// normal operation. Each command takes and releases the lock by itself. response must not be null,
// since it is written on success and on failure.
int MsgDevResource::beginNormalOperation(uint32_t deadline, uint32_t *response) {
    // Set before the first command, so any failure on the way leaves the device unconfigured.
    setServantState(LINKSVC_STATE_UNCONFIGURED);
    const uint32_t la = static_cast<uint32_t>(primaryAddr) & 0xFF;
    uint32_t rp = 0;
    int r = sendWsCommand(kReadProtocol, 0, true, 0, deadline, &rp);
    if (r) {
        errorPrint("ERROR, MsgDevResource::beginNormalOperation, error %d sending RP to device at LA %d\n", r,
                   primaryAddr);
    } else {
        uint16_t protocol = 0;
        r = intf()->readConfigRegister(primaryAddr, kProtocolRegister, &protocol, deadline);
        if (r) {
            errorPrint("ERROR, MsgDevResource::beginNormalOperation, error reading protocol register at LA %d\n",
                       primaryAddr);
        } else if (!(protocol & 0x2000)) {
            // Bit 0x2000 of the protocol register is clear here. The commander's address goes in
            // the low bits: address 5 gives 0xBE05.
            r = sendWsCommand(kIdentifyCommander + intf()->myLaddr, 0, false, 0, deadline, nullptr);
            if (r)
                errorPrint("ERROR, MsgDevResource::beginNormalOperation, error sending IC to device at LA %d\n",
                           primaryAddr);
        }
    }
    if (!r) {
        // Bit 15 of the protocol answer decides whether a response is awaited. Without it a fixed
        // kNoResponse stands in.
        if (rp & 0x8000) {
            r = sendWsCommand(kBeginNormalOperation, 0, true, 0, deadline, response);
        } else {
            r = sendWsCommand(kBeginNormalOperation, 0, false, 0, deadline, nullptr);
            *response = kNoResponse;
        }
        if (r)
            errorPrint("ERROR, MsgDevResource::beginNormalOperation, error sending BNO to device at LA %d\n",
                       primaryAddr);
    }
    // The failure code carries the device's address in its low byte: at address 24 a timeout gives
    // 0x5718 and another error 0x4718.
    if (r) {
        *response = (r == I_ERR_TIMEOUT ? 0x5700u : 0x4700u) + la;
        return r;
    }
    // The top four bits must all be set for the normal state. kNoResponse, 0xFFFE, passes as well,
    // so a device that gives no response counts as started. Any other answer returns success but
    // leaves the state unconfigured.
    if ((*response & 0xF000) == 0xF000) setServantState(LINKSVC_STATE_NORMAL);
    return I_ERR_NOERROR;
}

int MsgDevResource::endNormalOperation(uint32_t deadline, uint32_t *response) {
    // Read before the state changes below, because the failure codes depend on it.
    const bool wasNormal = servantState() == LINKSVC_STATE_NORMAL;
    const uint32_t la = static_cast<uint32_t>(primaryAddr) & 0xFF;
    uint32_t rp = 0;
    int r = sendWsCommand(kReadProtocol, 0, true, 0, deadline, &rp);
    if (r) {
        errorPrint("ERROR, MsgDevResource::endNormalOperation, error sending RP to device at LA %d\n", primaryAddr);
    } else {
        if (rp & 0x8000) {
            r = sendWsCommand(kEndNormalOperation, 0, true, 0, deadline, response);
        } else {
            r = sendWsCommand(kEndNormalOperation, 0, false, 0, deadline, nullptr);
            *response = kNoResponse;
        }
        if (r)
            errorPrint("ERROR, MsgDevResource::endNormalOperation, error sending ENO to device at LA %d\n",
                       primaryAddr);
    }
    // Set whether or not the device took the command.
    setServantState(LINKSVC_STATE_CONFIGURED);
    // At address 24 a timeout gives 0x6718 if the device was in normal operation and 0x6918 if
    // not; other errors give 0x5718 and 0x7918.
    if (r == I_ERR_TIMEOUT)
        *response = (wasNormal ? 0x6700u : 0x6900u) + la;
    else if (r)
        *response = (wasNormal ? 0x5700u : 0x7900u) + la;
    return r;
}

// Sends nothing to the device, so it needs neither the lock nor the deadline and cannot fail.
int MsgDevResource::abortNormalOperation(uint32_t, uint32_t *response) {
    setServantState(LINKSVC_STATE_CONFIGURED);
    *response = kNoResponse;
    return I_ERR_NOERROR;
}

}  // namespace fwlink

// The transport's adapter-independent half: the reply area, the link
// mutex and the exchange of one link packet.
#include "fwlink/firewire.h"

#include <cstdlib>
#include <cstring>

#include "fwlink/fw_messages.h"
#include "fwlink/packet.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/winhost.h"

namespace fwlink {

// The handles are closed here, but the reply area is not unmapped; shutdown does that and has to
// run before the object goes.
Firewire::~Firewire() {
    if (notifyEvent_) CloseHandle(notifyEvent_);
    if (linkMutex_) CloseHandle(linkMutex_);
}

// The "%*s" with an empty string prints indent blanks in front of the text.
void Firewire::dump(int indent) { fw_message("%*s * Firewire is here\n", indent, ""); }

// A failure does not stop the sequence: the mutex is created even when the event or the mapping
// failed, and a mutex failure replaces the earlier result. The event is manual-reset, so exchange
// has to reset it before each use.
int Firewire::initObject(Object *parent) {
    parent_ = parent;
    int result = I_ERR_NOERROR;
    notifyEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!notifyEvent_) {
        fw_message("ERROR, Firewire::initObject, CreateEvent(notifyEvent) failed, error = %d\n",
                   static_cast<int>(GetLastError()));
        result = I_ERR_OS;
    } else {
        result = mapAddress(reply_.data, kReplyAreaSize, &replyHi_, &replyLo_);
        mapped_ = result == I_ERR_NOERROR;
    }
    // The host layer creates named objects for the owner and the
    // installation's group; no descriptor open to every process is made.
    linkMutex_ = CreateMutexA(nullptr, FALSE, kLinkMutexName);
    if (!linkMutex_) {
        fw_message("ERROR, Firewire::initObject, CreateMutex() failed, error = %d\n", static_cast<int>(GetLastError()));
        result = I_ERR_OS;
    }
    return result;
}

// Clearing mapped_ makes a second call harmless, and a call after a failed initObject does
// nothing.
void Firewire::shutdown() {
    if (mapped_) {
        unmapAddress(reply_.data, kReplyAreaSize, replyHi_, replyLo_);
        mapped_ = false;
    }
}

// A deadline of 0 means wait without limit. I_ERR_NOERROR means the caller owns the mutex and must
// call leaveMutex; with any other result it must not.
int Firewire::enterMutex(uint32_t deadline) {
    DWORD wait = deadline ? vorba_time_left(GetTickCount(), deadline) : INFINITE;
    DWORD r = WaitForSingleObject(linkMutex_, wait);
    switch (r) {
    case WAIT_OBJECT_0: return I_ERR_NOERROR;
    // The previous owner ended without releasing, yet the wait still grants ownership, so this
    // counts as success after a half-second pause.
    case WAIT_ABANDONED: Sleep(500); return I_ERR_NOERROR;
    case WAIT_TIMEOUT: return I_ERR_TIMEOUT;
    case WAIT_FAILED:
        fw_message("ERROR, Firewire::enterMutex, WaitForSingleObject() failed, error = %d\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_OS;
    default:
        fw_message("ERROR, Firewire::enterMutex, WaitForSingleObject() failed, unknown ret = %d, error = %d\n",
                   static_cast<int>(r), static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
}

int Firewire::leaveMutex() {
    ReleaseMutex(linkMutex_);
    return I_ERR_NOERROR;
}

// Base 0 lets strtoul take decimal, 0x hexadecimal or leading-zero octal text: "0x1F" gives 31,
// "010" gives 8. A null argument counts as 0. Both outputs are filled even when I_ERR_NOINTF is
// returned, and serviceMode accepts a unit that is not present.
int Firewire::findUnit(const char *hwarg0, const char *hwarg1, bool serviceMode, uint32_t *nodeHi,
                       uint32_t *nodeLo) {
    *nodeHi = hwarg0 ? static_cast<uint32_t>(std::strtoul(hwarg0, nullptr, 0)) : 0;
    *nodeLo = hwarg1 ? static_cast<uint32_t>(std::strtoul(hwarg1, nullptr, 0)) : 0;
    if (!isUnitPresent(*nodeHi, *nodeLo) && !serviceMode) return I_ERR_NOINTF;
    return I_ERR_NOERROR;
}

// The data of a large block write to the bulk area, chunk by chunk; a
// tail of 1 to 4 bytes travels in an 8-byte block.
int Firewire::sendBulk(Packet &packet, uint32_t deadline, FwHandle handle) {
    auto &w = static_cast<PacketLargeBlockWrite &>(packet);
    if (!w.data && w.count) return I_ERR_PARAM;
    // A size of 0 selects chunks of 488 bytes. With count 980 the chunks are 488, 488 and 4 bytes,
    // and the last one goes out as 8 bytes padded with zeros. The destination stays kBulkArea for
    // each chunk; only the source moves on.
    uint32_t size = w.size ? w.size : 488;
    uint8_t tail[8] = {};
    for (uint32_t at = 0; at < w.count;) {
        uint32_t n = w.count - at < size ? w.count - at : size;
        BufferDataPtr chunk;
        chunk.dest1394AddrHi = kUnitAddrHi;
        chunk.dest1394AddrLo = kBulkArea;
        chunk.bufPtr = const_cast<uint8_t *>(w.data + at);
        chunk.length = n;
        if (n <= 4) {
            std::memcpy(tail, w.data + at, n);
            chunk.bufPtr = tail;
            chunk.length = sizeof tail;
        }
        int r = writePacket(handle, chunk, deadline);
        if (r) return r;
        at += n;
    }
    return I_ERR_NOERROR;
}

// Runs with the link mutex held by sendPacket. Early returns leave *notify and a mapped read area
// as they are, because sendPacket cleans up both; on a received answer the notification is
// cancelled here and *notify set to null.
int Firewire::exchange(Packet &packet, uint32_t deadline, FwHandle handle, void **notify) {
    if (handle == kNoHandle) return LINK_HANDLE_LOST;
    if (packet.command == PACKET_READ_LARGE_BLOCK) {
        auto &r = static_cast<PacketLargeBlockRead &>(packet);
        r.dataAddrHi = r.dataAddrLo = 0;  // mapped addresses start at 0x1000:0
        int m = mapAddress(r.userMemory, r.count, &r.dataAddrHi, &r.dataAddrLo);
        if (m) return m;
    }
    packet.addrHi = replyHi_;
    packet.addrLo = replyLo_;
    const bool sysreset = packet.command == PACKET_SYSRESET;
    // The notification is armed before the command is written, so a quick answer cannot be missed.
    // The prefill overwrites the start of the previous reply, so decode does not take old bytes
    // for a new answer.
    if (!sysreset) {
        ResetEvent(notifyEvent_);
        int n = notifyOnAccess(notifyEvent_, reply_.data, 2000, replyHi_, replyLo_, notify);
        if (n) return n;
        static const uint8_t prefill[16] = {0x00, 0x00, 0x00, 0x81};
        std::memcpy(reply_.data, prefill, sizeof prefill);
    }
    BufferCommand command(kUnitAddrHi, kCommandArea);
    packet.encode(command);
    if (command.overflow) return I_ERR_PARAM;  // a body longer than the area
    int r = writePacket(handle, command, deadline);
    if (r) return r;
    if (packet.command == PACKET_WRITE_LARGE_BLOCK) {
        r = sendBulk(packet, deadline, handle);
        if (r) return r;
    }
    // A reset gets no reply wait, only a fixed pause of 5 seconds, during which the link mutex
    // stays held.
    if (sysreset) {
        Sleep(5000);
        return I_ERR_NOERROR;
    }
    // The design waits unlimited without a deadline; the link mutex is
    // held, so the wait is bounded (then a time-out like any other).
    DWORD wait = kReplyWaitBoundMs;
    if (deadline) {
        uint32_t left = vorba_time_left(GetTickCount(), deadline);
        // At least 500 ms are granted even when the deadline is nearer: with 120 ms left the wait
        // is 500, with 3000 left it is 3000.
        wait = left > 500 ? left : 500;
    }
    DWORD w = WaitForSingleObject(notifyEvent_, wait);
    if (w == WAIT_TIMEOUT) return I_ERR_TIMEOUT;
    if (w == WAIT_FAILED) {
        fw_message("ERROR, Firewire::sendPacket, WaitForSingleObject(accessEvent) failed, error = %d\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
    if (w != WAIT_OBJECT_0) {
        fw_message("ERROR, Firewire::sendPacket, WaitForSingleObject(accessEvent) failed, unknown return %d, error = %d\n",
                   static_cast<int>(w), static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
    cancel(*notify);
    *notify = nullptr;
    packet.decode(reply_);
    return packet.retErrCode;
}

int Firewire::sendPacket(Packet &packet, uint32_t deadline, FwHandle handle) {
    int result = enterMutex(deadline);
    if (result) return result;
    void *notify = nullptr;
    result = exchange(packet, deadline, handle, &notify);
    if (notify) {  // still pending after a failure
        abortRequest(notify);
        cancel(notify);
    }
    // Without a handle, exchange returns before it clears the data address, so the fields may hold
    // values from elsewhere and must not be used.
    if (packet.command == PACKET_READ_LARGE_BLOCK && handle != kNoHandle) {
        auto &r = static_cast<PacketLargeBlockRead &>(packet);
        if (r.dataAddrHi || r.dataAddrLo) {
            int c = readMappedArea(r.userMemory, r.count, r.dataAddrHi, r.dataAddrLo);
            // The area is unmapped even when reading it failed. The first error is the one
            // reported: exchange, then the read, then the unmapping.
            int u = unmapAddress(r.userMemory, r.count, r.dataAddrHi, r.dataAddrLo);
            if (!result) result = c ? c : u;
        }
    }
    leaveMutex();
    return result;
}

}  // namespace fwlink

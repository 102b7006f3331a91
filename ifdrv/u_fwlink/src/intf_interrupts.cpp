// The unit's interrupts: the interrupt thread of both modes, the reports
// of the unit's packets and their distribution to the sessions.
#include <cstring>

#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/intf_resource.h"
#include "fwlink/packet.h"
#include "fwlink/session.h"
#include "ierrno.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// Carries the unit's interrupts to the sessions. In service mode a thread waits for the unit's
// writes into a mapped return area, decodes each packet, distributes it and acknowledges it; in
// client mode the thread waits for an event and fetches the record from the service through a
// pipe. In the other direction, sessionIntrChanged merges what the sessions want and enables it at
// the unit, or passes it to the service. The marker in the return area tells an empty area from a
// packet, and the last vectors sent are kept so that unchanged ones aren't sent again.
constexpr uint16_t kEmptyMarker = 0xFEDC;
constexpr uint32_t kOkToSendAddr = 0xE9100000u;
constexpr uint32_t kOkToSendMs = 1000;
// A failing wait must not spin.
constexpr DWORD kWaitFailurePauseMs = 10;

}  // namespace

// The thread runs from initObject until shutdown sets hDyingEvent.
DWORD IntfResource::intrThread(void *arg) {
    auto *intf = static_cast<IntfResource *>(arg);
    if (intf->serviceMode_)
        intf->serviceIntrLoop();
    else
        intf->clientIntrLoop();
    return 0;
}

// The unit writes the return area whenever it sends (a spurious write
// too, which no acknowledgement holds back): the thread decodes a copy of
// it and writes the marker into it, both through loadMapped and
// storeMapped.
void IntfResource::resetReturnArea() {
    BufferCommand marker;
    marker.put16(kEmptyMarker);
    storeMapped(returnArea_.data, marker.data, marker.length);
}

void IntfResource::serviceIntrLoop() {
    // The area gets the marker before the first notification is armed, so old contents aren't
    // taken for a packet.
    resetReturnArea();
    // Both events are manual-reset, so the loop must reset them itself or the next wait would
    // return at once.
    HANDLE accessEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!accessEvent)
        errorPrint("ERROR, IntfResource::intrThread, CreateEvent(mapAccessEvent) failed, error = %d!\n",
                   static_cast<int>(GetLastError()));
    HANDLE busEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!busEvent)
        errorPrint("ERROR, IntfResource::intrThread, CreateEvent(busResetEvent) failed, error = %d!\n",
                   static_cast<int>(GetLastError()));
    // The records are members bound by reference, because they have to outlive this function when
    // it returns without releasing them.
    void *&accessRecord = accessRecord_;
    void *&busRecord = busRecord_;
    auto armAccess = [&] {
        if (int r = transport_->notifyOnAccess(accessEvent, returnArea_.data, BufferCommand::kSize, returnAddrHi_,
                                               returnAddrLo_, &accessRecord))
            errorPrint("ERROR, IntfResource::intrThread, notifyOnAccess failed, error = %d!\n", r);
    };
    auto armBusReset = [&] {
        if (int r = transport_->notifyOnBusreset(busEvent, &busRecord))
            errorPrint("ERROR, IntfResource::intrThread, notifyOnBusreset failed, error = %d!\n", r);
    };
    armAccess();
    armBusReset();

    for (;;) {
        // An event that could not be made stands in as the dying event, so
        // the wait itself still works.
        const HANDLE waits[3] = {accessEvent ? accessEvent : hDyingEvent_, busEvent ? busEvent : hDyingEvent_,
                                 hDyingEvent_};
        DWORD w = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 + 2 || (w < WAIT_OBJECT_0 + 2 && waits[w - WAIT_OBJECT_0] == hDyingEvent_)) break;
        if (w == WAIT_OBJECT_0) {
            // The event is reset and the notification armed again before the packet is taken and
            // acknowledged, so the unit's next write, which may follow the acknowledgement at
            // once, can signal the event anew.
            ResetEvent(accessEvent);
            transport_->cancel(accessRecord);
            accessRecord = nullptr;
            armAccess();
            // An access that left the marker in place brings no packet and so gets no
            // acknowledgement.
            if (takeReturnPacket()) okToSend();
        } else if (w == WAIT_OBJECT_0 + 1) {
            ResetEvent(busEvent);
            busReset(&busRecord, busEvent);
            armBusReset();
        } else {
            if (w == WAIT_FAILED)
                errorPrint("ERROR, IntfResource::intrThread, WaitForMultipleObjects failed, error = %d\n",
                           static_cast<int>(GetLastError()));
            else
                errorPrint("ERROR, IntfResource::intrThread, WaitForMultipleObjects bad return, ret = 0x%x\n",
                           static_cast<unsigned>(w));
            Sleep(kWaitFailurePauseMs);
        }
    }
    // At shutdown the records go back to the kit.  At the library's detach
    // (the process ends) no kit request is made, as the kit may be gone
    // already: the records stay with the interface and the events open.
    if (!releaseKitRecords_) return;
    for (void **record : {&accessRecord, &busRecord}) {
        if (!*record) continue;
        transport_->abortRequest(*record);
        if (record == &accessRecord)
            transport_->cancel(*record);
        else
            transport_->cancelBusreset(*record);
        *record = nullptr;
    }
    if (accessEvent) CloseHandle(accessEvent);
    if (busEvent) CloseHandle(busEvent);
}

// A 1394 bus reset: a unit that was absent gets a handle (and its
// firmware check); the unit forgot its enable vectors.
void IntfResource::busReset(void **busRecord, HANDLE) {
    if (handle_ == kNoHandle) {
        FwHandle fresh = kNoHandle;
        if (transport_->get1394Handle(cfg_.CageIdHi, cfg_.CageIdLo, &fresh) == I_ERR_NOERROR) {
            handle_ = fresh;
            downloadIfNecessary(0);
        }
    }
    transport_->cancelBusreset(*busRecord);
    *busRecord = nullptr;
    {
        // Zeroed vectors make the next sessionIntrChanged send again: its other vector holds at
        // least 0x0100 and so differs from 0, while a trigger vector of 0 is skipped because the
        // unit has forgotten its enables anyway.
        std::lock_guard<std::mutex> l(intrStateLock_);
        lastTrigVector_ = lastOtherVector_ = 0;
    }
    distributeInterrupt(false, LINKSVC_REASON_BUS_RESET, 0);
}

// The design repeats the write while it times out; it also ends here when
// the interface shuts down, so the thread always ends.
void IntfResource::okToSend() {
    for (;;) {
        BufferQuadletWrite q;  // the value 0
        q.dest1394AddrHi = kUnitAddrHi;
        q.dest1394AddrLo = kOkToSendAddr;
        // Each attempt gets a new deadline of 1000 ms; a deadline made once before the loop would
        // have passed by the second attempt.
        int r = writePacket(kNoHandle, q, Deadline(kOkToSendMs).deadline);
        if (r != I_ERR_TIMEOUT) return;
        errorPrint("OK_TO_SEND timeout,retry");
        if (WaitForSingleObject(hDyingEvent_, 0) == WAIT_OBJECT_0) return;
    }
}

bool IntfResource::takeReturnPacket() {
    BufferCommand packet;
    loadMapped(packet.data, returnArea_.data, BufferCommand::kSize);
    packet.length = BufferCommand::kSize;  // the unit wrote the area
    const uint16_t code = static_cast<uint16_t>(packet.get16());
    if (code == kEmptyMarker) return false;
    switch (code) {
    case PACKET_LOG_MESSAGE: {
        ReturnPacketLogMsg p;
        p.decode(packet);
        errorPrint("%.499s", p.retBytes);
        break;
    }
    case PACKET_VME_INTERRUPT: {
        ReturnPacketVmeInterrupt p;
        p.decode(packet);
        doSendVmeInt(p);
        break;
    }
    case PACKET_TRIGGER_INTERRUPT: {
        ReturnPacketTrigInterrupt p;
        p.decode(packet);
        distributeInterrupt(false, LINKSVC_REASON_TRIGGER, static_cast<int32_t>(p.retTrigLines) * 4096);
        break;
    }
    case PACKET_VME_EVENT: {
        ReturnPacketVmeEvent p;
        p.decode(packet);
        if (p.retVmeEvent == 1) distributeInterrupt(false, 21, 0);
        break;
    }
    // An unknown code still has the marker written and true returned, so the caller acknowledges
    // it like a known packet.
    default: errorPrint("ERROR: IntfResource::intrThread, unknown interrupt type 0x%x\n", code); break;
    }
    resetReturnArea();
    return true;
}

void IntfResource::doSendVmeInt(const ReturnPacketVmeInterrupt &packet) {
    for (uint32_t i = 0; i < packet.retCount; ++i) {
        const ReturnPacketVmeInterrupt::Entry &e = packet.entries[i];
        const int32_t statusId = e.statusId;
        // An error code is just printed; the entry still goes through both reports below.
        switch (e.error) {
        case 0: break;
        case 1:
            if (e.intLine == 0)
                errorPrint("ERROR, IntfResource::doSendVmeInt, bus error detected during IACK of Signal Register "
                           "Write\n");
            else
                errorPrint("ERROR, IntfResource::doSendVmeInt, bus error detected during IACK of interrupt on IRQ "
                           "line %d\n",
                           e.intLine);
            break;
        case 2:
            errorPrint("ERROR, IntfResource::doSendVmeInt, persistent interrupt on line %d, possible RORA device, "
                       "status ID word is 0x%x\n",
                       e.intLine, static_cast<unsigned>(e.statusId));
            break;
        default: errorPrint("ERROR, IntfResource::doSendVmeInt, unknown error code %d!", e.error); break;
        }

        // The line report: 0 the signal register, one bit per IRQ line.
        int32_t lineReason = -1;
        if (e.intLine == 0) {
            lineReason = 29;
        } else {
            for (int line = 1; line <= 7; ++line)
                if (e.intLine == 1u << (line - 1)) lineReason = 21 + line;
        }
        if (lineReason < 0)
            errorPrint("ERROR, IntfResource::doSendVmeInt, unknown data 0x%x from hardware\n", e.intLine);
        else
            distributeInterrupt(false, lineReason, statusId);

        // The source report, by the servant entry of the sender.
        const linksvc_servant *from = servant(e.statusId & 0xFF);
        if (from && from->is_servant == 1) {
            const unsigned event = e.statusId >> 8;
            // For a servant of class 2, event 0xFD becomes a service request and 0xFC gives no
            // source report; its other events, and servants of other classes, are reported as
            // reason 16.
            if (from->dev_class != 2 || (event != 0xFD && event != 0xFC))
                distributeInterrupt(false, 16, statusId);
            else if (event == 0xFD)
                distributeInterrupt(true, 0, 0);
        } else {
            // A sender that isn't a servant is reported by its path: 20 for the signal register,
            // 18 for the IRQ lines.
            distributeInterrupt(false, e.intLine == 0 ? 20 : 18, statusId);
        }
    }
}

// The design waits for the service's reply without a limit; here the wait
// also ends when the interface shuts down, so the thread always ends.
void IntfResource::clientIntrLoop() {
    for (;;) {
        const HANDLE waits[2] = {hIntrOccurred_, hDyingEvent_};
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 + 1) return;
        if (w != WAIT_OBJECT_0) {
            if (w == WAIT_FAILED)
                errorPrint("ERROR, IntfResource::intrThread, WaitForMultipleObjects(2) failed, error = %d\n",
                           static_cast<int>(GetLastError()));
            else
                errorPrint("ERROR, IntfResource::intrThread, WaitForMultipleObjects(2) bad return, ret = 0x%x\n",
                           static_cast<unsigned>(w));
            Sleep(kWaitFailurePauseMs);
            continue;
        }
        // The reset comes before the pipe call, so an event set while the call runs starts another
        // round instead of being lost.
        ResetEvent(hIntrOccurred_);
        linksvc_data_request req = {GetCurrentProcessId(), static_cast<uint32_t>(thisinfo.logical_unit)};
        linksvc_data_reply reply = {};
        if (CallNamedPipeMUntil(dataPipe_, &req, sizeof req, &reply, sizeof reply, INFINITE, hDyingEvent_)) {
            if (GetLastError() == ERROR_OPERATION_ABORTED) return;
            errorPrint("ERROR, IntfResource::intrThread, CallNamedPipeM() failed (is FWSERVICE running?), error = "
                       "%d\n",
                       static_cast<int>(GetLastError()));
        } else if (reply.status != LINKSVC_DATA_RECORD) {
            errorPrint("ERROR, IntfResource::intrThread, CallNamedPipeM() indicated error %d\n", reply.status);
        } else {
            distributeInterrupt(reply.was_srq != 0, reply.reason, reply.secval);
        }
    }
}

void IntfResource::distributeInterrupt(bool wasSrq, int32_t reason, int32_t secval) {
    {
        // The lock keeps the child list unchanged for the whole walk, since findRsrc takes it to
        // add a device. The interface itself gets the interrupt last, outside the lock.
        std::lock_guard<std::mutex> l(childLock_);
        for (Object *c = childHead; c; c = c->childNext)
            static_cast<Resource *>(c)->deliverInterrupt(wasSrq, reason, secval);
    }
    deliverInterrupt(wasSrq, reason, secval);
}

int IntfResource::sessionIntrChanged() {
    ++intrChanges_;
    // intrReady_ becomes true when initObject has started the interrupt thread; without that
    // thread no interrupt could be delivered.
    if (!intrReady_) {
        errorPrint("ERROR, IntfResource::sessionIntrChanged, interrupt functions disabled due to previous error\n");
        return I_ERR_NORSRC;
    }
    // This lock is held to the end, so that two callers can't mix their vectors or their
    // registrations. childLock_ is taken inside it; code that needs both has to keep that order.
    std::lock_guard<std::mutex> l(intrStateLock_);
    int32_t srq = 0, words[kIntrReasons] = {};
    {
        std::lock_guard<std::mutex> c(childLock_);
        for (Object *child = childHead; child; child = child->childNext)
            static_cast<Resource *>(child)->collectIntrState(&srq, words);
    }
    collectIntrState(&srq, words);

    int result = I_ERR_NOERROR;
    if (serviceMode_) {
        uint16_t other = 0x0100;
        // Service requests and reason 16 depend on the sender, whichever way its interrupt came,
        // so they need all seven lines and the signal register.
        if (srq || words[16]) other |= 0x027F;
        if (words[18]) other |= 0x007F;
        if (words[20] || words[29]) other |= 0x0200;
        if (words[21]) other |= 0x1000;
        for (int r = 22; r <= 28; ++r)
            if (words[r]) other = static_cast<uint16_t>(other | 1u << (r - 22));
        const auto trig = static_cast<uint16_t>(static_cast<uint32_t>(words[3]) / 4096);
        const uint32_t deadline = Deadline(99999).deadline;
        if (other != lastOtherVector_) {
            PacketEnableOtherInterrupt p;
            p.responseAddrHi = returnAddrHi_;
            p.responseAddrLo = returnAddrLo_;
            p.vector = other;
            result = sendPacket(p, deadline, kNoHandle);
            // The vector is recorded only after success, so a failed send is tried again at the
            // next call.
            if (result == I_ERR_NOERROR) lastOtherVector_ = other;
        }
        if (trig != lastTrigVector_) {
            PacketEnableTrigInterrupt p;
            p.responseAddrHi = returnAddrHi_;
            p.responseAddrLo = returnAddrLo_;
            p.vector = trig;
            result = sendPacket(p, deadline, kNoHandle);
            if (result == I_ERR_NOERROR) lastTrigVector_ = trig;
        }
    }

    bool wanted = srq != 0;
    for (int32_t w : words) wanted = wanted || w != 0;
    // The enable count moves only when the interface goes from no interest to some or back, so it
    // holds this interface once, however many sessions want interrupts.
    if (wanted && !intrRegistered_) {
        intrEnableCountUp();
        intrRegistered_ = true;
    } else if (!wanted && intrRegistered_) {
        intrEnableCountDown();
        intrRegistered_ = false;
    }

    if (!serviceMode_) {
        // The design waits for the service without a limit; the
        // interrupt-state lock is held, so the call is bounded.
        linksvc_state_msg msg = {};
        msg.pid = GetCurrentProcessId();
        msg.logical_unit = static_cast<uint32_t>(thisinfo.logical_unit);
        msg.srq = srq ? 1 : 0;
        static_assert(sizeof msg.enable == sizeof words);
        std::memcpy(msg.enable, words, sizeof words);
        linksvc_status_reply status = 0;
        if (CallNamedPipeM(statePipe_, &msg, sizeof msg, &status, sizeof status, kServiceCallBoundMs)) {
            errorPrint("ERROR, IntfResource::sessionIntrChanged, CallNamedPipeM() failed (is FWSERVICE running?), "
                       "error = %d\n",
                       static_cast<int>(GetLastError()));
            result = I_ERR_OS;
        } else if (status) {
            errorPrint("ERROR, IntfResource::sessionIntrChanged, CallNamedPipeM() indicated error %d\n", status);
            result = status;
        }
    }
    return result;
}

}  // namespace fwlink

// The message-based session's events: service requests and I/O
// completions enabled here, triggers raised by the interrupt handler, and
// the handlers TOVL calls on its own thread.
#include <new>

#include "event_status.h"
#include "instr.h"
#include "instr_contexts.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "trigger_ids.h"

using vclass::combined;
using vclass::keepFirst;
using vclass::unlocked;

// Finds the record of one event type. The pointer handed out leads into this session, so it must
// not be used after the session is gone. VI_ALL_ENABLED_EVENTS has no single record: callers split
// it into types first, and here it is an error that leaves *out unset.
ViStatus InstrSession::getIntrData(ViEventType eventType, TypeIntrData **out) {
    switch (eventType) {
    case VI_EVENT_SERVICE_REQ: *out = &srqData; return VI_SUCCESS;
    case VI_EVENT_TRIG: *out = &trigData; return VI_SUCCESS;
    case VI_EVENT_IO_COMPLETION: *out = &ioCompletionData; return VI_SUCCESS;
    case VI_ALL_ENABLED_EVENTS:
        return errLog(VI_ERROR_SYSTEM_ERROR, "InstrSession::getIntrData: VI_ALL_ENABLED_EVENTS got thru incorrectly");
    default: return TovlSession::getIntrData(eventType, out);
    }
}

ViStatus InstrSession::enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    if (context != VI_NULL) return errLog(VI_ERROR_INV_CONTEXT, "Instr::enableEvent");
    switch (eventType) {
    case VI_EVENT_SERVICE_REQ: {
        ViUInt16 wasDisabled = 0;
        // The mechanism is enabled before the TOVL handler goes in, so a service request that
        // arrives right after ionsrq already finds the event enabled.
        ViStatus s = mechEnableEvent(eventType, mechanism, context, &wasDisabled);
        // Without a TOVL session only generated service requests come.
        if (s < 0 || srqHandlerInstalled || !tovlId) return s;
        ViStatus h = mapTovlError(unlocked([&] { return ionsrq(tovlId, tovlSrqHandler); }),
                                  "InstrSession::enableEvent: ionsrq");
        // wasDisabled limits the undo: when another mechanism had the event enabled before this
        // call, that earlier enable stays.
        if (h != VI_SUCCESS) {
            // A refused enable changes nothing.
            if (wasDisabled) mechDisableEvent(eventType, VI_ALL_MECH, nullptr);
            return h;
        }
        // Set once ionsrq has succeeded. The flag keeps a second enable from installing the
        // handler again, and it decides whether VI_ALL_ENABLED_EVENTS takes in service requests.
        srqHandlerInstalled = 1;
        return s;
    }
    case VI_EVENT_IO_COMPLETION: {
        ViUInt16 wasDisabled = 0;
        ViStatus s = mechEnableEvent(eventType, mechanism, context, &wasDisabled);
        // No TOVL handler is involved, because readAsync and writeAsync raise this event
        // themselves. The flag lets the VI_ALL_ENABLED_EVENTS branches and noWaitOnSingleEvent
        // include it.
        if (s >= 0) ioCompletionEnabled = 1;
        return s;
    }
    case VI_ALL_ENABLED_EVENTS: {
        ViStatus kept = VI_SUCCESS;
        // Types whose flag is clear are skipped, so this adds a mechanism to what is already on.
        // There is no early return: a failure for one type does not keep the others from being
        // tried.
        if (srqHandlerInstalled) keepFirst(kept, enableEvent(VI_EVENT_SERVICE_REQ, mechanism, context));
        if (ioCompletionEnabled) keepFirst(kept, enableEvent(VI_EVENT_IO_COMPLETION, mechanism, context));
        return combined(kept, TovlSession::enableEvent(eventType, mechanism, context));
    }
    default: return TovlSession::enableEvent(eventType, mechanism, context);
    }
}

ViStatus InstrSession::disableEvent(ViEventType eventType, ViUInt16 mechanism) {
    switch (eventType) {
    case VI_EVENT_SERVICE_REQ: {
        ViUInt16 nowDisabled = 0;
        ViStatus s = mechDisableEvent(eventType, mechanism, &nowDisabled);
        // While another mechanism still has the event enabled, nowDisabled stays 0 and the handler
        // must remain installed.
        if (s < 0 || !nowDisabled || !srqHandlerInstalled) return s;
        ViStatus h = mapTovlError(unlocked([&] { return ionsrq(tovlId, nullptr); }),
                                  "InstrSession::disableEvent: ionsrq");
        // Cleared even when ionsrq failed, so the next enable installs the handler again; the
        // failure is still returned.
        srqHandlerInstalled = 0;
        return h != VI_SUCCESS ? h : s;
    }
    case VI_EVENT_IO_COMPLETION: {
        ViUInt16 nowDisabled = 0;
        ViStatus s = mechDisableEvent(eventType, mechanism, &nowDisabled);
        if (s >= 0 && nowDisabled) ioCompletionEnabled = 0;
        return s;
    }
    case VI_ALL_ENABLED_EVENTS: {
        ViStatus kept = VI_SUCCESS;
        if (srqHandlerInstalled) keepFirst(kept, disableEvent(VI_EVENT_SERVICE_REQ, mechanism));
        if (ioCompletionEnabled) keepFirst(kept, disableEvent(VI_EVENT_IO_COMPLETION, mechanism));
        return combined(kept, TovlSession::disableEvent(eventType, mechanism));
    }
    default: return TovlSession::disableEvent(eventType, mechanism);
    }
}

// For VI_ALL_ENABLED_EVENTS the queues are emptied one after another and the first error ends the
// call, which leaves the later queues untouched and the earlier ones already emptied.
ViStatus InstrSession::discardEvents(ViEventType eventType, ViUInt16 mechanism) {
    if (eventType == VI_EVENT_SERVICE_REQ || eventType == VI_EVENT_IO_COMPLETION)
        return mechDiscardEvents(eventType, mechanism);
    if (eventType != VI_ALL_ENABLED_EVENTS) return TovlSession::discardEvents(eventType, mechanism);
    ViStatus srq = mechDiscardEvents(VI_EVENT_SERVICE_REQ, mechanism);
    if (srq < 0) return srq;
    ViStatus io = mechDiscardEvents(VI_EVENT_IO_COMPLETION, mechanism);
    if (io < 0) return io;
    ViStatus rest = TovlSession::discardEvents(eventType, mechanism);
    if (rest < 0) return rest;
    // The base session has no queues of its own: its VI_SUCCESS discards
    // nothing, so the queues here decide.
    const bool allEmpty = srq == VI_SUCCESS_QUEUE_EMPTY && io == VI_SUCCESS_QUEUE_EMPTY &&
                          (rest == VI_SUCCESS_QUEUE_EMPTY || rest == VI_SUCCESS);
    // One queue that held something is enough for VI_SUCCESS: srq VI_SUCCESS_QUEUE_EMPTY with io
    // VI_SUCCESS gives VI_SUCCESS.
    return allEmpty ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS;
}

// For VI_ALL_ENABLED_EVENTS a waiting service request is taken before an I/O completion, and both
// before whatever the base session offers. Each is fetched by its own type, so the base call works
// on one queue.
ViStatus InstrSession::noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) {
    if (eventType != VI_ALL_ENABLED_EVENTS) return TovlSession::noWaitOnSingleEvent(eventType, outEventType, out);
    *out = nullptr;
    // The queue pointer can be null, so it is tested before count().
    if (srqHandlerInstalled && srqData.queue && srqData.queue->count() > 0)
        return TovlSession::noWaitOnSingleEvent(VI_EVENT_SERVICE_REQ, outEventType, out);
    if (ioCompletionEnabled && ioCompletionData.queue && ioCompletionData.queue->count() > 0)
        return TovlSession::noWaitOnSingleEvent(VI_EVENT_IO_COMPLETION, outEventType, out);
    return TovlSession::noWaitOnSingleEvent(eventType, outEventType, out);
}

// Runs on TOVL's thread with the VISA lock held, because tovlIntrHandler comes through
// onHandlerThread. A trigger becomes a TrigContext carrying the VISA id of the secondary code; any
// other reason is logged as stray.
ViStatus InstrSession::sessIntrHandler(INST, int32_t reason, int32_t secondary) {
    if (reason == I_INTR_TRIG) {
        auto *c = new (std::nothrow) TrigContext(visaTrigId(secondary));
        if (!c) return errLog(VI_ERROR_ALLOC, "InstrSession::sessIntrHandler: I_INTR_TRIG: unable to create context");
        interruptOccurred(VI_EVENT_TRIG, c);
        return VI_SUCCESS;
    }
    return errLog(VI_ERROR_SYSTEM_ERROR, "InstrSession::sessIntrHandler: Stray interrupt occurred, reason=0x%lx, sec=0x%lx",
                  (unsigned long)reason, (unsigned long)secondary);
}

namespace {

// On TOVL's handler thread: the session isetdata gave the TOVL session,
// found again under the VISA lock among the open ones and held like a
// call in progress while deliver runs, so that a close on another thread
// waits for the delivery and a closed session is never touched.
template <class Deliver>
void onHandlerThread(INST id, const char *igetdataText, const char *noSessionText, Deliver deliver) {
    // igetdata is called before the VISA lock is taken, in line with the other TOVL calls, which
    // leave the lock.
    void *data = nullptr;
    if (mapTovlError(igetdata(id, &data), igetdataText) != VI_SUCCESS) return;
    if (!data) {
        errLog(VI_ERROR_SYSTEM_ERROR, "%s", noSessionText);
        return;
    }
    osCritEnter();
    // data is not dereferenced here: enterHandler gets it together with id and answers null when
    // no open session fits, and then nothing is delivered.
    if (TovlSession *s = TovlSession::enterHandler(id, data)) {
        // Only InstrSession objects install these handlers.
        deliver(static_cast<InstrSession *>(s));
        // Pairs with enterHandler and has to come before osCritLeave, while the lock still guards
        // the session.
        s->exitFunc();
    }
    osCritLeave();
}

}  // namespace

void InstrSession::tovlSrqHandler(INST id) {
    onHandlerThread(id, "InstrSession::tovlSrqHandler: igetdata", "InstrSession::tovlSrqHandler: igetdata returned 0",
                    [](InstrSession *s) {
                        // A handler has nobody to return a status to, so when memory runs out the
                        // event is lost and the log entry is the sole trace.
                        auto *c = new (std::nothrow) ServiceReqContext;
                        if (!c) errLog(VI_ERROR_ALLOC, "InstrSession::tovlSrqHandler");
                        else s->interruptOccurred(VI_EVENT_SERVICE_REQ, c);
                    });
}

void InstrSession::tovlIntrHandler(INST id, int32_t reason, int32_t secondary) {
    // Capturing by reference is fine because deliver runs before onHandlerThread returns. The
    // status of sessIntrHandler is dropped, since it has already logged its failures.
    onHandlerThread(id, "InstrSession::tovlIntrHandler: igetdata", "InstrSession::tovlIntrHandler: igetdata returned 0",
                    [&](InstrSession *s) { s->sessIntrHandler(id, reason, secondary); });
}

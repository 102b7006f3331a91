// The GPIB device session: its addresses and trigger events.
#include "event_status.h"
#include "instr_gpib.h"
#include "kdvisa/errlog.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "trigger_ids.h"

using vclass::combined;
using vclass::keepFirst;
using vclass::unlocked;

ViStatus InstrGpibSession::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_GPIB_READDR_EN:
    case VI_ATTR_GPIB_UNADDR_EN:
    case VI_ATTR_GPIB_PRIMARY_ADDR:
    case VI_ATTR_GPIB_SECONDARY_ADDR:
        return errLog(VI_ERROR_ATTR_READONLY, "InstrGpibSession::setAttribute");
    default:
        return InstrSession::setAttribute(attribute, value);
    }
}

ViStatus InstrGpibSession::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_GPIB_READDR_EN:
        *static_cast<ViBoolean *>(value) = VI_TRUE;
        return VI_SUCCESS;
    case VI_ATTR_GPIB_UNADDR_EN:
        *static_cast<ViBoolean *>(value) = VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_GPIB_PRIMARY_ADDR:
    case VI_ATTR_GPIB_SECONDARY_ADDR: {
        const bool primary = attribute == VI_ATTR_GPIB_PRIMARY_ADDR;
        int p = 0, s = 0;
        // One call fetches both addresses, whichever was asked for; the attribute merely picks the
        // log text here and the number below.
        ViStatus st = mapTovlError(unlocked([&] { return igetdevaddr(tovlId, &p, &s); }),
                                   primary ? "InstrGpib::getAttribute, Error getting Primary Address"
                                           : "InstrGpib::getAttribute, Error getting Secondary Address");
        if (st != VI_SUCCESS) return st;
        // With p 5 and s -1 the primary attribute answers 5 and the secondary one VI_NO_SEC_ADDR,
        // because a negative number means there is no address.
        const int address = primary ? p : s;
        *static_cast<ViUInt16 *>(value) = address < 0 ? ViUInt16{VI_NO_SEC_ADDR} : static_cast<ViUInt16>(address);
        return VI_SUCCESS;
    }
    default:
        return InstrSession::getAttribute(attribute, value);
    }
}

// Mend: the interface reports a trigger (a GET while the card is a
// device) to the interface's own sessions, so the interface session gets
// this session's interrupt handler while the trigger is armed; without it
// no trigger would reach the session.
ViStatus InstrGpibSession::armTrigger() {
    const INST intf = getTovlIntfSess();
    if (!intf) {
        // igeterrno is read at once, before another TOVL call can replace it. If it maps to
        // VI_SUCCESS, VI_ERROR_SYSTEM_ERROR is returned instead, so that enableEvent cannot take a
        // missing interface session for an armed trigger.
        const ViStatus s = tovlErrorStatus(igeterrno());
        return s != VI_SUCCESS ? s : VI_ERROR_SYSTEM_ERROR;
    }
    // When the interface session is this session itself, its handler is already there, as
    // enableEvent has checked intrHandlerInstalled. It is then neither installed here nor removed
    // on failure or disarm.
    if (intf != tovlId) {
        // The handler goes in before isetintr turns the interrupt on, so that no trigger arrives
        // while there is nothing to receive it.
        ViStatus s = mapTovlError(unlocked([&] { return ionintr(intf, tovlIntrHandler); }),
                                  "InstrGpibSession::enableEvent: ionintr");
        if (s != VI_SUCCESS) return s;
    }
    // Computed from trigId before the VISA lock is left for the TOVL call.
    const ViInt32 mask = tovlTrigArmMask(trigId);
    ViStatus s = mapTovlError(unlocked([&] { return isetintr(intf, I_INTR_TRIG, mask); }),
                              "InstrGpibSession::enableEvent: isetintr I_INTR_TRIG");
    // Takes the handler back out after a refused isetintr. The result of this ionintr is ignored,
    // so the caller gets the error that caused the undo.
    if (s != VI_SUCCESS && intf != tovlId) unlocked([&] { return ionintr(intf, nullptr); });
    return s;
}

// Undoes armTrigger in reverse order: first the interrupt is turned off with mask 0, then the
// handler is removed, even if the first step failed. The status is that of isetintr.
ViStatus InstrGpibSession::disarmTrigger() {
    const INST intf = tovlIntfId;
    // Cleared before the VISA lock is left and whatever TOVL answers, so a later enable arms
    // again.
    trigArmed = 0;
    if (!intf) return VI_SUCCESS;
    ViStatus s = mapTovlError(unlocked([&] { return isetintr(intf, I_INTR_TRIG, 0); }),
                              "InstrGpibSession::disableEvent: isetintr I_INTR_TRIG");
    if (intf != tovlId) unlocked([&] { return ionintr(intf, nullptr); });
    return s;
}

ViStatus InstrGpibSession::enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    if (context != VI_NULL) return errLog(VI_ERROR_INV_CONTEXT, "InstrSession::enableEvent");
    switch (eventType) {
    case VI_EVENT_TRIG: {
        // Triggers reach the session through its interrupt handler. Without one the enable is
        // refused with the status kept in intrHandlerStatus, before any mechanism is changed.
        if (!intrHandlerInstalled) return errLog(intrHandlerStatus, "InstrGpibSession::enableEvent: VI_EVENT_TRIG");
        ViUInt16 wasDisabled = 0;
        ViStatus s = mechEnableEvent(eventType, mechanism, context, &wasDisabled);
        // Once armed, a further enable just adds its mechanism and leaves the interface alone.
        if (s < 0 || trigArmed) return s;
        ViStatus a = armTrigger();
        if (a != VI_SUCCESS) {
            // A refused enable changes nothing.
            if (wasDisabled) mechDisableEvent(eventType, VI_ALL_MECH, nullptr);
            return a;
        }
        trigArmed = 1;
        return s;
    }
    case VI_ALL_ENABLED_EVENTS: {
        ViStatus kept = VI_SUCCESS;
        // The trigger is handled here because InstrSession's own VI_ALL_ENABLED_EVENTS branch
        // covers service requests and I/O completions but not triggers. The base call follows even
        // when this one fails.
        if (trigArmed) keepFirst(kept, enableEvent(VI_EVENT_TRIG, mechanism, context));
        return combined(kept, InstrSession::enableEvent(eventType, mechanism, context));
    }
    default:
        return InstrSession::enableEvent(eventType, mechanism, context);
    }
}

ViStatus InstrGpibSession::disableEvent(ViEventType eventType, ViUInt16 mechanism) {
    switch (eventType) {
    case VI_EVENT_TRIG: {
        ViUInt16 nowDisabled = 0;
        ViStatus s = mechDisableEvent(eventType, mechanism, &nowDisabled);
        // The interface stays armed as long as some mechanism still has the event enabled.
        if (s < 0 || !nowDisabled || !trigArmed) return s;
        ViStatus d = disarmTrigger();
        // A failed disarm outranks the status of the mechanism change, which has already taken
        // effect.
        return d != VI_SUCCESS ? d : s;
    }
    case VI_ALL_ENABLED_EVENTS: {
        ViStatus kept = VI_SUCCESS;
        if (trigArmed) keepFirst(kept, disableEvent(VI_EVENT_TRIG, mechanism));
        return combined(kept, InstrSession::disableEvent(eventType, mechanism));
    }
    default:
        return InstrSession::disableEvent(eventType, mechanism);
    }
}

ViStatus InstrGpibSession::discardEvents(ViEventType eventType, ViUInt16 mechanism) {
    if (eventType == VI_EVENT_TRIG) return mechDiscardEvents(eventType, mechanism);
    if (eventType != VI_ALL_ENABLED_EVENTS) return InstrSession::discardEvents(eventType, mechanism);
    // The trigger queue goes first; an error here returns before the queues of InstrSession are
    // touched.
    ViStatus trig = mechDiscardEvents(VI_EVENT_TRIG, mechanism);
    if (trig < 0) return trig;
    ViStatus rest = InstrSession::discardEvents(eventType, mechanism);
    if (rest < 0) return rest;
    // InstrSession has already folded its queues into rest, so both being empty means nothing was
    // discarded at all. A trigger thrown away with rest empty gives VI_SUCCESS.
    return trig == VI_SUCCESS_QUEUE_EMPTY && rest == VI_SUCCESS_QUEUE_EMPTY ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS;
}

ViStatus InstrGpibSession::noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) {
    // A queued trigger is handed out ahead of service requests and I/O completions. Without one
    // the request goes to InstrSession, which looks through its queues in its own order.
    if (eventType == VI_ALL_ENABLED_EVENTS && trigArmed && trigData.queue && trigData.queue->count() > 0)
        return TovlSession::noWaitOnSingleEvent(VI_EVENT_TRIG, outEventType, out);
    return InstrSession::noWaitOnSingleEvent(eventType, outEventType, out);
}

// The VXI INSTR session: its open, triggers and VXI events.
#include <new>

#include "event_status.h"
#include "instr_contexts.h"
#include "instr_vxi.h"
#include "kdvisa/errlog.h"
#include "lock_oper.h"
#include "memacc.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "trigger_ids.h"

using vclass::combined;
using vclass::keepFirst;
using vclass::LockOper;
using vclass::unlocked;

namespace {
// How long the controller may take to clear a trigger latch.
constexpr uint32_t LATCH_CLEAR_MS = 1000;
}  // namespace

// The interface number is passed by value and picks the MEMACC resource, 0 giving "VXI0::MEMACC",
// so the resource's initObject must have set it before a session is made.
InstrVxiSession::InstrVxiSession(InstrVxi *resource)
    : InstrMemSession(resource, resource->getDevRecord(), "VXI%d::MEMACC", resource->getIntfNum(), "InstrVxiSession") {}

ViStatus InstrVxiSession::initObject() {
    HardwareType machine = HW_UNKNOWN;
    GetHardwareType::getHardwareType(&machine);
    // The controllers deliver an interrupt of a half-opened session; it
    // waits until the open is done.
    const bool hold = machine >= HW_QBX7 && machine <= HW_T963X;
    // The range test relies on the order of the HardwareType values from HW_QBX7 to HW_T963X.
    if (hold) {
        unlocked([] { return iholdintr(); });
        osLongDelay(0);
        osLongDelay(0);
    }
    ViStatus s = InstrMemSession::initObject();
    // Released before the status is looked at, so a failed open does not leave delivery held.
    if (hold) unlocked([] { return ireleaseintr(); });
    if (s != VI_SUCCESS) return s;
    // Needs mapSess from the base open. If its resource is not a Memacc, hwType stays HW_UNKNOWN
    // and the trigger latch steps in armTrigger and sessIntrHandler are skipped.
    if (auto *m = dynamic_cast<Memacc *>(mapSess->getResource())) hwType = m->getHwType();
    return VI_SUCCESS;
}

// A software trigger goes to the device through the base class and so needs a TOVL session of its
// own; the other trigger ids drive lines through the interface session and work for register-only
// devices too.
ViStatus InstrVxiSession::assertTrigger(ViUInt16 protocol) {
    if (trigId == VI_TRIG_SW) {
        if (ViStatus s = needTovl("assertTrigger"); s != VI_SUCCESS) return s;
        return InstrSession::assertTrigger(protocol);
    }
    // Held until the function returns, so the TOVL call below is made inside the bracket on each
    // path.
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    const INST intf = getTovlIntfSess();
    if (!intf) return VI_ERROR_SYSTEM_ERROR;
    const uint32_t mask = static_cast<uint32_t>(tovlTrigMask(trigId));
    switch (protocol) {
    // Both protocols make the same ixtrig call, so a failure of the default protocol is logged
    // under the SYNC name.
    case VI_TRIG_PROT_DEFAULT:
    case VI_TRIG_PROT_SYNC:
        return mapTovlError(unlocked([&] { return ixtrig(intf, mask); }), "InstrVxi::assertTrigger: VI_TRIG_PROT_SYNC");
    case VI_TRIG_PROT_ON:
        return mapTovlError(unlocked([&] { return ivxitrigon(intf, mask); }), "InstrVxi::assertTrigger: VI_TRIG_PROT_ON");
    case VI_TRIG_PROT_OFF:
        return mapTovlError(unlocked([&] { return ivxitrigoff(intf, mask); }),
                            "InstrVxi::assertTrigger: VI_TRIG_PROT_OFF");
    default: return errLog(VI_ERROR_INV_PROT, "InstrVxi::assertTrigger: protocol=%d", protocol);
    }
}

// Sends two 4-byte words, the mask and the time limit, 8 bytes in all. armTrigger calls it before
// arming and sessIntrHandler after a trigger.
ViStatus InstrVxiSession::clearTrigLatch(ViInt32 mask) {
    const INST intf = getTovlIntfSess();
    uint32_t data[2] = {static_cast<uint32_t>(mask), LATCH_CLEAR_MS};
    return mapTovlError(unlocked([&] { return icmd(intf, VORBA_CMD_CLEAR_TRIG_LATCH, 8, 4, data); }),
                        "InstrVxiSession::clearTrigLatch: trigger latch not cleared");
}

// Follows a successful clearTrigLatch in the interrupt handler, with the same mask, so that the
// next trigger can interrupt again.
ViStatus InstrVxiSession::setTrigIntr(ViInt32 mask) {
    const INST intf = getTovlIntfSess();
    uint32_t data = static_cast<uint32_t>(mask);
    return mapTovlError(unlocked([&] { return icmd(intf, VORBA_CMD_ENABLE_TRIG_INTR, 4, 4, &data); }),
                        "InstrVxiSession::setTrigIntr: re-enable of trigger interrupts failed");
}

// The pointer handed out is to a member, so it is valid only as long as the session. Trigger data
// comes from the base class like that of the other events.
ViStatus InstrVxiSession::getIntrData(ViEventType eventType, TypeIntrData **out) {
    if (eventType == VI_EVENT_VXI_SIGP) {
        *out = &sigpData;
        return VI_SUCCESS;
    }
    return InstrMemSession::getIntrData(eventType, out);
}

// Works in a fixed order: clear a stale latch, install the handler on the interface session, then
// enable the interrupt. A mask of 0 skips the latch step.
ViStatus InstrVxiSession::armTrigger(ViInt32 mask) {
    if (mask != 0 && (hwType == HW_T963X || hwType == HW_QBX7)) {
        ViStatus s = clearTrigLatch(mask);
        // A failed clear ends the arming on HW_QBX7 only, the type whose latch is also cleared
        // after each trigger; on HW_T963X the arming goes on.
        if (s != VI_SUCCESS && hwType == HW_QBX7) return s;
    }
    const INST intf = getTovlIntfSess();
    if (!intf) {
        // The TOVL error number may map to VI_SUCCESS; VI_ERROR_SYSTEM_ERROR then stands in, so a
        // missing session is not taken for an armed trigger.
        const ViStatus s = tovlErrorStatus(igeterrno());
        return s != VI_SUCCESS ? s : VI_ERROR_SYSTEM_ERROR;
    }
    // Installed before isetintr, so that no trigger interrupt is enabled without a handler to
    // receive it.
    ViStatus s = mapTovlError(unlocked([&] { return ionintr(intf, tovlIntrHandler); }),
                              "InstrVxiSession::InstrSessData::initObject:  ionintr");
    if (s != VI_SUCCESS) return s;
    // The arm mask is converted from trigId on its own and may differ from the mask used to clear
    // the latch.
    const ViInt32 armMask = tovlTrigArmMask(trigId);
    return mapTovlError(unlocked([&] { return isetintr(intf, I_INTR_TRIG, armMask); }),
                        "InstrVxiSession::enableEvent: isetintr I_INTR_TRIG");
}

// Signals and triggers are enabled in two layers: the event mechanism first, then the TOVL
// interrupt. The armed flag makes the second step happen once: enabling VI_QUEUE and later
// VI_HNDLR arms on the first call and returns early on the second.
ViStatus InstrVxiSession::enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    if (context != VI_NULL) return errLog(VI_ERROR_INV_CONTEXT, "InstrVxiSession::enableEvent");
    switch (eventType) {
    case VI_EVENT_VXI_SIGP:
    case VI_EVENT_TRIG: {
        const bool sig = eventType == VI_EVENT_VXI_SIGP;
        if (!intrHandlerInstalled)
            return errLog(intrHandlerStatus, sig ? "InstrVxiSession::enableEvent: VI_EVENT_VXI_SIGP"
                                                 : "InstrVxiSession::enableEvent: VI_EVENT_TRIG");
        ViUInt16 wasDisabled = 0;
        ViStatus s = mechEnableEvent(eventType, mechanism, context, &wasDisabled);
        ViUInt16 &armed = sig ? sigArmed : trigArmed;
        // Only negative values are errors. A positive completion code, such as
        // VI_SUCCESS_EVENT_EN, goes on to the arming and is returned at the end.
        if (s < 0 || armed) return s;
        ViStatus a = sig ? mapTovlError(unlocked([&] { return isetintr(tovlId, I_INTR_VXI_SIGNAL, 1); }),
                                        "InstrVxiSession::enableEvent: isetintr I_INTR_VXI_SIGNAL")
                         : armTrigger(tovlTrigMask(trigId));
        // The mechanism was enabled before the interrupt, so it must be taken back here;
        // wasDisabled limits that to an event this call turned on.
        if (a != VI_SUCCESS) {
            // A refused enable changes nothing.
            if (wasDisabled) mechDisableEvent(eventType, VI_ALL_MECH, nullptr);
            return a;
        }
        armed = 1;
        return s;
    }
    case VI_ALL_ENABLED_EVENTS: {
        ViStatus kept = VI_SUCCESS;
        // These calls find the armed flag set, so they change the mechanism without arming the
        // interrupt again. The base class then handles its own events.
        if (sigArmed) keepFirst(kept, enableEvent(VI_EVENT_VXI_SIGP, mechanism, context));
        if (trigArmed) keepFirst(kept, enableEvent(VI_EVENT_TRIG, mechanism, context));
        return combined(kept, InstrSession::enableEvent(eventType, mechanism, context));
    }
    default: return InstrSession::enableEvent(eventType, mechanism, context);
    }
}

// The interrupt is switched off only when the last mechanism is gone: with VI_QUEUE and VI_HNDLR
// both on, disabling VI_QUEUE leaves nowDisabled at 0 and the interrupt armed.
ViStatus InstrVxiSession::disableEvent(ViEventType eventType, ViUInt16 mechanism) {
    switch (eventType) {
    case VI_EVENT_VXI_SIGP:
    case VI_EVENT_TRIG: {
        const bool sig = eventType == VI_EVENT_VXI_SIGP;
        ViUInt16 &armed = sig ? sigArmed : trigArmed;
        ViUInt16 nowDisabled = 0;
        ViStatus s = mechDisableEvent(eventType, mechanism, &nowDisabled);
        if (s < 0 || !nowDisabled || !armed) return s;
        // Cleared before the TOVL call, so even after a failed switch-off the next enable arms the
        // interrupt again.
        armed = 0;
        const INST intf = tovlIntfId;
        ViStatus d = sig ? mapTovlError(unlocked([&] { return isetintr(tovlId, I_INTR_VXI_SIGNAL, 0); }),
                                        "InstrVxiSession::disableEvent: isetintr I_INTR_VXI_SIGNAL")
                         : mapTovlError(unlocked([&] { return isetintr(intf, I_INTR_TRIG, 0); }),
                                        "InstrVxiSession::disableEvent: isetintr I_INTR_TRIG");
        // A failed switch-off outranks the mechanism's own completion code, although the event is
        // already disabled by then.
        return d != VI_SUCCESS ? d : s;
    }
    case VI_ALL_ENABLED_EVENTS: {
        ViStatus kept = VI_SUCCESS;
        if (sigArmed) keepFirst(kept, disableEvent(VI_EVENT_VXI_SIGP, mechanism));
        if (trigArmed) keepFirst(kept, disableEvent(VI_EVENT_TRIG, mechanism));
        return combined(kept, InstrSession::disableEvent(eventType, mechanism));
    }
    default: return InstrSession::disableEvent(eventType, mechanism);
    }
}

// For VI_ALL_ENABLED_EVENTS the signal, trigger and base class queues are emptied in that order.
// The first error ends the work and leaves the later queues as they are.
ViStatus InstrVxiSession::discardEvents(ViEventType eventType, ViUInt16 mechanism) {
    if (eventType == VI_EVENT_VXI_SIGP || eventType == VI_EVENT_TRIG) return mechDiscardEvents(eventType, mechanism);
    if (eventType != VI_ALL_ENABLED_EVENTS) return InstrSession::discardEvents(eventType, mechanism);
    ViStatus sig = mechDiscardEvents(VI_EVENT_VXI_SIGP, mechanism);
    if (sig < 0) return sig;
    ViStatus trig = mechDiscardEvents(VI_EVENT_TRIG, mechanism);
    if (trig < 0) return trig;
    ViStatus rest = InstrSession::discardEvents(eventType, mechanism);
    if (rest < 0) return rest;
    // The queue counts as empty only if all three parts were. If only the trigger queue held
    // events, the result is VI_SUCCESS.
    const bool empty = sig == VI_SUCCESS_QUEUE_EMPTY && trig == VI_SUCCESS_QUEUE_EMPTY && rest == VI_SUCCESS_QUEUE_EMPTY;
    return empty ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS;
}

// With all events asked for, a waiting signal comes before a waiting trigger, and both before the
// base class events. The queue pointer is tested first because it can be null.
ViStatus InstrVxiSession::noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) {
    if (eventType == VI_ALL_ENABLED_EVENTS) {
        if (sigArmed && sigpData.queue && sigpData.queue->count() > 0)
            return TovlSession::noWaitOnSingleEvent(VI_EVENT_VXI_SIGP, outEventType, out);
        if (trigArmed && trigData.queue && trigData.queue->count() > 0)
            return TovlSession::noWaitOnSingleEvent(VI_EVENT_TRIG, outEventType, out);
    }
    return InstrSession::noWaitOnSingleEvent(eventType, outEventType, out);
}

ViStatus InstrVxiSession::sessIntrHandler(INST id, int32_t reason, int32_t secondary) {
    if (reason == I_INTR_TRIG) {
        // The latch is cleared before interrupts are enabled again, and they stay off if the clear
        // fails. The event is delivered in either case.
        if (hwType == HW_QBX7 && clearTrigLatch(secondary) == VI_SUCCESS) setTrigIntr(secondary);
        auto *c = new (std::nothrow) TrigContext(visaTrigId(secondary));
        if (!c) return errLog(VI_ERROR_ALLOC, "InstrVxiSession::sessIntrHandler: I_INTR_TRIG: could not create context");
        interruptOccurred(VI_EVENT_TRIG, c);
        return VI_SUCCESS;
    }
    if (reason == I_INTR_VXI_SIGNAL) {
        // Only the low 16 bits of secondary are kept: 0x1FF08 becomes 0xFF08.
        auto *c = new (std::nothrow) VXISigPContext(static_cast<ViUInt16>(secondary));
        if (!c)
            return errLog(VI_ERROR_ALLOC,
                          "InstrVxiSession::sessIntrHandler: I_INTR_VXI_SIGNAL: could not create context");
        interruptOccurred(VI_EVENT_VXI_SIGP, c);
        return VI_SUCCESS;
    }
    return InstrSession::sessIntrHandler(id, reason, secondary);
}

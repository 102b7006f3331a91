// Interrupts, bus lines, MODID and triggers, trigger routing, the event
// enable mask, the sessions' event handlers and QbxWaitForEvent.
#include <cstring>

#include "bus_library.h"
#include "checks.h"
#include "session_call.h"
#include "winhost/wintime.h"

using namespace vxibus;

namespace {

// A value request whose value goes out (sets, pulses, request 1).
QBX_STATUS send_value(BusSession &s, uint32_t code, uint32_t value) {
    // The driver gets the address of this function's own copy, so anything the request writes back
    // is dropped and the caller's variable stays as it was.
    return send_value_request(code, s.driver_handle, &value);
}

// A value request whose value comes back into *out (not null).
QBX_STATUS get_value(QBX_SESSION session, uint32_t code, uint32_t *out) {
    // The session is resolved before the pointer is looked at, so a bad session is reported ahead
    // of a null out.
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!out) return QBX_INV_PTR;
        uint32_t value = 0;
        const int16_t status = send_value_request(code, s.driver_handle, &value);
        // Every status but QBX_INV_SW stores the value, failures included; it is 0 when the
        // request left it untouched. On QBX_INV_SW the caller's variable keeps its old content.
        if (status != QBX_INV_SW) *out = value;
        return status;
    });
}

// The line rule: known but unsettable bits are dropped; the rest must be
// settable (a set needs a settable mask, a pulse some bit left).
struct LineMasks {
    // These are positions in the environment table, not masks. line_request reads the masks
    // through env32 at call time, so the constants below hold no copy of the environment.
    int known1, known2, settable;
};
constexpr LineMasks kLines{BUS_ENV_LINES_KNOWN1, BUS_ENV_LINES_KNOWN2, BUS_ENV_LINES_SETTABLE};
constexpr LineMasks kModid{BUS_ENV_MODID_KNOWN1, BUS_ENV_MODID_KNOWN2, BUS_ENV_MODID_SETTABLE};
constexpr LineMasks kTriggers{BUS_ENV_TRIG_KNOWN1, BUS_ENV_TRIG_KNOWN2, BUS_ENV_TRIG_SETTABLE};

QBX_STATUS line_request(QBX_SESSION session, const LineMasks &m, bool pulse, uint32_t bits, uint32_t code) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // The two known masks are joined before use. With known 0x0F and settable 0x03, bits 0x05
        // lose the known but unsettable 0x04 and go out as 0x01, while 0x11 keeps the unknown 0x10
        // and is refused below.
        const uint32_t known = env32(m.known1) | env32(m.known2), settable = env32(m.settable);
        const uint32_t rest = bits & ~(known & ~settable);
        // An empty rest is treated differently by kind. With the masks above, bits 0x04 leave 0: a
        // set sends that 0 to the driver, a pulse returns QBX_INV_MASK.
        if ((rest & settable) != rest || (pulse ? !rest : !settable)) return QBX_INV_MASK;
        return send_value(s, code, rest);
    });
}

// The index into this table is also the index into the session's values, so the order fixes both
// which event is taken first and which value goes with it.
constexpr uint32_t kSlotBits[kSlots] = BUS_EVENT_SLOT_BITS;

// One look: the first pending bit of the mask in slot order, cleared from
// the session's pending word, with the slot's value.  Mend: a bit the
// environment allows but no slot carries comes after the slots, lowest
// first, with the value 0.  Under the process lock.
bool take_pending_event(BusSession &s, uint32_t mask, uint32_t *event, uint32_t *value) {
    // Bits outside the caller's mask stay pending for a later wait with another mask.
    const uint32_t ready = s.pending.load() & mask;
    if (!ready) return false;
    // slotless starts as the ready bits and loses the bit of each slot passed. It matters only
    // when the loop ends without a hit, and then it still holds every ready bit.
    uint32_t bit = 0, v = 0, slotless = ready;
    for (int i = 0; i < kSlots && !bit; ++i) {
        slotless &= ~kSlotBits[i];
        if (kSlotBits[i] & ready) {
            bit = kSlotBits[i];
            v = s.values[i];
        }
    }
    // Anding a number with its negative keeps its lowest set bit: 0x0C gives 0x04. ready is not 0
    // here, so a bit is certain to come out.
    if (!bit) bit = slotless & (0u - slotless);
    // The atomic and clears just the bit taken, so other bits, including any set since the load
    // above, stay pending for the next look.
    s.pending.fetch_and(~bit);
    *event = bit;
    *value = v;
    return true;
}

}  // namespace

extern "C" QBX_STATUS QbxAssertInterrupt(QBX_SESSION session, uint32_t value) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // 0xFE leaves out bit 0, so 0x02 up to 0x80 can pass and 0x01 cannot.
        if (!check_single_bit(value, 0xFE)) return QBX_INV_MASK;
        return send_value(s, BUSWARD_ASSERT_INTERRUPT, value);
    });
}

extern "C" QBX_STATUS QbxDeassertInterrupt(QBX_SESSION session) {
    return on_session(session,
                      [](BusSession &s) { return send_status_request(BUSWARD_DEASSERT_INTERRUPT, s.driver_handle); });
}

// The getters differ in their request code alone; null checks and the rule for storing the value
// are in get_value.
extern "C" QBX_STATUS QbxGetBusInterrupts(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_BUS_INTERRUPTS, v); }
extern "C" QBX_STATUS QbxGetBusLines(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_BUS_LINES, v); }
extern "C" QBX_STATUS QbxGetBusMODID(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_BUS_MODID, v); }
extern "C" QBX_STATUS QbxGetBusTriggers(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_BUS_TRIGGERS, v); }
extern "C" QBX_STATUS QbxGetQbxInterrupt(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_INTERRUPT, v); }
extern "C" QBX_STATUS QbxGetQbxLines(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_LINES, v); }
extern "C" QBX_STATUS QbxGetQbxMODID(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_MODID, v); }
extern "C" QBX_STATUS QbxGetQbxTriggers(QBX_SESSION s, uint32_t *v) { return get_value(s, BUSWARD_GET_TRIGGERS, v); }
extern "C" QBX_STATUS QbxGetEventEnableMask(QBX_SESSION s, uint32_t *v) {
    return get_value(s, BUSWARD_GET_EVENT_ENABLE, v);
}

// A set may come down to 0 and is still sent, so a caller can pass 0 here but not to the pulse
// calls.
extern "C" QBX_STATUS QbxSetQbxLines(QBX_SESSION s, uint32_t bits) {
    return line_request(s, kLines, false, bits, BUSWARD_SET_LINES);
}
extern "C" QBX_STATUS QbxPulseQbxLines(QBX_SESSION s, uint32_t bits) {
    return line_request(s, kLines, true, bits, BUSWARD_PULSE_LINES);
}
extern "C" QBX_STATUS QbxSetQbxMODID(QBX_SESSION s, uint32_t bits) {
    return line_request(s, kModid, false, bits, BUSWARD_SET_MODID);
}
extern "C" QBX_STATUS QbxSetQbxTriggers(QBX_SESSION s, uint32_t bits) {
    return line_request(s, kTriggers, false, bits, BUSWARD_SET_TRIGGERS);
}
extern "C" QBX_STATUS QbxPulseQbxTriggers(QBX_SESSION s, uint32_t bits) {
    return line_request(s, kTriggers, true, bits, BUSWARD_PULSE_TRIGGERS);
}

extern "C" QBX_STATUS QbxGetQbxTriggerMapping(QBX_SESSION session, uint32_t source, uint32_t *destination) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // The source is checked before the pointer: a bad source with a null destination gives
        // QBX_INV_MASK.
        if (!check_single_bit(source, env32(BUS_ENV_TRIG_SOURCES))) return QBX_INV_MASK;
        if (!destination) return QBX_INV_PTR;
        busward_trigger_route_record r{s.driver_handle, source, 0, 0};
        const int16_t status = send_request(BUSWARD_GET_TRIGGER_ROUTE, &r, sizeof r);
        // As in get_value, a failed request other than QBX_INV_SW still stores what the record
        // holds, 0 if the driver did not fill it in.
        if (status != QBX_INV_SW) *destination = r.destination;
        return status;
    });
}

extern "C" QBX_STATUS QbxMapQbxTriggers(QBX_SESSION session, uint32_t source, uint32_t destination) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // A zero source or destination has a meaning only for this kind. With both nonzero, the
        // link takes the ordinary check like every other kind.
        const bool link_kind = library().environment[BUS_ENV_KIND] == 128;
        if (link_kind && (!source || !destination)) {
            // The link's two fixed routes.
            if (!((source == 0 && destination == 512) || (source == 256 && destination == 0))) return QBX_INV_MASK;
        } else {
            if (!check_single_bit(source, env32(BUS_ENV_TRIG_SOURCES))) return QBX_INV_MASK;
            // The check above left exactly one bit in source, which is what ends this search; a
            // source of 0 would never end it.
            int i = 0;
            while (!(source & (1u << i))) ++i;
            // The bit number picks a 4-byte entry of the destination table: source 0x10 gives i =
            // 4 and the entry 16 bytes in. The test against 23 must come first, since it keeps the
            // read inside the 24 entries.
            if (i > 23 || !check_single_bit(destination, env32(BUS_ENV_TRIG_DESTS + 4 * i))) return QBX_INV_MASK;
        }
        busward_trigger_route_record r{s.driver_handle, source, destination, 0};
        return send_request(BUSWARD_SET_TRIGGER_ROUTE, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxSetEventEnableMask(QBX_SESSION session, uint32_t mask) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        const uint32_t allowed = env32(BUS_ENV_EVENT_BITS);
        // With no allowed bits even a mask of 0 is refused; otherwise 0 is a valid mask and is
        // sent on.
        if (!allowed || (mask & allowed) != mask) return QBX_INV_MASK;
        return send_value(s, BUSWARD_SET_EVENT_ENABLE, mask);
    });
}

extern "C" QBX_STATUS QbxSetEventHandler(QBX_SESSION session, uint32_t event, QBX_EVENT_HANDLER handler,
                                         uintptr_t stack_top) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!check_single_bit(event, env32(BUS_ENV_EVENT_BITS))) return QBX_INV_MASK;
        const int slot = slot_of_bit(event);
        if (slot < 0) return QBX_INV_MASK;  // no slot carries it: no handler can be called
        // Handler and stack are stored as a pair or cleared as a pair, so a null handler or a zero
        // stack_top removes the handler and still returns success.
        const bool both = handler && stack_top;
        s.handlers[slot] = both ? handler : nullptr;
        s.stacks[slot] = both ? stack_top : 0;
        return QBX_SUCCESS;
    });
}

extern "C" QBX_STATUS QbxGetEventHandler(QBX_SESSION session, uint32_t event, QBX_EVENT_HANDLER *handler,
                                         uintptr_t *stack_top) {
    // Nothing is asked of the driver; the answer comes from the session. An allowed event without
    // a slot gives a null handler, a zero stack and success, although setting a handler for it is
    // refused.
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!check_single_bit(event, env32(BUS_ENV_EVENT_BITS))) return QBX_INV_MASK;
        if (!handler || !stack_top) return QBX_INV_PTR;
        const int slot = slot_of_bit(event);
        *handler = slot < 0 ? nullptr : s.handlers[slot];
        *stack_top = slot < 0 ? 0 : s.stacks[slot];
        return QBX_SUCCESS;
    });
}

extern "C" QBX_STATUS QbxWaitForEvent(QBX_SESSION session, int32_t timeout, uint32_t mask, uint32_t *event,
                                      uint32_t *value) {
    // The arguments are checked once, before any waiting, so the loop below can use mask, event
    // and value without testing them again. A timeout of -1 reaches the wait object as 0xFFFFFFFF.
    const QBX_STATUS checked = on_session(session, [&](BusSession &) -> QBX_STATUS {
        const uint32_t allowed = env32(BUS_ENV_EVENT_BITS);
        if (!mask || (mask & allowed) != mask) return QBX_INV_MASK;
        if (!event || !value) return QBX_INV_PTR;
        return QBX_SUCCESS;
    });
    if (checked != QBX_SUCCESS) return checked;
    // Safe form: each look finds the session again under the lock (a close
    // meanwhile gives QBX_INV_SESSION); the wait itself holds no lock.
    TickWait wait(tick_ms(), static_cast<uint32_t>(timeout));
    for (;;) {
        // found is kept apart from the status because an empty look also returns QBX_SUCCESS; a
        // status other than that means the session could not be used.
        bool found = false;
        const QBX_STATUS status = on_session(session, [&](BusSession &s) -> QBX_STATUS {
            found = take_pending_event(s, mask, event, value);
            return QBX_SUCCESS;
        });
        if (status != QBX_SUCCESS) return status;
        if (found) return QBX_SUCCESS;
        // The time is tested after an empty look, so an event already pending is delivered however
        // short the timeout is.
        if (!wait.more(tick_ms())) return QBX_TIMEOUT;
        // The pause lies outside on_session, so other calls can take the lock between two looks.
        Sleep(1);
    }
}

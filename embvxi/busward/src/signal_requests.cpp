// The controller's interrupts, lines, MODID and triggers (1, 9, 11-19,
// 22, 33, 38, 39, 41-44) and the servant's word serial (51-55).
//
// The servant's commander is a small peer kept here: the test control
// queues its commands (op 6) and reads what went back (op 7); a receive
// with none queued answers QBX_TIMEOUT at once, since nothing could arrive
// while the request holds the driver mutex.
#include <cstring>

#include "bus_requests.h"
#include "embvxi/busward_records.h"
#include "vxibus.h"

namespace busward {
namespace {

// The controller trigger word: ECL 0-1 in bits 0-1, the external
// triggers in bits 8-9 (front-panel connectors, not on the backplane),
// TTL 0-7 in bits 16-23.
void pulse_triggers(Controller &c, uint32_t bits) {
    // Only the TTL and ECL bits are looked at, so external trigger bits pass through here without
    // effect. Each set bit is one bus request, sent in order from TTL 0 up and then ECL.
    for (int i = 0; i < 8; ++i)
        if (bits & (BUS_TRIGGER_TTL0 << i)) c.bus().trigger(false, i);
    for (int i = 0; i < 2; ++i)
        if (bits & (BUS_TRIGGER_ECL0 << i)) c.bus().trigger(true, i);
}

// A pulse of sources reaches their routed destinations too.
uint32_t with_routes(const Controller &c, uint32_t bits) {
    // Routes are matched against the bits asked for, not against the growing result, so they do
    // not chain. With 0x10000 routed to 0x20000 and 0x20000 to 0x40000, a pulse of 0x10000 gives
    // 0x30000. This also keeps two routes that point at each other harmless.
    uint32_t all = bits;
    for (const auto &[source, destination] : c.settings.trigger_routes)
        if (bits & source) all |= destination;
    return all;
}

int line_of(uint32_t value) {
    for (int n = 1; n <= 7; ++n)
        if (value == (1u << n)) return n;
    return 0;
}

}  // namespace

// Gives the fixed record size of each code that signal_request handles, and 0 for another code. A
// case added there needs its size here, and the size must match the type to which the case casts
// the record.
uint32_t signal_record_size(uint32_t code) {
    switch (code) {
    case BUSWARD_ASSERT_INTERRUPT:
    case BUSWARD_GET_BUS_INTERRUPTS:
    case BUSWARD_GET_BUS_LINES:
    case BUSWARD_GET_BUS_MODID:
    case BUSWARD_GET_BUS_TRIGGERS:
    case BUSWARD_GET_INTERRUPT:
    case BUSWARD_GET_LINES:
    case BUSWARD_GET_MODID:
    case BUSWARD_GET_TRIGGERS:
    case BUSWARD_GET_EVENT_ENABLE:
    case BUSWARD_PULSE_LINES:
    case BUSWARD_PULSE_TRIGGERS:
    case BUSWARD_SET_LINES:
    case BUSWARD_SET_MODID:
    case BUSWARD_SET_TRIGGERS:
    case BUSWARD_SET_EVENT_ENABLE: return sizeof(busward_value_record);
    case BUSWARD_DEASSERT_INTERRUPT: return sizeof(busward_status_record);
    case BUSWARD_GET_TRIGGER_ROUTE:
    case BUSWARD_SET_TRIGGER_ROUTE: return sizeof(busward_trigger_route_record);
    case BUSWARD_SRV_ENABLE: return sizeof(busward_srv_enable_record);
    case BUSWARD_SRV_COMMAND: return sizeof(busward_srv_command_record);
    case BUSWARD_SRV_EVENT: return sizeof(busward_srv_event_record);
    case BUSWARD_SRV_ERROR: return sizeof(busward_srv_error_record);
    case BUSWARD_SRV_RESPONSE: return sizeof(busward_srv_response_record);
    default: return 0;
    }
}

int16_t signal_request(Controller &c, BusState &state, uint32_t pid, uint32_t code, uint8_t *record) {
    Controller::Settings &k = c.settings;
    // This view is right only for the codes whose record is busward_value_record; the other cases
    // cast the record again and must not touch v.
    auto &v = *reinterpret_cast<busward_value_record *>(record);
    switch (code) {
    case BUSWARD_ASSERT_INTERRUPT: {
        const int line = line_of(v.value);
        if (!line) return QBX_INV_MASK;
        // Only one asserted value is kept, so the earlier line is withdrawn first; otherwise it
        // would stay active with nothing left to tell a later deassert about it.
        if (k.asserted) c.bus().interrupt(k.ula, line_of(k.asserted), 0, false);
        if (c.bus().interrupt(k.ula, line, k.ula, true) != 0) return QBX_NO_DEVICE;
        k.asserted = v.value;
        return QBX_SUCCESS;
    }
    case BUSWARD_DEASSERT_INTERRUPT:
        if (k.asserted) c.bus().interrupt(k.ula, line_of(k.asserted), 0, false);
        k.asserted = 0;
        return QBX_SUCCESS;
    case BUSWARD_GET_BUS_INTERRUPTS:
    case BUSWARD_GET_BUS_LINES:
    case BUSWARD_GET_BUS_MODID: {
        uint8_t irq = 0;
        bool sysfail = false, ready = false;
        uint16_t modid = 0;
        if (c.bus().bus_status(irq, sysfail, ready, modid) != 0) return QBX_NO_DEVICE;
        v.value = code == BUSWARD_GET_BUS_INTERRUPTS ? uint32_t{irq} << 1
                  : code == BUSWARD_GET_BUS_MODID    ? modid
                                                     : (sysfail ? 1u : 0u) | (k.lines & 0x3);
        return QBX_SUCCESS;
    }
    // Both codes answer from the kept word without asking the bus, so pulses are not seen here.
    case BUSWARD_GET_BUS_TRIGGERS:
    case BUSWARD_GET_TRIGGERS: v.value = k.triggers; return QBX_SUCCESS;
    case BUSWARD_GET_INTERRUPT: v.value = k.asserted; return QBX_SUCCESS;
    case BUSWARD_GET_LINES: v.value = k.lines; return QBX_SUCCESS;
    case BUSWARD_GET_MODID: v.value = k.modid; return QBX_SUCCESS;
    case BUSWARD_GET_TRIGGER_ROUTE: {
        auto &r = *reinterpret_cast<busward_trigger_route_record *>(record);
        auto it = k.trigger_routes.find(uint32_t{r.source});  // copies: the record is packed
        r.destination = it == k.trigger_routes.end() ? 0 : it->second;
        return QBX_SUCCESS;
    }
    case BUSWARD_SET_TRIGGER_ROUTE: {
        const auto &r = *reinterpret_cast<const busward_trigger_route_record *>(record);
        // Destination 0 removes the route. The key is the whole source word, so setting the same
        // source again replaces its destination.
        if (r.destination) k.trigger_routes[uint32_t{r.source}] = r.destination;
        else k.trigger_routes.erase(uint32_t{r.source});
        return QBX_SUCCESS;
    }
    case BUSWARD_PULSE_LINES:
        // Only bit 2 acts; the other line bits are accepted without effect.
        if (v.value & 0x4) c.bus().sysreset();  // SYSRESET
        return QBX_SUCCESS;
    case BUSWARD_PULSE_TRIGGERS: pulse_triggers(c, with_routes(c, v.value)); return QBX_SUCCESS;
    case BUSWARD_SET_LINES: k.lines = v.value; return QBX_SUCCESS;
    case BUSWARD_SET_MODID:
        k.modid = v.value;
        return c.bus().set_modid(static_cast<uint16_t>(v.value)) == 0 ? QBX_SUCCESS : QBX_NO_DEVICE;
    case BUSWARD_SET_TRIGGERS:
        // The pulse must come before the new word is stored, as it needs the old one: going from
        // 0x10000 to 0x30000 pulses only 0x20000, and clearing bits pulses nothing.
        pulse_triggers(c, v.value & ~k.triggers);  // a line going active reaches the bus as a pulse
        k.triggers = v.value;
        return QBX_SUCCESS;
    // Enables are kept by process and then by session handle, so equal handle numbers in two
    // processes do not mix.
    case BUSWARD_GET_EVENT_ENABLE: v.value = state.process(pid).enables[v.handle]; return QBX_SUCCESS;
    case BUSWARD_SET_EVENT_ENABLE: state.process(pid).enables[v.handle] = v.value; return QBX_SUCCESS;

    case BUSWARD_SRV_ENABLE:
        k.servant_enable = reinterpret_cast<busward_srv_enable_record *>(record)->enable;
        return QBX_SUCCESS;
    case BUSWARD_SRV_COMMAND: {
        auto &r = *reinterpret_cast<busward_srv_command_record *>(record);
        if (k.peer_commands.empty()) return QBX_TIMEOUT;
        const std::array<uint16_t, 4> w = k.peer_commands.front();
        k.peer_commands.pop_front();
        // The first three entries are the command words, 6 bytes in all; the fourth is the width.
        std::memcpy(r.words, w.data(), 6);
        r.width = w[3];
        return QBX_SUCCESS;
    }
    case BUSWARD_SRV_EVENT: {
        // Each logical address has 64 bytes of A16 from 0xC000, with the signal register at offset
        // 8: for address 3 this is 0xC000 + 0xC0 + 8 = 0xC0C8.
        const auto &r = *reinterpret_cast<const busward_srv_event_record *>(record);
        // The event goes to the destination's signal register.
        return c.bus().write(kdsim::VxiSpace::A16, 0xC000u + 64u * r.ula + 8, 2, r.event) == 0 ? QBX_SUCCESS
                                                                                               : QBX_BERR;
    }
    case BUSWARD_SRV_ERROR:
        k.peer_error = reinterpret_cast<busward_srv_error_record *>(record)->error;
        return QBX_SUCCESS;
    case BUSWARD_SRV_RESPONSE: {
        const auto &r = *reinterpret_cast<const busward_srv_response_record *>(record);
        // Width 0 marks that no response is present; the words are copied even then, so a reader
        // must test the width first.
        k.peer_response = {r.words[0], r.words[1], r.words[2], static_cast<uint16_t>(r.present ? r.width : 0)};
        return QBX_SUCCESS;
    }
    default: return QBX_INV_SW;
    }
}

}  // namespace busward

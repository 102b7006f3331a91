// The suite's own block of the interface commands (0x40000000 on): the
// shared memory, trigger latch and interrupts, mappings, the controller
// kind and slave memory.
#include <cstring>

#include "commands.h"
#include "embvxi/busward_records.h"
#include "events.h"
#include "maps.h"
#include "triggers.h"
#include "velvxi.h"

namespace velvxi {
namespace {

// Read from the environment at each call. Only the low byte counts, both for the latch checks and
// for the table of code 0x40000006.
uint32_t kind() { return env16(BUS_ENV_KIND) & 0xFF; }

// The checks the latch and trigger-interrupt commands share.
int latch_session(const Command &c) {
    // The controller is tested before the session, so on another controller kind even a device
    // session gets I_ERR_NOTIMPL.
    if (kind() != 0x08 && kind() != 0x22) return I_ERR_NOTIMPL;
    if (c.s->kind != kInterface) return I_ERR_NOTSUPP;
    return I_ERR_NOERROR;
}

// Kind 0x22 clears the latch by writing two registers and returns at once; kind 0x08 waits until
// the asked bits read as clear.
int clear_latch(const Command &c) {
    if (int e = latch_session(c)) return e;
    const uint32_t lines = c.word(0);
    // All ones must be caught first, since it would also meet the next mask and come back as
    // I_ERR_PARAM.
    if (lines == 0xFFFFFFFFu) return I_ERR_NOTIMPL;
    if (lines & 0x7FE) return I_ERR_PARAM;
    QBX_SESSION bus = c.s->bus_session;
    if (kind() == 0x22) {
        // The mask covers bits 12 to 21, ten in all, as many as the eight TTL and two ECL lines
        // handled below.
        if (lines & ~0x3FF000u) return I_ERR_NOTIMPL;
        uint8_t ttl = 0, ecl = 0;
        // Both registers are read before either is written, so a failed read changes nothing, and
        // the bits already there are kept.
        if (int16_t st = QbxInputByte(bus, 0x8172, &ttl)) return status_map(st);
        if (int16_t st = QbxInputByte(bus, 0x8175, &ecl)) return status_map(st);
        for (int n = 0; n < 8; ++n)
            if (lines & (kLineTtl0 << n)) ttl |= static_cast<uint8_t>(1u << n);
        for (int n = 0; n < 2; ++n)
            if (lines & (kLineEcl0 << n)) ecl |= static_cast<uint8_t>(1u << n);
        if (int16_t st = QbxOutputByte(bus, 0x8172, ttl)) return status_map(st);
        return status_map(QbxOutputByte(bus, 0x8175, ecl));
    }
    if (lines & ~0xFF000u) return I_ERR_NOTIMPL;
    uint32_t asked = 0;
    if (int e = trigger_to_bus(lines, 0xFF000u, &asked)) return e;
    // Word 1 is the time-out in ms. The poll gives -1 while any asked bit is still set and 0 once
    // they are all clear; a failing status ends the wait.
    return poll_until(c.word(1), [&] {
        uint32_t bits = 0;
        if (int16_t st = QbxGetMiscAttributes(bus, &bits)) return status_map(st);
        return (bits & asked) ? -1 : 0;
    });
}

int enable_trigger_interrupts(const Command &c) {
    if (int e = latch_session(c)) return e;
    Session *s = c.s;
    const uint32_t lines = c.word(0);
    uint32_t events = 0;
    if (int e = trigger_events(lines, event_capabilities(), &events)) return e;
    // The old reasons are saved before the change because register_handlers is given them along
    // with the updated session. Earlier errors have returned by now, so a refused call leaves the
    // session alone.
    const uint32_t reasons = s->intr_reasons;
    s->intr_reasons |= 1u << kReasonTrigger;
    // Masks are added to, so repeated calls accumulate lines.
    s->event_mask |= events;
    s->trigger_lines |= lines;
    register_handlers(s, reasons, s->intr_handler, s->srq_handler);
    return I_ERR_NOERROR;
}

int validate(const Command &c) {
    void *address = nullptr;
    // A block long enough for a pointer holds the address itself. A shorter one holds a 32-bit
    // word, which is looked up among the session's mappings instead.
    if (c.length >= static_cast<int32_t>(sizeof(void *))) {
        std::memcpy(&address, c.data, sizeof address);
    } else {
        address = mapping_by_word(c.s, c.word(0));
        if (!address) return I_ERR_BADMAP;
    }
    return status_map(QbxValidateBusMapping(c.s->bus_session, address));
}

int slave_memory(const Command &c) {
    uint16_t space = 0;
    uint32_t base = 0;
    // The slave mapping is checked before the shared memory is ensured, so a refused space maps
    // nothing.
    if (int16_t st = QbxGetSlaveMapping(c.s->bus_session, &space, &base)) return status_map(st);
    if (space == 1) return I_ERR_NOTSUPP;
    if (int16_t st = ensure_shared_memory()) return status_map(st);
    const Driver::SharedMemory &m = driver().shared;
    // Space 2 is reported as 24 and others as 32; the base is added to the memory's own bus
    // address.
    velvxi_slave_memory out{space == 2 ? 24u : 32u, m.bus_address + base, m.size, 0, m.address};
    std::memcpy(c.data, &out, sizeof out);
    return I_ERR_NOERROR;
}

}  // namespace

int controller_command(const Command &c, int32_t code) {
    switch (code) {
    case 0x40000000: {
        const Driver::SharedMemory &m = driver().shared;
        // Unlike 0x40000007, this does not map the memory: it reports 0 and 0 until something else
        // has.
        c.set_word(0, m.bus ? m.bus_address : 0);
        c.set_word(1, m.bus ? m.size : 0);
        return I_ERR_NOERROR;
    }
    case 0x40000001:
    case 0x40000002: return I_ERR_NOERROR;
    case 0x40000003: return clear_latch(c);
    case 0x40000004: return enable_trigger_interrupts(c);
    case 0x40000005: return validate(c);
    case 0x40000006: {
        static constexpr struct {
            uint32_t kind, number;
        } kKinds[] = {{0x08, 0}, {0x0E, 1}, {0x22, 4}, {0x80, 2}};
        // Kind 0x22, for example, answers 4. A kind outside the table leaves the block untouched.
        for (const auto &k : kKinds)
            if (k.kind == kind()) {
                c.set_half(0, static_cast<uint16_t>(k.number));
                return I_ERR_NOERROR;
            }
        return I_ERR_NOTSUPP;
    }
    case 0x40000007: return slave_memory(c);
    default: return -1;
    }
}

}  // namespace velvxi

// The frame of every interface command and the generic codes 0-20.
#include "commands.h"

#include "embvxi/busward_records.h"
#include "triggers.h"
#include "velvxi.h"

namespace velvxi {
namespace {

// The least block each code needs (bytes); 0 a code without data.
int32_t block_size(int32_t code) {
    // velvxi_docmd compares the result with the caller's length before dispatch. Unknown codes
    // also give 0 and pass that test, to be refused later by the dispatch itself.
    switch (code) {
    case 2: case 6: case 7: case 9: case 0x10001: case 0x10002: case 0x10003: case 0x40000004: return 4;
    case 3: return 1;
    case 4: return 12;
    case 8: case 15: case 0x1000A: case 0x1000B: case 0x40000000: case 0x40000003: return 8;
    case 12: case 20: case 0x40000006: return 2;
    case 0x1000F: return 96;
    case 0x10010: return 48;
    case 17: return sizeof(velvxi_move);
    case 0x10004: return 32;
    case 0x10005: return 4;
    // Four bytes is only the minimum here: validate takes a full pointer when the block is long
    // enough for one, else a 32-bit word.
    case 0x40000005: return 4;
    case 0x40000007: return sizeof(velvxi_slave_memory);
    default: return 0;
    }
}

// WS c: one 16-bit command without response.
int send_command(const Command &c, uint16_t word) {
    // The callers have checked message_based first, so the address is a device's 0-255 and the
    // narrowing loses nothing.
    return status_map(QbxCmdSendWSCommand(c.s->bus_session, static_cast<uint16_t>(c.s->logical_address), &word,
                                          nullptr, 4, c.bus_timeout()));
}

int pulse_lines(const Command &c, uint32_t lines) {
    uint32_t word = 0;
    // Translation comes first, so an error returns before any line is pulsed. An empty word pulses
    // nothing and still succeeds.
    if (int e = trigger_to_bus(lines, settable_lines(), &word)) return e;
    if (word) QbxPulseQbxTriggers(c.s->bus_session, word);
    return I_ERR_NOERROR;
}

// The block is both input and output: word 0 brings the space and must be read before it is
// cleared. On success the words hold 0, 1 and the number of 64 KB pages.
int pages(const Command &c) {
    const uint32_t space = c.word(0);
    c.set_word(0, 0);
    uint32_t n = 1;
    if (space == 1) {
        // The high limit is inclusive, hence the 1: limits 0x200000 and 0x9FFFFF give 0x800000, or
        // 128 pages.
        n = (env32(BUS_ENV_PAGE_A24_HIGH) - env32(BUS_ENV_PAGE_A24_LOW) + 1) >> 16;
    } else if (space == 2) {
        // Adding 1 first, as for A24, would wrap to 0 when the range is the whole 32-bit space.
        // Here a difference of 0xFFFFFFFF gives 0xFFFF + 1 = 65,536 pages, and a partial last page
        // is not counted.
        const uint32_t diff = env32(BUS_ENV_PAGE_A32_HIGH) - env32(BUS_ENV_PAGE_A32_LOW);
        n = (diff >> 16) + ((diff & 0xFFFF) == 0xFFFF ? 1 : 0);
    } else if (space != 0) {
        return I_ERR_PARAM;
    }
    // This comes after the limits are used, so a zero word overrides whatever count they gave.
    if (space != 0 && env16(BUS_ENV_PAGE_SPACES) == 0) n = 1;
    c.set_word(1, 1);
    c.set_word(2, n);
    return I_ERR_NOERROR;
}

// The opcode's tens choose the call (copy, push, pop) and its last digit the unit width; its sign
// is ignored. Opcode 11, for example, pushes 16-bit units.
int block_move(const Command &c) {
    velvxi_move m;
    // Copying the block out avoids relying on the alignment of the caller's pointer.
    std::memcpy(&m, c.data, sizeof m);
    // Widening before the negation keeps even the most negative opcode from overflowing.
    const uint32_t op = static_cast<uint32_t>(m.opcode < 0 ? -static_cast<int64_t>(m.opcode) : m.opcode);
    using Move = QBX_STATUS (*)(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
    Move call = nullptr;
    if (op <= 2) call = QbxCopyData;
    else if (op >= 10 && op <= 12) call = QbxPushData;
    else if (op >= 20 && op <= 22) call = QbxPopData;
    else return I_ERR_NOTSUPP;
    static constexpr uint16_t kWidths[] = {0x81, 0x84, 0x88};
    static constexpr uint32_t kUnits[] = {1, 2, 4};
    // The range checks above leave only 0, 1 or 2, so the index stays inside both tables.
    const uint32_t i = op % 10;
    // Mend: a count whose bytes do not fit 32 bits is refused.
    if (uint64_t{m.count} * kUnits[i] > 0xFFFFFFFFu) return I_ERR_PARAM;
    uint32_t moved = 0;
    // The bus call counts bytes, not units: 0x8000 units of width index 1 become 0x10000. The
    // moved count is not passed on; the caller sees only the mapped status.
    return status_map(call(c.s->bus_session, reinterpret_cast<const void *>(m.source),
                           reinterpret_cast<void *>(m.destination), m.count * kUnits[i], kWidths[i], &moved));
}

// Runs with the driver lock and the session lock held and the block length already checked, so the
// cases read and write the block directly.
int generic_command(const Command &c, int32_t code) {
    Session *s = c.s;
    const bool mb = message_based(s), intf = s->kind == kInterface;
    switch (code) {
    case 0:
        // Codes 0 and 1 mean different things by session: a message-based device gets a
        // word-serial command, an interface session pulses lines, and other sessions are refused.
        if (mb) return send_command(c, 0xFFFF);
        if (!intf) return I_ERR_NOTSUPP;
        // The bit tested is the line pulsed below, so a controller that cannot set it answers
        // before anything is driven.
        if (!(env32(BUS_ENV_LINES_SETTABLE) & 0x4)) return I_ERR_NOTIMPL;
        QbxPulseQbxLines(s->bus_session, 4);
        return I_ERR_NOERROR;
    case 1:
        if (mb) return send_command(c, 0xEDFF);
        if (!intf) return I_ERR_NOTSUPP;
        return pulse_lines(c, kLineStandard);
    case 2:
        if (!intf) return I_ERR_NOTSUPP;
        return pulse_lines(c, c.word(0));
    case 3: {
        if (!mb) return I_ERR_NOTSUPP;
        const uint16_t word = 0xCFFF;
        uint16_t response = 0;
        const int16_t st = QbxCmdSendWSCommand(s->bus_session, static_cast<uint16_t>(s->logical_address), &word,
                                               &response, 4, c.bus_timeout());
        // Only the low byte of the response is stored, so 0xFF4C gives 0x4C. After a failure the
        // caller's byte stays as it was.
        if (st == QBX_SUCCESS) *static_cast<uint8_t *>(c.data) = static_cast<uint8_t>(response);
        return status_map(st);
    }
    case 4: return pages(c);
    case 6: c.set_word(0, 2); return I_ERR_NOERROR;
    case 7: c.set_word(0, s->kind == kInterface ? 1 : 2); return I_ERR_NOERROR;
    case 8:
        if (s->kind != kDevice) return I_ERR_NOTSUPP;
        // The second word is all ones, the -1 that open stores as the secondary address.
        c.set_word(0, static_cast<uint32_t>(s->logical_address));
        c.set_word(1, 0xFFFFFFFFu);
        return I_ERR_NOERROR;
    case 9: c.set_word(0, static_cast<uint32_t>(driver().lu.logical_unit)); return I_ERR_NOERROR;
    // Kept as given: local and remote send these two commands.
    case 10: return mb ? send_command(c, 0xEFFF) : I_ERR_NOTSUPP;
    case 11: return mb ? send_command(c, 0xEEFF) : I_ERR_NOTSUPP;
    case 12: return c.half(0) <= 5 ? I_ERR_NOERROR : I_ERR_PARAM;
    case 14: return s->kind == kCommander ? I_ERR_NOTIMPL : I_ERR_NOTSUPP;
    case 15: c.set_word(0, 13); c.set_word(1, 1); return I_ERR_NOERROR;
    case 17: return block_move(c);
    case 20: c.set_half(0, (env16(BUS_ENV_KIND) & 0xFF) == 0x22 ? 103 : 0); return I_ERR_NOERROR;
    default: return I_ERR_NOTSUPP;  // 5, 13, 16, 18, 19 and 21 on (peek and poke among them)
    }
}

}  // namespace

bool message_based(const Session *s) { return s->kind == kDevice && s->device_class == kClassMessage; }

uint32_t settable_lines() { return bus_to_trigger(env32(BUS_ENV_TRIG_SETTABLE)); }

}  // namespace velvxi

using namespace velvxi;

extern "C" int velvxi_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length,
                            int32_t, void *data) {
    auto *s = static_cast<Session *>(session);
    // Mend: a block shorter than its code needs is refused before anything
    // is read or written.
    const int32_t need = block_size(code);
    if (need && (!data || length < need)) return I_ERR_PARAM;
    Driver &d = driver();
    // The driver lock is taken before the session lock and both are held for the whole command, so
    // a slow command holds up event delivery, open and close in this process.
    std::lock_guard g(d.lock);
    if (int e = lock_session(s, flags, timeout, true)) return e;
    const Command c{s, flags, timeout, length, data};
    // A result of -1 means that no block knows the code. A negative code matches no range, keeps
    // the -1 and ends as I_ERR_NOTSUPP.
    int r = -1;
    if (code >= 0 && code <= 0xFFFF) r = generic_command(c, code);
    else if (code >= 0x10000 && code <= 0x3FFFFFFF) r = vxi_command(c, code);
    else if (code >= 0x40000000) r = controller_command(c, code);
    if (r < 0) r = I_ERR_NOTSUPP;
    unlock_session(s);
    return static_cast<int16_t>(r);
}

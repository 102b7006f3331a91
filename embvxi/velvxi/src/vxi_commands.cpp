// The VXI block of the interface commands (0x10000-0x10010).
#include <cstring>

#include "commands.h"
#include "embvxi/busward_records.h"
#include "rm_record.h"
#include "triggers.h"
#include "velvxi.h"

namespace velvxi {
namespace {

// A failed read and a clear bit both give false; a caller that must tell them apart passes status.
bool normal_operation(const Session *s, int16_t *status = nullptr) {
    uint32_t bits = 0;
    const int16_t st = QbxGetMiscAttributes(s->bus_session, &bits);
    if (status) *status = st;
    return st == QBX_SUCCESS && (bits & BUS_MISC_NORMAL_OPERATION);
}

// Reads the current trigger word and writes it back with only the named lines changed, so the
// other lines keep their state: with TTL 0 on (0x10000), turning TTL 1 on writes 0x30000.
int set_triggers(const Command &c, bool on) {
    if (c.s->kind != kInterface) return I_ERR_NOTSUPP;
    uint32_t word = 0;
    if (int e = trigger_to_bus(c.word(0), settable_lines(), &word)) return e;
    // No lines named means success without a bus call.
    if (!word) return I_ERR_NOERROR;
    uint32_t current = 0;
    if (int16_t st = QbxGetQbxTriggers(c.s->bus_session, &current)) return status_map(st);
    return status_map(QbxSetQbxTriggers(c.s->bus_session, on ? current | word : current & ~word));
}

// A failed lookup yields missing as the value. The failure itself reaches the caller only through
// status, so bus_status passes &st just for the attributes whose absence must fail the command.
int32_t own_attribute(const char *name, int16_t id, int32_t missing, int16_t *status = nullptr) {
    int32_t v = missing;
    const int16_t st = ZrdbGetNumAttr(name, id, &v);
    if (status) *status = st;
    return st == QBX_SUCCESS ? v : missing;
}

// Word 0 carries the selector in and the answer out. The controller's database name is looked up
// before the selector is examined, so a failed lookup fails every selector, even those that never
// use the name.
int bus_status(const Command &c) {
    Session *s = c.s;
    if (s->kind != kInterface) return I_ERR_NOTSUPP;
    char name[ZRDB_NAME_SIZE] = {};
    if (int16_t st = ZrdbGetNmByULA(static_cast<int16_t>(driver().own_la), name)) return status_map(st);
    int16_t st = QBX_SUCCESS;
    uint32_t answer = 0;
    // This value picks the attributes and the shift for selectors 9 to 11; anything but 0 or 1,
    // including the -1 of a failed lookup, makes them answer 0.
    const int32_t space = own_attribute(name, 9, -1);
    switch (c.word(0)) {
    case 0: {
        if (env32(BUS_ENV_TRIG_KNOWN1) == 0) return I_ERR_NOTIMPL;
        uint32_t word = 0;
        st = QbxGetBusTriggers(s->bus_session, &word);
        answer = bus_to_trigger(word);
        break;
    }
    case 1: {
        uint16_t la = 0;
        st = QbxGetULA(s->bus_session, &la);
        answer = la;
        break;
    }
    case 2: answer = static_cast<uint32_t>(own_attribute(name, 16, 0)); break;
    case 3: answer = normal_operation(s) ? 1 : 0; break;
    case 4: {
        const int32_t commander = own_attribute(name, 19, 0);
        // Equal attributes 19 and 1 are answered as -1, which the caller reads as 0xFFFFFFFF. Only
        // the lookup of attribute 1 can fail the command; a missing attribute 19 counts as 0.
        answer = static_cast<uint32_t>(commander == own_attribute(name, 1, -1, &st) ? -1 : commander);
        break;
    }
    case 5: answer = static_cast<uint32_t>(own_attribute(name, 6, 0, &st)); break;
    case 6: answer = static_cast<uint32_t>(own_attribute(name, 7, 0, &st)); break;
    case 7: answer = static_cast<uint32_t>(own_attribute(name, 39, 0, &st)); break;
    case 8: answer = static_cast<uint32_t>(own_attribute(name, 44, -1)); break;
    case 9:
        // The shift turns bytes into units of 256 bytes for space 0 and of 64 KB for space 1:
        // 0x200000 gives 0x2000 in the first case and 0x20 in the second.
        answer = space == 0   ? static_cast<uint32_t>(own_attribute(name, 12, 0)) >> 8
                 : space == 1 ? static_cast<uint32_t>(own_attribute(name, 14, 0)) >> 16
                              : 0;
        break;
    case 10: answer = space == 0 ? 24 : space == 1 ? 32 : 0; break;
    case 11:
        answer = space == 0   ? static_cast<uint32_t>(own_attribute(name, 11, 0)) >> 8
                 : space == 1 ? static_cast<uint32_t>(own_attribute(name, 13, 0)) >> 16
                              : 0;
        break;
    case 12: answer = 0; break;
    case 13: answer = settable_lines(); break;
    default: return I_ERR_PARAM;
    }
    // The answer is stored even when st holds a failure, so the caller's word is overwritten in
    // that case too.
    c.set_word(0, answer);
    return status_map(st);
}

int servants(const Command &c) {
    if (c.s->kind != kInterface) return I_ERR_NOTSUPP;
    // The refresh comes before the copy because the servant bytes are taken from the driver's
    // shared record, not from the bus. Its failures all become I_ERR_BADADDR, whatever the status
    // was.
    if (refresh_controller(c.s->bus_session) != QBX_SUCCESS) return I_ERR_BADADDR;
    std::memcpy(c.data, driver().servants, 32);
    return I_ERR_NOERROR;
}

int word_serial(const Command &c) {
    Session *s = c.s;
    if (!message_based(s)) return I_ERR_NOTSUPP;
    const uint32_t in = c.word(0);
    const uint16_t command = static_cast<uint16_t>(in);
    // The low 16 bits of the word are the command; the response flag only decides whether a reply
    // is awaited, and without it the call gets a null response pointer.
    const bool respond = in & VORBA_VXI_WS_RESPONSE;
    const uint16_t la = static_cast<uint16_t>(s->logical_address);
    uint16_t response = 0;
    const int16_t st =
        QbxCmdSendWSCommand(s->bus_session, la, &command, respond ? &response : nullptr, 4, c.bus_timeout());
    if (st == QBX_SUCCESS) {
        c.set_word(0, respond ? response : 0);
    } else if (st == QBX_WS_PROTOCOL) {
        // After a protocol error a second command asks the device for the error, and its reply
        // goes into word 0 with the response flag set. The return value still reports the first
        // command's failure. Other failures leave word 0 as it was.
        const uint16_t query = 0xCDFF;
        uint16_t error = 0;
        QbxCmdSendWSCommand(s->bus_session, la, &query, &error, 4, c.bus_timeout());
        c.set_word(0, error | VORBA_VXI_WS_RESPONSE);
    }
    return status_map(st);
}

// The range check alone would let combinations through: 0x3000 lies between TTL 0 and TTL 7 but
// has two bits set, so the power-of-two test rejects it. Zero fails the lower bound.
bool single_ttl(uint32_t lines) { return lines >= kLineTtl0 && lines <= (kLineTtl0 << 7) && !(lines & (lines - 1)); }

// Lines the driver knows but never routes: 22; other unknown lines 5.
int unroutable(uint32_t lines) {
    const uint32_t known = 0xFF000u | 0xF00000u | 0xF000000u | 0xF0000000u | 0x800u | kLineStandard;
    return lines == 0xFFFFFFFFu || (lines & ~known) == 0 ? I_ERR_NOTIMPL : I_ERR_PARAM;
}

int route(const Command &c) {
    Session *s = c.s;
    if (s->kind != kInterface) return I_ERR_NOTSUPP;
    Driver &d = driver();
    const uint32_t source = c.word(0), dest = c.word(1);
    uint32_t dest_word = 0;
    // Routing from the standard trigger makes no trigger-mapping call: dest is checked, then
    // stored for trigger_to_bus to substitute later.
    if (source == kLineStandard) {
        if (int e = trigger_to_bus(dest, settable_lines(), &dest_word)) return e;
        d.standard_lines = dest;
        return I_ERR_NOERROR;
    }
    uint32_t source_word = 0;
    // The result is held back because only controllers of other kinds return it directly; on the
    // three kinds handled below, the source tests decide, ending in unroutable.
    const int source_ok = trigger_to_bus(source, settable_lines(), &source_word);
    const uint32_t kind = env16(BUS_ENV_KIND) & 0xFF;
    if (kind != 0x08 && kind != 0x22 && kind != 0x80) return source_ok ? source_ok : I_ERR_NOTIMPL;
    if (int e = trigger_to_bus(dest, settable_lines(), &dest_word)) return e;
    const uint32_t ext0 = kLineExt0, ext1 = kLineExt0 << 1;
    const bool ecl = kind == 0x22 && (source == kLineEcl0 || source == (kLineEcl0 << 1));
    // This kind has external 0 for both directions, so recording a route one way clears the record
    // of the other. 0x100 is external 0 in the trigger word.
    if (kind == 0x08) {
        if (single_ttl(source)) {
            if (dest != ext0) return I_ERR_NOTIMPL;
            if (int16_t st = QbxMapQbxTriggers(s->bus_session, source_word, 0x100)) return status_map(st);
            // The records change only after the bus library has accepted the mapping, since
            // read_route answers from them.
            d.routed_out_source = source;
            d.routed_out_output = ext0;
            d.routed_in_input = d.routed_in_lines = 0;
            return I_ERR_NOERROR;
        }
        if (source == ext0) {
            if (!single_ttl(dest)) return I_ERR_NOTIMPL;
            if (int16_t st = QbxMapQbxTriggers(s->bus_session, 0x100, dest_word)) return status_map(st);
            d.routed_in_input = ext0;
            d.routed_in_lines = dest;
            d.routed_out_source = d.routed_out_output = 0;
            return I_ERR_NOERROR;
        }
        return unroutable(source);
    }
    // Here output uses external 1 (0x200 in the trigger word) and input external 0, so the two
    // records are independent and neither clears the other. Source 0 is accepted and maps an empty
    // word.
    if (source == 0 || single_ttl(source) || ecl) {
        if (dest != ext1) return I_ERR_NOTIMPL;
        if (int16_t st = QbxMapQbxTriggers(s->bus_session, source_word, 0x200)) return status_map(st);
        d.routed_out_source = source;
        d.routed_out_output = ext1;
        return I_ERR_NOERROR;
    }
    if (source == ext0) {
        // Kind 0x22 takes any mix of TTL 0-7 and ECL 0-1, which together make 0x3FF000; kind 0x80
        // takes one TTL line or none. The test is on dest as given, so the standard bit is refused
        // although trigger_to_bus could resolve it.
        const bool ok = kind == 0x22 ? (dest & ~0x3FF000u) == 0 : (dest == 0 || single_ttl(dest));
        if (!ok) return I_ERR_NOTIMPL;
        if (int16_t st = QbxMapQbxTriggers(s->bus_session, 0x100, dest_word)) return status_map(st);
        d.routed_in_input = ext0;
        d.routed_in_lines = dest;
        return I_ERR_NOERROR;
    }
    return unroutable(source);
}

// Answers from the driver's records without asking the bus. After TTL 0 was routed to external 0,
// source 0x1000 yields 0x1000000 and another TTL line yields 0.
int read_route(const Command &c) {
    if (c.s->kind != kInterface) return I_ERR_NOTSUPP;
    const Driver &d = driver();
    const uint32_t source = c.word(0);
    const bool kind34 = (env16(BUS_ENV_KIND) & 0xFF) == 0x22;
    uint32_t answer = 0;
    if (source == 0x800) answer = 0;
    else if (source == kLineStandard) answer = d.standard_lines;
    else if (single_ttl(source)) answer = d.routed_out_source == source ? d.routed_out_output : 0;
    else if (source == kLineEcl0 || source == (kLineEcl0 << 1))
        answer = kind34 && d.routed_out_source == source ? d.routed_out_output : 0;
    else if (source == (kLineEcl0 << 2) || source == (kLineEcl0 << 3)) answer = 0;
    else if (source == kLineExt0) answer = d.routed_in_input == kLineExt0 ? d.routed_in_lines : 0;
    else if (source == 0xFFFFFFFFu) answer = settable_lines();
    else if (source >= 0x2000000 && !(source & (source - 1))) answer = 0;
    else return I_ERR_PARAM;
    c.set_word(1, answer);
    return I_ERR_NOERROR;
}

// The logical address of a record command: 0 and *la, or the failure.
int record_address(const Command &c, bool swapped, int32_t *la) {
    if (!normal_operation(c.s)) return I_ERR_NOTSUPP;
    uint16_t word = c.half(0);
    // rm_names takes its address byte-swapped, so a stored 0x0500 means address 5. The 0xFFFF test
    // can follow the swap because that value reads the same in both orders.
    if (swapped) QbxSwap16(&word);
    if (word == 0xFFFF) {
        if (c.s->kind != kDevice) return I_ERR_NOTSUPP;
        *la = c.s->logical_address;
    } else if (word > 255) {
        return I_ERR_PARAM;
    } else {
        *la = word;
    }
    return I_ERR_NOERROR;
}

int rm_numbers(const Command &c) {
    int32_t la = 0;
    if (int e = record_address(c, false, &la)) return e;
    RmRecord r;
    if (rm_record(la, &r)) return I_ERR_BADADDR;
    std::memset(c.data, 0, VORBA_VXI_RMDATA_SIZE);
    // The order of this list is the layout of the caller's block: 16 half-words here, then eight
    // handled and eight interrupter lines from index 16 and 24. Each value is cut to 16 bits, so
    // -1 arrives as 0xFFFF.
    const int32_t words[16] = {r.la,       r.manufacturer,  r.model,       r.device_class, r.passed,     r.bus,
                               r.slot,     r.protocol,      r.read_protocol, r.servant_area, r.memory_space,
                               r.memory_size, r.memory_base, r.slot0,      r.commander,   0};
    for (int i = 0; i < 16; ++i) c.set_half(i, static_cast<uint16_t>(words[i]));
    for (int i = 0; i < 8; ++i) {
        c.set_half(16 + i, static_cast<uint16_t>(r.handled_lines[i]));
        c.set_half(24 + i, static_cast<uint16_t>(r.interrupter_lines[i]));
    }
    return I_ERR_NOERROR;
}

int rm_names(const Command &c) {
    int32_t la = 0;
    if (int e = record_address(c, true, &la)) return e;
    RmRecord r;
    if (rm_record(la, &r)) return I_ERR_BADADDR;
    auto *out = static_cast<char *>(c.data);
    std::memset(out, 0, VORBA_VXI_RMNAMES_SIZE);
    const char *texts[3] = {r.name, r.manufacturer_name, r.model_name};
    // Copying at most 15 characters into a zeroed 16-byte field keeps each text terminated; a
    // longer one is cut. The fields start at 0, 16 and 32.
    for (int i = 0; i < 3; ++i) std::strncpy(out + 16 * i, texts[i], 15);
    return I_ERR_NOERROR;
}

}  // namespace

int vxi_command(const Command &c, int32_t code) {
    switch (code) {
    case 0x10000:
        // Each poll yields 0 once the bit is set, the translated failure when the read fails, and
        // -1 while the bit is still clear.
        return poll_until(c.timeout, [&] {
            int16_t st = QBX_SUCCESS;
            if (normal_operation(c.s, &st)) return 0;
            return st != QBX_SUCCESS ? status_map(st) : -1;
        });
    case 0x10001: return set_triggers(c, true);
    case 0x10002: return set_triggers(c, false);
    case 0x10003: return bus_status(c);
    case 0x10004: return servants(c);
    case 0x10005: return word_serial(c);
    case 0x1000A: return route(c);
    case 0x1000B: return read_route(c);
    case 0x1000F: return rm_numbers(c);
    case 0x10010: return rm_names(c);
    // Marks a code outside this block, as opposed to a command that ran and failed.
    default: return -1;
    }
}

}  // namespace velvxi

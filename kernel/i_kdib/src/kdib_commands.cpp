// The interface's commands: the GPIB block 0x20000-0x2000F and the generic
// codes an interface session sends.  "CIC" is hw_ctlr(2), "SC" hw_ctlr(1).
#include "i_kdib/kdib_data.h"
#include "i_kdib/kdibintf.h"
#include "ierrno.h"

namespace {

using K = kdibintf;

// Each row hands its three flags on unchanged, and the sixth field is always 0. Commands that work
// the bus or change the interface's settings carry 1, 1, 1; the bus status, SRQ check, hints and
// buffer size rows carry 0, 0, 0.
constexpr docmd_entry entry(int32_t key, int (K::*handler)(session &, int, void *), int16_t settimer,
                            int16_t lock_check, int16_t grab_self) {
    return pil_docmd<K>(key, handler, settimer, lock_check, grab_self, 0);
}

// The answer comes from the session's mode bit 0x800, not from the chip, so the handlers that test
// it make no hw_ctlr call.
bool commander_transfer(const session &s) { return (s.mode & KDIB_MODE_COMMANDER) != 0; }

}  // namespace

// Codes 0x20007 and 0x20009 have no entry: the table search answers 8.
extern const docmd_entry kdib_commands[] = {
    entry(0, &K::docmd_clear, 1, 1, 1),
    entry(2, &K::docmd_xtrig, 1, 1, 1),
    entry(0x20000, &K::docmd_sendcmd, 1, 1, 1),
    entry(0x20001, &K::docmd_busstatus, 0, 0, 0),
    entry(0x20002, &K::docmd_atnctl, 1, 1, 1),
    entry(0x20003, &K::docmd_renctl, 1, 1, 1),
    entry(0x20004, &K::docmd_passctl, 1, 1, 1),
    entry(0x20005, &K::docmd_ppoll, 1, 1, 1),
    entry(0x20006, &K::docmd_ppollconfig, 1, 1, 1),
    entry(0x20008, &K::docmd_llo, 1, 1, 1),
    entry(0x2000A, &K::docmd_busaddr, 1, 1, 1),
    entry(0x2000B, &K::docmd_ppollresp, 1, 1, 1),
    entry(0x2000C, &K::docmd_gett1delay, 1, 1, 1),
    entry(0x2000D, &K::docmd_sett1delay, 1, 1, 1),
    entry(0x2000E, &K::docmd_gpib_checksrq, 0, 0, 0),
    entry(0x2000F, &K::docmd_pulseifc, 1, 1, 1),
    entry(10, &K::docmd_local, 1, 1, 1),
    entry(11, &K::docmd_remote, 1, 1, 1),
    entry(1, &K::docmd_trigger, 1, 1, 1),
    entry(14, &K::docmd_setstb, 1, 1, 1),
    entry(16, &K::docmd_gethints, 0, 0, 0),
    entry(19, &K::docmd_buffersize, 0, 0, 0),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

// Pulses IFC and asserts REN as well; docmd_pulseifc makes the same call without asserting REN.
int kdibintf::docmd_clear(session &s, int, void *) { return hw_reset(s, 1, 1); }

int kdibintf::docmd_xtrig(session &s, int length, void *data) {
    int32_t which;
    // The order matters: which is uninitialised until kdib_get has succeeded. Both 1 and -1 lead
    // to the same single GET byte.
    if (!kdib_get(length, data, which) || (which != 1 && which != -1)) return fail(I_ERR_PARAM, 1);
    if (!hw_ctlr(2)) return fail(I_ERR_NOINTF, 2);
    const uint8_t get = GPIB_GET;
    return hw_pcmd(s, &get, 1);
}

int kdibintf::docmd_sendcmd(session &s, int length, void *data) {
    // The role is tested before the data, so a caller that is not active controller gets
    // I_ERR_NOINTF even when its length is bad too.
    if (!hw_ctlr(2)) return fail(I_ERR_NOINTF, 3);
    // Safe form: the length is what the request carried; a negative one,
    // or bytes without data, are refused rather than read.
    if (length < 0 || (length > 0 && !data)) return I_ERR_PARAM;
    // A length of 0 gets this far, with or without data, and hw_pcmd must then accept n = 0.
    return hw_pcmd(s, static_cast<const uint8_t *>(data), length);
}

int kdibintf::docmd_busstatus(session &, int length, void *data) {
    int16_t request, result = 0;
    if (!kdib_get(length, data, request)) return I_ERR_PARAM;
    // Safe form: requests outside 1..9 are refused here, whatever the card.
    if (request < 1 || request > 9) return fail(I_ERR_PARAM, 31);
    if (int r = hw_busstatus(request, result)) return r;
    // The answer overwrites the request in the caller's data. Both are int16_t, so the length that
    // satisfied kdib_get is enough here and the result needs no test.
    kdib_put(length, data, result);
    return 0;
}

int kdibintf::docmd_atnctl(session &s, int length, void *data) {
    if (!hw_ctlr(2)) return fail(I_ERR_NOINTF, 9);
    int16_t on;
    if (!kdib_get(length, data, on)) return I_ERR_PARAM;
    return hw_atnctl(s, on);
}

int kdibintf::docmd_renctl(session &s, int length, void *data) {
    if (!hw_ctlr(1)) return fail(I_ERR_NOINTF, 8);
    int16_t on;
    if (!kdib_get(length, data, on)) return I_ERR_PARAM;
    return hw_renctl(s, on);
}

int kdibintf::docmd_passctl(session &s, int length, void *data) {
    if (!hw_ctlr(2)) return fail(I_ERR_NOINTF, 10);
    int32_t address;
    // The limit is 30 because 31 would give 0x40 + 31 = 0x5F, which is GPIB_UNT and not a talk
    // address.
    if (!kdib_get(length, data, address) || address < 0 || address > 30) return fail(I_ERR_PARAM, 11);
    if (address == bus_address) return fail(I_ERR_INTERNAL, 12);
    // Addresses the new controller to talk, then sends TCT; address 5 gives the bytes 0x45, 0x09.
    const uint8_t bytes[2] = {uint8_t(GPIB_TAD + address), GPIB_TCT};
    return hw_pcmd(s, bytes, 2);
}

int kdibintf::docmd_ppoll(session &s, int length, void *data) {
    if (!hw_ctlr(2)) return fail(I_ERR_NOINTF, 13);
    uint32_t result = 0;
    // Tested before the poll, so that no poll runs on the bus when its 4-byte answer has nowhere
    // to go.
    if (!data || length < int(sizeof result)) return I_ERR_PARAM;
    if (int r = hw_ppoll(s, result)) return r;
    kdib_put(length, data, result);
    return 0;
}

int kdibintf::docmd_ppollconfig(session &s, int length, void *data) {
    if (!commander_transfer(s)) return fail(I_ERR_NOTSUPP, 15);
    int8_t config;
    if (!kdib_get(length, data, config)) return I_ERR_PARAM;
    return hw_ppollconfig(config);
}

int kdibintf::docmd_llo(session &s, int, void *) {
    // Both roles are needed: system controller to assert REN, active controller to send the
    // command byte.
    if (!hw_ctlr(3)) return fail(I_ERR_NOINTF, 4);
    // REN must come first, since devices obey LLO only while REN is asserted.
    if (int r = hw_renctl(s, 1)) return r;
    const uint8_t llo = GPIB_LLO;
    return hw_pcmd(s, &llo, 1);
}

int kdibintf::docmd_busaddr(session &, int length, void *data) {
    int32_t address;
    if (!kdib_get(length, data, address) || address < 0 || address > 31) return fail(I_ERR_PARAM, 14);
    // The address already in effect is a success that leaves the chip alone. This relies on
    // hw_busaddr storing each new address in bus_address.
    if (address == bus_address) return 0;
    return hw_busaddr(address);
}

int kdibintf::docmd_ppollresp(session &s, int length, void *data) {
    if (!commander_transfer(s)) return fail(I_ERR_NOTSUPP, 16);
    int32_t respond;
    if (!kdib_get(length, data, respond)) return I_ERR_PARAM;
    // Compared with 0 rather than passed on, because the slot takes an int16_t: 0x10000 would
    // narrow to 0 and turn the response off.
    return hw_ppollresp(respond != 0);
}

int kdibintf::docmd_gett1delay(session &s, int length, void *data) {
    int ns = 0;
    if (!data || length < int(sizeof(uint16_t))) return I_ERR_PARAM;
    if (int r = hw_gett1delay(s, &ns)) return r;
    // The slot fills an int, but the caller's data holds 16 bits, hence the cast and the uint16_t
    // in the length test above.
    kdib_put(length, data, uint16_t(ns));
    return 0;
}

int kdibintf::docmd_sett1delay(session &s, int length, void *data) {
    int16_t ns;
    if (!kdib_get(length, data, ns)) return I_ERR_PARAM;
    return hw_sett1delay(s, ns);
}

int kdibintf::docmd_pulseifc(session &s, int, void *) { return hw_reset(s, 1, 0); }

int kdibintf::docmd_local(session &s, int, void *) {
    if (!hw_ctlr(1)) return fail(I_ERR_NOINTF, 5);
    // REN is one line shared by the whole bus, so this affects every device on it, not a single
    // instrument.
    return hw_renctl(s, 0);
}

int kdibintf::docmd_remote(session &s, int, void *) {
    if (!hw_ctlr(1)) return fail(I_ERR_NOINTF, 6);
    return hw_renctl(s, 1);
}

int kdibintf::docmd_trigger(session &s, int, void *) {
    if (!hw_ctlr(2)) return fail(I_ERR_NOINTF, 7);
    const uint8_t get = GPIB_GET;
    // No listen addresses are sent, so GET acts on the devices already addressed to listen.
    return hw_pcmd(s, &get, 1);
}

int kdibintf::docmd_setstb(session &s, int length, void *data) {
    if (!commander_transfer(s)) return fail(I_ERR_NOTSUPP, 17);
    int8_t stb;
    if (!kdib_get(length, data, stb)) return I_ERR_PARAM;
    return hw_setstb(stb);
}

int kdibintf::docmd_gethints(session &, int length, void *data) {
    uint16_t hints = 0;
    if (!data || length < int(sizeof hints)) return I_ERR_PARAM;
    // On an error the caller's data keeps its old contents, as the hints are copied out only after
    // success.
    if (int r = hw_gethints(hints)) return r;
    kdib_put(length, data, hints);
    return 0;
}

int kdibintf::docmd_buffersize(session &, int length, void *data) {
    uint16_t size;
    if (!kdib_get(length, data, size)) return I_ERR_PARAM;
    return hw_buffersize(size);
}

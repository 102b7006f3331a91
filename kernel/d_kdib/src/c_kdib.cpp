// The commander driver: the card as a device of another controller.  Its
// transfers and commands are the interface's, with the commander bit set.
#include "d_kdib/c_kdib.h"

#include "i_kdib/kdibintf.h"
#include "ierrno.h"
#include "kdib_temp.h"

namespace {

using C = c_kdib;

// Each handler hands the same code on to the interface through commander_call.
const docmd_entry c_kdib_commands[] = {
    pil_docmd<C>(0x20006, &C::docmd_ppollconfig, 1, 1, 1, 0),
    pil_docmd<C>(0x2000B, &C::docmd_ppollresp, 1, 1, 1, 0),
    pil_docmd<C>(14, &C::docmd_setstb, 1, 1, 1, 1),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

// The commander events a session may want.
constexpr int kEvents[] = {4, 5, 17, 18, 20, 21};

}  // namespace

c_kdib::c_kdib(kdibintf &interface, int32_t lu) : dev(PIL_KIND_COMMANDER, "kdib commander driver", 1540, 1, lu) {
    parent = &interface;
    commands = c_kdib_commands;
    // The sessions' wishes reach session_update, which tells the interface.
    session_updates = 1;
}

// The cast holds because the constructor takes a kdibintf and stores it as parent.
kdibintf &c_kdib::iface() const { return *static_cast<kdibintf *>(parent); }

// Keys above 9999 carry a secondary address (10512 is primary 5, secondary 12 in d_kdib::setup); a
// commander has none, so they are refused.
int c_kdib::setup(int key, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    if (key > 9999) return fail(I_ERR_BADADDR, 1);
    address = key;
    secondary = -1;
    return 0;
}

// The commander bit goes into s before copy, because copy takes the mode from s; in the other
// order the interface would get the command without it. The bit stays set in s afterwards.
int c_kdib::commander_call(session &s, int32_t command, int length, void *data) {
    kdib_temp temp(iface());
    if (!temp.s()) return I_ERR_NORSRC;
    s.mode |= KDIB_MODE_COMMANDER;
    temp.copy(s);
    return iface().bdocmd(*temp.s(), command, length, data);
}

int c_kdib::docmd_ppollconfig(session &s, int length, void *data) { return commander_call(s, 0x20006, length, data); }

int c_kdib::docmd_ppollresp(session &s, int length, void *data) { return commander_call(s, 0x2000B, length, data); }

int c_kdib::docmd_setstb(session &s, int length, void *data) { return commander_call(s, 14, length, data); }

int c_kdib::bfwrite(session &s, void *buffer, uint32_t &count) { return transfer(s, true, buffer, count, nullptr); }

int c_kdib::bfread(session &s, void *buffer, uint32_t &count, int &reason) {
    return transfer(s, false, buffer, count, &reason);
}

// No addressing bytes are sent first, unlike d_kdib::transfer. n is the caller's count, which
// kdib_transfer has zeroed, so it gets the total back just before the interface call. reason is
// null for writes and is dereferenced only on the read branch.
int c_kdib::transfer(session &s, bool write, void *buffer, uint32_t &count, int *reason) {
    kdibintf &up = iface();
    s.mode |= KDIB_MODE_COMMANDER;
    return kdib_transfer(*this, up, s, 0, count, reason, [&](session &t, uint32_t &n, uint32_t total) {
        n = total;
        return write ? up.bfwrite(t, buffer, n) : up.bfread(t, buffer, n, *reason);
    });
}

int16_t c_kdib::notify(int which, int32_t value) {
    send_dointr(which, value, 0);
    return 1;
}

// The wishes shrink to one flag: masks[17] alone gives 1, masks[3] alone leaves 0.
void c_kdib::session_update(int32_t masks[32], int16_t) {
    uint32_t on = 0;
    for (int e : kEvents)
        if (masks[e]) on = 1;
    iface().notify_install(this, 0, address, 0, on, 0, this);
}

// The device driver: set-up from the device key, the addressing prefixes,
// the transfers and the SRQ acknowledgement.
#include "d_kdib/d_kdib.h"

#include "i_kdib/kdib_data.h"
#include "i_kdib/kdibintf.h"
#include "ierrno.h"
#include "kdib_temp.h"

// The command table (d_kdib_commands.cpp).
extern const docmd_entry d_kdib_commands[];

d_kdib::d_kdib(kdibintf &interface, int32_t lu) : dev(PIL_KIND_DEVICE, "kdib device driver", 1538, 1, lu) {
    parent = &interface;
    commands = d_kdib_commands;
    // The sessions' wishes reach session_update, which tells the interface.
    session_updates = 1;
}

kdibintf &d_kdib::iface() const { return *static_cast<kdibintf *>(parent); }

int d_kdib::setup(int key, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    if (key > 9999) {
        primary = (key - 10000) / 100;
        secondary = (key - 10000) % 100;
    } else {
        primary = key;
        secondary = -1;
    }
    kdib_temp temp(iface());
    if (!temp.s()) return I_ERR_NORSRC;
    temp.s()->owner = pil_current_thread();
    temp.s()->timeout = 0;
    temp.s()->may_block = 0;
    int16_t request[1] = {8};
    if (int r = iface().bdocmd(*temp.s(), 0x20001, sizeof request, request)) return r;
    build_prefixes(request[0]);
    return 0;
}

void d_kdib::build_prefixes(int32_t address) {
    intf_address = address;
    int n = 0;
    listen_prefix[n++] = GPIB_UNL;
    listen_prefix[n++] = uint8_t(GPIB_LAD + intf_address);
    listen_prefix[n++] = uint8_t(GPIB_TAD + primary);
    if (secondary != -1) listen_prefix[n++] = uint8_t(GPIB_SAD + secondary);
    listen_length = n;
    n = 0;
    talk_prefix[n++] = uint8_t(GPIB_TAD + intf_address);
    talk_prefix[n++] = GPIB_UNL;
    talk_prefix[n++] = uint8_t(GPIB_LAD + primary);
    if (secondary != -1) talk_prefix[n++] = uint8_t(GPIB_SAD + secondary);
    talk_length = n;
}

int d_kdib::bfwrite(session &s, void *buffer, uint32_t &count) { return transfer(s, true, buffer, count, nullptr); }

int d_kdib::bfread(session &s, void *buffer, uint32_t &count, int &reason) {
    return transfer(s, false, buffer, count, &reason);
}

int d_kdib::transfer(session &s, bool write, void *buffer, uint32_t &count, int *reason) {
    kdibintf &up = iface();
    return kdib_transfer(*this, up, s, uint32_t(sihint), count, reason, [&](session &t, uint32_t &n, uint32_t total) {
        kdib_check(refuse_no_address());
        // Mend: the interface is grabbed with the caller's session (the
        // temporary one has the same owner): its timer is the one armed,
        // so another owner's long grab ends the wait at the time-out.
        kdib_grab interface;
        interface.take(up, s);
        // Mend: the prefixes follow the interface's current address, so a
        // busaddr since the set-up leaves no stale MTA or MLA behind.
        build_prefixes(up.bus_address);
        if (write) {
            kdib_check(up.bdocmd(t, 0x20000, talk_length, talk_prefix));
            n = total;
            return up.bfwrite(t, buffer, n);
        }
        kdib_check(up.bdocmd(t, 0x20000, listen_length, listen_prefix));
        n = total;
        return up.bfread(t, buffer, n, *reason);
    });
}

int16_t d_kdib::notify(int, int32_t) {
    send_dosrq();
    return 1;
}

void d_kdib::session_update(int32_t *, int16_t srq) {
    iface().notify_install(this, 0, kdib_device_key(primary, secondary), 0, uint32_t(srq), 0, this);
}

int d_kdib::del_session(session *s) {
    if (s) checksrq(*s);
    return dev::del_session(s);
}

int d_kdib::checksrq(session &s) {
    kdib_temp temp(iface());
    if (!temp.s()) return I_ERR_NORSRC;
    {
        kdib_raised raised(iface().intr_level);
        s.srq_pending = 0;
    }
    temp.copy(s);
    return iface().bdocmd(*temp.s(), 0x2000E, 0, nullptr);
}

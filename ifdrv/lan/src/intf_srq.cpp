/*
 * Makes and ends the extra links that carry service requests from a host's LAN devices to LAN
 * interface sessions. Adding runs connect, connection list, callback enable, then the pair on the
 * host; removing disables the callback and disconnects before it touches the local lists. The two
 * add calls and the two remove calls walk the same pairs from either side, by host or by interface
 * session, and share add_one and remove_one.
 */
#include "intf_srq.h"

#include <new>

#include "callback.h"
#include "connect.h"
#include "ierrno.h"
#include "lan_lines.h"
#include "sessions.h"
#include "winhost/threads.h"

namespace lan {
namespace {

// Makes the connection of intf on h: the link, its SRQ callback, the pair.
int add_one(HostRecord &h, const std::shared_ptr<Session> &intf) {
    std::shared_ptr<Session> c;
    try {
        c = std::make_shared<Session>();
    } catch (const std::bad_alloc &) {
        return I_ERR_NORSRC;
    }
    c->self = c.get();
    c->has_host = true;
    c->host_record = &h;
    c->info = intf->info;
    {
        // handler_mutex keeps the handler and its user pointer a matching pair while they are
        // copied.
        std::lock_guard g(intf->handler_mutex);
        c->srq = intf->srq;
        c->srq_user = intf->srq_user;
    }
    // A weak reference, so the connection does not keep the interface session alive.
    c->srq_owner = intf;
    ConnectReply reply;
    if (int err = protocol().connect(h, static_cast<int32_t>(GetCurrentProcessId()), "", reply)) return err;
    c->lid = reply.lid;
    c->intftype = reply.intftype;
    c->sesstype = reply.sesstype;
    c->primary = reply.primary;
    c->secondary = reply.secondary;
    c->lu = reply.lu;
    c->max_transfer = reply.max_recv_size;
    add_connection(c);
    // From here a failure undoes the finished steps in reverse order, so no link or list entry
    // outlives a failed add.
    if (int err = enable_srq_callback(*c, true)) {
        remove_connection(c.get());
        protocol().disconnect(h, c->lid);
        return err;
    }
    try {
        h.intf_srq.push_back({c, intf.get()});
    } catch (const std::bad_alloc &) {
        enable_srq_callback(*c, false);
        remove_connection(c.get());
        protocol().disconnect(h, c->lid);
        return I_ERR_NORSRC;
    }
    return 0;
}

// Ends the connection of pair i of h: the callback, the link, the pair.
int remove_one(HostRecord &h, size_t i) {
    Session &c = *h.intf_srq[i].connection;
    // A failure here or in the disconnect leaves the pair on the host's list.
    if (int err = enable_srq_callback(c, false)) return err;
    if (int err = protocol().disconnect(h, c.lid)) return err;
    c.closed = true;
    remove_connection(&c);
    h.intf_srq.erase(h.intf_srq.begin() + static_cast<ptrdiff_t>(i));
    return 0;
}

}  // namespace

int add_intf_srq_for_host(HostRecord &h) {
    for (const auto &s : open_sessions()) {
        if (!s->lan_interface()) continue;
        bool has_srq;
        {
            std::lock_guard g(s->handler_mutex);
            has_srq = s->srq != nullptr;
        }
        if (!has_srq) continue;
        if (int err = add_one(h, s)) return err;
    }
    return 0;
}

int add_intf_srq_for_intf(const std::shared_ptr<Session> &intf) {
    int err = 0;
    for_each_host([&](HostRecord &h) {
        // The walk visits the remaining hosts after a failure, so err makes them do nothing.
        if (!err && h.lan_devices > 0) err = add_one(h, intf);
    });
    return err;
}

int remove_intf_srq_for_intf(const Session &intf) {
    int err = 0;
    for_each_host([&](HostRecord &h) {
        if (err || h.lan_devices <= 0) return;
        for (size_t i = 0; i < h.intf_srq.size(); ++i)
            if (h.intf_srq[i].intf == &intf) {
                err = remove_one(h, i);
                // Leaves at once because remove_one has erased from the vector being walked.
                return;
            }
        lan_line(0, "special conn not found when it should have been");
        err = I_ERR_INTERNAL;
    });
    return err;
}

int remove_intf_srq_for_host(HostRecord &h) {
    // Working from the end means the erase shifts no other pair.
    while (!h.intf_srq.empty())
        if (int err = remove_one(h, h.intf_srq.size() - 1)) return err;
    return 0;
}

void forget_intf_srq(HostRecord &h) {
    for (auto &p : h.intf_srq) {
        // Marked closed first, so a call still holding the record sees that it is ending.
        p.connection->closed = true;
        remove_connection(p.connection.get());
    }
    h.intf_srq.clear();
}

}  // namespace lan

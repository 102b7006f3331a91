#include "connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "global.h"
#include "ierrno.h"
#include "intf_srq.h"
#include "lan_lines.h"
#include "lan_timeout.h"
#include "settings.h"

namespace lan {
namespace {

// The host list is changed under the global mutex, and also under
// hosts_mutex, so the callback thread can ask host_in_use and an abort
// can hold its session's record without the global mutex.  A session's
// host_record is cleared under hosts_mutex too.
std::vector<std::shared_ptr<HostRecord>> &hosts() {
    static auto *h = new std::vector<std::shared_ptr<HostRecord>>;
    return *h;
}
std::mutex hosts_mutex;
HostRecord *last_used = nullptr;

// How long the port mapper may take to answer.
constexpr time_t kMapperWaitSeconds = 25;

void clear_host(Session &s) {
    std::lock_guard g(hosts_mutex);
    s.host_record = nullptr;
}

HostRecord *find_host(uint32_t address) {
    for (auto &h : hosts())
        if (h->address == address) return h.get();
    return nullptr;
}

// Mend: an abort running on the async channel (held_host) is woken by
// the shut socket and left before the channel goes.
void destroy_channels(HostRecord &h) {
    {
        // The socket as made: asking the channel for it would wait for
        // the call in progress.
        if (h.async && h.async_socket >= 0) ::shutdown(h.async_socket, SHUT_RDWR);
        std::lock_guard g(h.async_mutex);
        if (h.async) clnt_destroy(h.async);
        h.async = nullptr;
    }
    if (h.core) clnt_destroy(h.core);
    h.async = h.core = nullptr;
    h.async_socket = h.core_socket = RPC_ANYSOCK;
}

// Takes a record no session uses off the list and frees it.
void drop_if_unused(HostRecord *h) {
    if (!h || h->refs > 0) return;
    if (last_used == h) last_used = nullptr;
    forget_intf_srq(*h);
    destroy_channels(*h);
    std::lock_guard g(hosts_mutex);
    for (auto it = hosts().begin(); it != hosts().end(); ++it)
        if (it->get() == h) {
            hosts().erase(it);
            return;
        }
}

// The port the host's port mapper gives for the program over TCP
// (network byte order), 0 when it gives none.  Asked over TCP, as every
// channel of the driver is.
uint16_t port_from_mapper(uint32_t address, unsigned long program) {
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PMAPPORT);
    addr.sin_addr.s_addr = address;
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&addr, PMAPPROG, PMAPVERS, &sock, 0, 0);
    if (!c) return 0;
    struct pmap query = {program, protocol().version, IPPROTO_TCP, 0};
    u_long port = 0;
    const struct timeval wait = {kMapperWaitSeconds, 0};
    enum clnt_stat st = clnt_call(c, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
                                  reinterpret_cast<caddr_t>(&query), reinterpret_cast<xdrproc_t>(xdr_u_long),
                                  reinterpret_cast<caddr_t>(&port), wait);
    clnt_destroy(c);
    return st == RPC_SUCCESS && port > 0 && port <= 65535 ? htons(static_cast<uint16_t>(port)) : 0;
}

// A channel to the program at port (network byte order; 0 asks the port
// mapper).  Null with the reason in *why.
CLIENT *make_channel(HostRecord &h, unsigned long program, uint16_t port, int &sock, const char *what,
                     std::string &why) {
    if (port == 0) port = port_from_mapper(h.address, program);
    if (port == 0) {
        why = std::string(what) + ": the host's port mapper has no TCP port for the program";
        return nullptr;
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = port;
    addr.sin_addr.s_addr = h.address;
    sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&addr, program, protocol().version, &sock, 0, 0);
    if (!c) why = clnt_spcreateerror(what);
    return c;
}

bool set_timeout(CLIENT *c) {
    struct timeval tv = {channel_seconds(lan_timeout_seconds()), 0};
    return clnt_control(c, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
}

int connect_locked(Session &s, int32_t client_id) {
    HostRecord *h = nullptr;
    if (last_used && last_used->name == s.host) h = last_used;
    if (!h) {
        uint32_t address = 0;
        if (!resolve_host(s.host, address)) {
            lan_line(I_ERR_SYMNAME, "bad hostname, gethostbyname() failed");
            return I_ERR_SYMNAME;
        }
        h = find_host(address);
        if (!h) {
            uint16_t port = 0;
            if (!core_port_of(s.info, port)) {
                lan_line(I_ERR_BADCONFIG, "the core port setting is not a TCP port (1-65535)");
                return I_ERR_BADCONFIG;
            }
            auto rec = std::make_shared<HostRecord>();
            rec->name = s.host;
            rec->address = address;
            rec->core_port = port;
            h = rec.get();
            std::lock_guard g(hosts_mutex);
            hosts().insert(hosts().begin(), std::move(rec));
        }
    }
    std::string why;
    if (!h->core) {
        h->core = make_channel(*h, protocol().core_program, h->core_port, h->core_socket, "core connect failed", why);
        if (!h->core) {
            lan_line(I_ERR_BADADDR, why.c_str());
            lan_line(I_ERR_BADADDR, "lan_core_createSync() failed");
            drop_if_unused(h);
            return I_ERR_BADADDR;
        }
    }
    if (!set_timeout(h->core)) {
        lan_line(I_ERR_OS, "couldn't set LAN timeout via clnt_control");
        drop_if_unused(h);
        return I_ERR_OS;
    }
    ConnectReply reply;
    int err = protocol().connect(*h, client_id, s.remote.c_str(), reply);
    if (err) {
        lan_line(err, "lan_connect() failed");
        drop_if_unused(h);
        return err;
    }
    s.lid = reply.lid;
    s.intftype = reply.intftype;
    s.sesstype = reply.sesstype;
    s.primary = reply.primary;
    s.secondary = reply.secondary;
    s.lu = reply.lu;
    s.max_transfer = reply.max_recv_size;
    h->abort_port = htons(reply.abort_port);
    if (!h->async) {
        h->async = h->abort_port ? make_channel(*h, protocol().async_program, h->abort_port, h->async_socket,
                                                "async connect failed", why)
                                 : nullptr;
        if (!h->async) {
            if (!h->abort_port) why = "async connect failed: the server gave no abort port";
            lan_line(I_ERR_BADADDR, why.c_str());
            lan_line(I_ERR_BADADDR, "lan_core_createAsync() failed");
            protocol().disconnect(*h, s.lid);
            drop_if_unused(h);
            return I_ERR_BADADDR;
        }
        if (!set_timeout(h->async)) {
            lan_line(I_ERR_OS, "couldn't set LAN timeout via clnt_control");
            protocol().disconnect(*h, s.lid);
            drop_if_unused(h);
            return I_ERR_OS;
        }
    }
    ++h->refs;
    last_used = h;
    s.host_record = h;
    if (s.lan_device() && ++h->lan_devices == 1) {
        if (int e = add_intf_srq_for_host(*h)) {
            lan_line(e, "lan_add_intf_srq_conns_for_device() failed");
            // Mend: the failed open gives back what it took (its count,
            // the connections made so far and its link), so the record is
            // freed when no other session uses it.
            --h->lan_devices;
            --h->refs;
            remove_intf_srq_for_host(*h);
            protocol().disconnect(*h, s.lid);
            clear_host(s);
            drop_if_unused(h);
            return e;
        }
    }
    return 0;
}

}  // namespace

bool resolve_host(const std::string &name, uint32_t &address) {
    struct in_addr a = {};
    if (inet_aton(name.c_str(), &a)) {
        address = a.s_addr;
        return true;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    address = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

int connect_session(Session &s, int32_t client_id) {
    GlobalHold hold;
    if (hold.error()) return hold.error();
    int err = connect_locked(s, client_id);
    int r = hold.release();
    return err ? err : r;
}

int disconnect_session(Session &s) {
    GlobalHold hold;
    HostRecord *h = s.host_record;
    if (!h) return 0;
    if (hold.error()) {
        // The mutex could not be had: leave the record as it is rather than
        // change the list under another thread's call.
        clear_host(s);
        return 0;
    }
    --h->refs;
    if (s.lan_device() && --h->lan_devices == 0)
        if (int err = remove_intf_srq_for_host(*h)) lan_line(err, "lan_remove_intf_srq_conns_for_device() failed");
    if (int err = protocol().disconnect(*h, s.lid)) lan_line(err, "lan_disconnect() failed");
    clear_host(s);
    drop_if_unused(h);
    return 0;
}

void for_each_host(const std::function<void(HostRecord &)> &fn) {
    for (auto &h : hosts()) fn(*h);
}

std::shared_ptr<HostRecord> held_host(Session &s) {
    std::lock_guard g(hosts_mutex);
    for (auto &h : hosts())
        if (h.get() == s.host_record) return h;
    return nullptr;
}

bool host_in_use(uint32_t address) {
    std::lock_guard g(hosts_mutex);
    for (auto &h : hosts())
        if (h->address == address && h->refs > 0) return true;
    return false;
}

}  // namespace lan

// Making the callback service and enabling callbacks on the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "callback.h"
#include "callback_thread.h"
#include "global.h"
#include "ierrno.h"
#include "lan_lines.h"
#include "winhost/threads.h"

namespace lan {
namespace {

// Made once, under the global mutex; never destroyed.
struct Service {
    bool made = false;
    CallbackAddr addr;
};
Service service;

// The local address of the connection of the session's core channel
// (network byte order); false when it has none.  Mend: in place of the
// computer's name looked up again (which gives 127.0.1.1 on Debian, an
// address the server may not reach), the address the server already
// reaches us at.
bool local_address(Session &s, uint32_t &address) {
    int fd = -1;
    if (!s.host_record || !s.host_record->core ||
        !clnt_control(s.host_record->core, CLGET_FD, reinterpret_cast<char *>(&fd)))
        return false;
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    address = a.sin_addr.s_addr;
    return true;
}

// A listening socket on address (network byte order), any free port;
// -1 when none can be had.
int listen_on(uint32_t address, uint16_t &port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Under the global mutex.  0, or I_ERR_OS / I_ERR_SYMNAME with the line;
// a failure before the record is made leaves it unmade.
int make_service(Session &s) {
    const Protocol &p = protocol();
    uint32_t address = 0;
    if (!local_address(s, address)) {
        lan_line(I_ERR_OS, "cannot find this computer's address on the server's connection, getsockname() failed");
        return I_ERR_OS;
    }
    uint16_t port = 0;
    int fd = listen_on(address, port);
    SVCXPRT *xprt = fd >= 0 ? svctcp_create(fd, 0, 0) : nullptr;
    if (!xprt) {
        if (fd >= 0) ::close(fd);
        lan_line(I_ERR_OS, "cannot create callback, svctcp_create() failed");
        return I_ERR_OS;
    }
    // Protocol 0: the service is announced to no port mapper.
    if (!svc_register(xprt, p.callback_program, p.callback_version, p.callback_dispatch, 0)) {
        svc_destroy(xprt);
        lan_line(I_ERR_OS, "cannot register callback, svc_register() failed");
        return I_ERR_OS;
    }
    service.addr = {ntohl(address), port, static_cast<uint32_t>(p.callback_program),
                    static_cast<uint32_t>(p.callback_version), 0, 0};
    service.made = true;
    if (!start_callback_thread(fd)) {
        lan_line(static_cast<int>(GetLastError()), "unable to start callback thread");
        lan_line(I_ERR_OS, "cannot start asyncio");
        return I_ERR_OS;
    }
    return 0;
}

int enable_callback(Session &s, bool on, bool srq) {
    GlobalHold hold;
    if (hold.error()) return hold.error();
    if (!service.made) {
        if (!on) return hold.release();
        if (int err = make_service(s)) {
            lan_line(err, srq ? "unable to setup callback dispatcher" : "unable to set up callback dispatcher");
            return err;
        }
    }
    CallbackAddr a = service.addr;
    a.procedure = static_cast<uint32_t>(srq ? protocol().srq_procedure : protocol().intr_procedure);
    int r = protocol().set_callback(s, on ? 1 : 0, a, s.handle);
    int g = hold.release();
    return r ? r : g;
}

}  // namespace

int enable_srq_callback(Session &s, bool on) { return enable_callback(s, on, true); }
int enable_intr_callback(Session &s, bool on) { return enable_callback(s, on, false); }

CallbackAddr callback_address() {
    GlobalHold hold;
    return service.made ? service.addr : CallbackAddr{};
}

}  // namespace lan

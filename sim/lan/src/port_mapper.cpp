/*
 * Publishes RPC programs in the local port mapper and takes them back. claim_program looks up the
 * port now registered and, when it is a different one, tries a connection to tell a live server
 * from a leftover entry; only a live one blocks the claim. withdraw_program removes an entry only
 * while it still names the caller's port.
 */
#include "kdsim/port_mapper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kdsim {
namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Whether a server accepts connections on 127.0.0.1:port (a connect on
// the loopback is answered at once: accepted or refused).
bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

uint16_t registered_port(uint32_t program, uint32_t version) {
    sockaddr_in a = loopback(0);
    // pmap_getport gives 0 when it finds no registration or cannot reach the port mapper;
    // claim_program then goes straight on to pmap_set.
    return pmap_getport(&a, program, version, IPPROTO_TCP);
}

bool claim_program(uint32_t program, uint32_t version, uint16_t port, const char *what, std::string &why) {
    const uint16_t held = registered_port(program, version);
    if (held != 0 && held != port && accepts(held)) {
        why = std::string("the port mapper gives ") + what + " (" + std::to_string(program) +
              ") to a running server on 127.0.0.1:" + std::to_string(held) +
              ", another bench on this machine: stop that bench first (kdbench stop in its root)";
        return false;
    }
    // pmap_set refuses a program that is already mapped to another port, so the old entry goes
    // first.
    if (held != 0) pmap_unset(program, version);
    if (!pmap_set(program, version, IPPROTO_TCP, port)) {
        why = std::string("the port mapper refused the registration of ") + what;
        return false;
    }
    return true;
}

void withdraw_program(uint32_t program, uint32_t version, uint16_t port) {
    if (registered_port(program, version) == port) pmap_unset(program, version);
}

}  // namespace kdsim

/*
 * Builds one ONC RPC call record by hand, opens a TCP connection to the client, writes the record
 * and closes without reading a reply.
 */
#include "callback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "rpc_wire.h"

namespace kdsim::lanwire {

bool send_callback(const CallbackTarget &t, const std::string &handle, bool interrupt, int32_t reason,
                   int32_t value, uint32_t source) {
    std::vector<uint8_t> call;
    static std::atomic<uint32_t> xid{0x5A000000};
    // The counter is atomic because callbacks may leave from several threads at once; the first id
    // used is 0x5A000001.
    put_u32(call, ++xid);
    put_u32(call, 0);  // CALL
    put_u32(call, 2);  // RPC version
    put_u32(call, t.program);
    put_u32(call, t.version);
    put_u32(call, t.procedure);
    for (int i = 0; i < 4; ++i) put_u32(call, 0);  // AUTH_NONE credentials and verifier
    put_u32(call, static_cast<uint32_t>(handle.size()));
    call.insert(call.end(), handle.begin(), handle.end());
    // XDR pads opaque bytes to a multiple of four: a 5-byte handle gets 3 zeros, an 8-byte one
    // none.
    call.resize(call.size() + (4 - handle.size() % 4) % 4, 0);
    if (interrupt) {
        put_u32(call, static_cast<uint32_t>(reason));
        put_u32(call, static_cast<uint32_t>(value));
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (source) {
        a.sin_addr.s_addr = htonl(source);
        // The port is still 0 here, so only the source address is fixed; the structure is then
        // refilled with the target.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            return false;
        }
    }
    a.sin_port = htons(t.port);
    a.sin_addr.s_addr = htonl(t.address);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (ok) {
        Piece p = {call.data(), call.size()};
        ok = write_record(fd, &p, 1);
    }
    ::close(fd);
    return ok;
}

}  // namespace kdsim::lanwire

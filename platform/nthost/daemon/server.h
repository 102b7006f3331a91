// The kernel host's socket: an abstract UNIX socket named from the root
// (kdh_kernel_host_address), one connection per device handle, the
// messages of winhost/device_wire.h.  Each connection's requests run on
// host threads of its own, standing in for the caller's threads, so
// several may be in flight per handle.
#pragma once

#include <memory>
#include <string>

namespace kdkernelhost {

// Serves one connection that passed the peer check to its end, on the
// calling thread: the first message opens a device (or loads or unloads a
// driver), the others are its requests, each answered on sock as
// device_wire.h says.  Closes sock.  The server runs the same for every
// connection it admits, with the handle given to the peer's process
// (kh_set_process, from the socket's credentials); here the handle stays
// the host's own.  The fuzz harness feeds it a byte stream.
void serve_connection(int sock);

class Server {
public:
    Server();
    ~Server();
    // Binds the socket.  "" or why not (another host holds the name).
    std::string bind();
    // Listens; then ends the connections as soon as keep_going answers
    // false (asked at least every 100 ms of the host clock).
    void serve(bool (*keep_going)(void *), void *context);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kdkernelhost

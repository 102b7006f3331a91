// The frame of the simulated ONC RPC servers: a core program and an async
// program, each listening on a TCP socket of its own on 127.0.0.1, one
// thread accepting on each and one thread per connection that reads call
// records and hands each call to the server's dispatch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc_wire.h"

namespace kdsim::lanwire {

class RpcServer {
public:
    RpcServer() = default;
    // shut_down must have run: the threads call the server's dispatch.
    virtual ~RpcServer() = default;
    RpcServer(const RpcServer &) = delete;
    RpcServer &operator=(const RpcServer &) = delete;

    // Listens for the core program on 127.0.0.1:port (0: a free port) and
    // for the async program on a free port, and starts accepting; false
    // with the reason in *err (when given), nothing left open.  Once,
    // before any other call.
    bool listen(uint16_t port, std::string *err);
    // Sets stopping and wakes every waiter on cv, shuts the listeners and
    // every connection, joins every thread and closes the sockets.  Once;
    // a later call returns at once.  Never from a server thread.
    void shut_down();

    // Answers one call that came on connection fd (async: to the async
    // program); false ends the connection.  On the connection's thread,
    // without m.
    virtual bool dispatch(int fd, const std::vector<uint8_t> &rec, const CallHeader &h, bool async) = 0;
    // Connection fd has taken its last call (its socket is still open).
    // On the connection's thread, without m.
    virtual void ended(int /*fd*/) {}

    std::mutex m;
    std::condition_variable cv;
    bool stopping = false;  // guarded by m
    uint16_t core_port = 0, async_port = 0;
    std::atomic<uint32_t> core_accepted{0};  // core program connections so far

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop(int listen_fd, bool async);
    void serve(Connection *c, bool async);

    int core_fd_ = -1, async_fd_ = -1;
    std::thread core_accept_, async_accept_;
    std::list<Connection> connections_;  // guarded by m
};

}  // namespace kdsim::lanwire

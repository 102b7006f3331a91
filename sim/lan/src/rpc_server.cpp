/*
 * Runs the threads of the two listeners and of their connections. listen starts an accept loop per
 * listener, an accept loop starts serve for a connection, and serve reads records and dispatches
 * calls until one of these steps fails. Finished connections are joined and closed by a later
 * accept or by shut_down, and m guards the list they share.
 */
#include "rpc_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kdsim::lanwire {

bool RpcServer::listen(uint16_t port, std::string *err) {
    std::string why;
    core_fd_ = listen_loopback(port, core_port, why);
    if (core_fd_ >= 0) async_fd_ = listen_loopback(0, async_port, why);
    if (core_fd_ < 0 || async_fd_ < 0) {
        if (core_fd_ >= 0) ::close(core_fd_);
        core_fd_ = async_fd_ = -1;
        if (err) *err = why;
        return false;
    }
    core_accept_ = std::thread([this] { accept_loop(core_fd_, false); });
    async_accept_ = std::thread([this] { accept_loop(async_fd_, true); });
    return true;
}

void RpcServer::accept_loop(int listen_fd, bool async) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard g(m);
        if (stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
            // done is set after ended has returned, and ended is the last step that may take m, so
            // this join under m cannot deadlock.
            if (it->done) {
                it->thread.join();
                ::close(it->fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        if (!async) ++core_accepted;
        Connection &c = connections_.emplace_back();
        c.fd = fd;
        // A list element keeps its address while others come and go, so serve can hold a pointer
        // to c.
        c.thread = std::thread([this, pc = &c, async] { serve(pc, async); });
    }
}

void RpcServer::serve(Connection *c, bool async) {
    std::vector<uint8_t> rec;
    while (read_record(c->fd, rec)) {
        CallHeader h;
        if (!parse_call(rec, h) || !dispatch(c->fd, rec, h, async)) break;
    }
    // The socket is closed only after the join, so its number cannot pass to a new connection
    // while ended still uses it as a key.
    ended(c->fd);
    ::shutdown(c->fd, SHUT_RDWR);
    c->done = true;
}

void RpcServer::shut_down() {
    std::list<Connection> ended_connections;
    {
        std::lock_guard g(m);
        if (stopping) return;
        stopping = true;
        if (core_fd_ >= 0) ::shutdown(core_fd_, SHUT_RDWR);
        if (async_fd_ >= 0) ::shutdown(async_fd_, SHUT_RDWR);
        for (Connection &c : connections_) ::shutdown(c.fd, SHUT_RDWR);
        cv.notify_all();
    }
    if (core_accept_.joinable()) core_accept_.join();
    if (async_accept_.joinable()) async_accept_.join();
    {
        std::lock_guard g(m);
        // Moved out under m but joined without it, since ended may take m. The accept loops are
        // over by now, so no connection can be added.
        ended_connections.splice(ended_connections.end(), connections_);
    }
    for (Connection &c : ended_connections) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
    }
    if (core_fd_ >= 0) ::close(core_fd_);
    if (async_fd_ >= 0) ::close(async_fd_);
    core_fd_ = async_fd_ = -1;
}

}  // namespace kdsim::lanwire

// The baseline of the LAN benchmarks: the 1 MiB block of TRAC:DATA? made
// by the 488.2 engine in a server thread and sent over one plain TCP
// loopback connection read with recv.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kdsim/instrument488.h"

namespace lanbench {

// 1u << 20 is 1048576, seven digits, which the 9 in kReply relies on: "#71048576" is 9 bytes, and
// with the points and line feed the reply is 1048586. A count with another number of digits needs
// that 9 changed.
constexpr uint32_t kPoints = 1u << 20;
const std::string kSetup = "TRAC:POIN " + std::to_string(kPoints) + "\n";
// Being an array, its sizeof includes the closing zero, so senders pass sizeof kQuery - 1.
constexpr const char kQuery[] = "TRAC:DATA?\n";
// "#7" + 7 digits + the points + the line feed.
constexpr size_t kReply = 9 + kPoints + 1;

inline void tcp_loopback_1mb(benchmark::State &state) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0, so the system picks a free one; getsockname then writes it into a,
    // which connect uses below.
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    std::thread server([lfd] {
        int fd = accept(lfd, nullptr, nullptr);
        kdsim::Instrument488 engine;
        // The setup goes straight into the engine, so only queries cross the socket.
        engine.feed(reinterpret_cast<const uint8_t *>(kSetup.data()), kSetup.size());
        char req[64];
        for (;;) {
            ssize_t r = recv(fd, req, sizeof req, 0);
            if (r <= 0) break;
            std::string reply = engine.feed(reinterpret_cast<const uint8_t *>(req), static_cast<size_t>(r));
            // send may take fewer bytes than offered, so off advances by what it took.
            for (size_t off = 0; off < reply.size();) {
                ssize_t w = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
                if (w <= 0) break;
                off += static_cast<size_t>(w);
            }
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    std::vector<char> buf(kReply + 64);
    for (auto _ : state) {
        send(fd, kQuery, sizeof kQuery - 1, MSG_NOSIGNAL);
        size_t got = 0;
        // TCP marks no message end, so the reply is complete by byte count alone.
        while (got < kReply) {
            ssize_t r = recv(fd, buf.data() + got, buf.size() - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (got != kReply) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReply);
    // Closing first ends the server's recv with 0 and so its loop; a join before this would wait
    // forever.
    close(fd);
    server.join();
    close(lfd);
}

}  // namespace lanbench

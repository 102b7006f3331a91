// A 1 MiB read through TOVL and the gateway driver from the simulated
// gateway (BM_LanlinkRead1MB), beside the same bytes made by the same
// 488.2 engine and sent over plain TCP loopback (BM_TcpLoopback1MB).  Each
// iteration sends the query and reads the whole block.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "kdsim/lan_gateway.h"
#include "store_fixture.h"
#include "tovl.h"

namespace {

constexpr uint32_t kPoints = 1u << 20;
const std::string kSetup = "TRAC:POIN " + std::to_string(kPoints) + "\n";
constexpr const char kQuery[] = "TRAC:DATA?\n";
// "#7" + 7 digits + the points + the line feed.
constexpr size_t kReply = 9 + kPoints + 1;

void BM_LanlinkRead1MB(benchmark::State &state) {
    auto gw = kdsim::LanGateway::start();
    if (!gw) {
        state.SkipWithError("no gateway");
        return;
    }
    gw->add_gpib("kdib7", 7, 5, "");
    setenv("KDIO_LIBPATH", LANLINK_LIBDIR, 1);
    storetest::put("", {});
    storetest::put("PARAMS", {{"lanlink", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors,core_port"}});
    storetest::put("INTF0", {{"LU", "30"}, {"Name", "lan"}, {"Interface", "lanlink"}, {"core_port", std::to_string(gw->port())}});
    INST id = iopen("lan[127.0.0.1]:kdib7,5");
    if (!id) {
        state.SkipWithError("iopen failed");
        return;
    }
    itimeout(id, 10000);
    uint32_t n = 0;
    isend(id, kSetup.data(), static_cast<uint32_t>(kSetup.size()), 1, &n);
    std::vector<char> buf(kReply + 64);
    for (auto _ : state) {
        isend(id, kQuery, sizeof kQuery - 1, 1, &n);
        size_t got = 0;
        int reason = 0;
        while (!(reason & I_TERM_END)) {
            if (irecv(id, buf.data() + got, static_cast<uint32_t>(buf.size() - got), &reason, &n)) break;
            got += n;
        }
        if (got != kReply) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReply);
    iclose(id);
    _tovlcleanup();
}

void BM_TcpLoopback1MB(benchmark::State &state) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    std::thread server([lfd] {
        int fd = accept(lfd, nullptr, nullptr);
        kdsim::Instrument488 engine;
        engine.feed(reinterpret_cast<const uint8_t *>(kSetup.data()), kSetup.size());
        char req[64];
        for (;;) {
            ssize_t r = recv(fd, req, sizeof req, 0);
            if (r <= 0) break;
            std::string reply = engine.feed(reinterpret_cast<const uint8_t *>(req), static_cast<size_t>(r));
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
        while (got < kReply) {
            ssize_t r = recv(fd, buf.data() + got, buf.size() - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (got != kReply) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReply);
    close(fd);
    server.join();
    close(lfd);
}

BENCHMARK(BM_LanlinkRead1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TcpLoopback1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    kdio::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.PrintRatios({{"BM_LanlinkRead1MB", "BM_TcpLoopback1MB"}});
}

// A 1 MiB read through TOVL and the TCP/IP instrument driver from the
// simulated VXI-11 server (BM_Vxi11Read1MB), beside the same bytes made by
// the same 488.2 engine and sent over plain TCP loopback
// (BM_TcpLoopback1MB); and whole reads of answers around the server's
// reply chunk L = 1024 (BM_Vxi11ReadSweep/<n>, n = L-3 ... L+3), which
// fail the run when a read loses END.
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kdsim/vxi11_server.h"
#include "store_fixture.h"
#include "tcp_loopback.h"
#include "tovl.h"

namespace {

using lanbench::kQuery;
using lanbench::kReply;
using lanbench::kSetup;

constexpr uint32_t kChunk = 1024;

// The server and a TOVL session on inst0 through lan1; null when either
// cannot be had.
struct Bench {
    std::unique_ptr<kdsim::Vxi11Server> vx;
    INST id = 0;

    explicit Bench(uint32_t chunk) {
        vx = kdsim::Vxi11Server::start();
        if (!vx) return;
        vx->add_instrument("inst0", "");
        vx->set_reply_chunk(chunk);
        vx->set_max_recv_size(chunk);
        setenv("KDIO_LIBPATH", NETINST_LIBDIR, 1);
        storetest::put("", {});
        storetest::put("PARAMS",
                       {{"netinst", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors,core_port"}});
        storetest::put("INTF0",
                       {{"LU", "31"}, {"Name", "lan1"}, {"Interface", "netinst"}, {"core_port", std::to_string(vx->port())}});
        id = iopen("lan1[127.0.0.1]:inst0");
        if (id) itimeout(id, 10000);
    }
    ~Bench() {
        if (id) iclose(id);
        _tovlcleanup();
    }
};

void BM_Vxi11Read1MB(benchmark::State &state) {
    // One reply carries the whole block, as a server with a large chunk
    // would send it.
    Bench b(2u << 20);
    if (!b.id) {
        state.SkipWithError("no server or iopen failed");
        return;
    }
    uint32_t n = 0;
    isend(b.id, kSetup.data(), static_cast<uint32_t>(kSetup.size()), 1, &n);
    std::vector<char> buf(kReply + 64);
    for (auto _ : state) {
        isend(b.id, kQuery, sizeof kQuery - 1, 1, &n);
        size_t got = 0;
        int reason = 0;
        while (!(reason & I_TERM_END)) {
            if (irecv(b.id, buf.data() + got, static_cast<uint32_t>(buf.size() - got), &reason, &n)) break;
            got += n;
        }
        if (got != kReply) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReply);
}

void BM_TcpLoopback1MB(benchmark::State &state) { lanbench::tcp_loopback_1mb(state); }

void BM_Vxi11ReadSweep(benchmark::State &state) {
    Bench b(kChunk);
    if (!b.id) {
        state.SkipWithError("no server or iopen failed");
        return;
    }
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const std::string query = "TEST:DATA? " + std::to_string(size) + "\n";
    std::vector<char> buf(size);
    for (auto _ : state) {
        uint32_t n = 0;
        int reason = 0;
        isend(b.id, query.data(), static_cast<uint32_t>(query.size()), 1, &n);
        if (irecv(b.id, buf.data(), size, &reason, &n) || n != size || !(reason & I_TERM_END)) {
            state.SkipWithError("the read lost END or bytes");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

BENCHMARK(BM_Vxi11Read1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TcpLoopback1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Vxi11ReadSweep)->DenseRange(kChunk - 3, kChunk + 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    kdio::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.PrintRatios({{"BM_Vxi11Read1MB", "BM_TcpLoopback1MB"}});
}

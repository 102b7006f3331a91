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
#include "tcp_loopback.h"
#include "tovl.h"

namespace {

using lanbench::kQuery;
using lanbench::kReply;
using lanbench::kSetup;

// The gateway, the store and the session are set up before the timing loop, so an iteration covers
// just the query and its reply.
void BM_LanlinkRead1MB(benchmark::State &state) {
    auto gw = kdsim::LanGateway::start();
    if (!gw) {
        state.SkipWithError("no gateway");
        return;
    }
    // The interface name and the bus address 5 given here are the ones the iopen text below asks
    // for.
    gw->add_gpib("kdib7", 7, 5, "");
    setenv("KDIO_LIBPATH", LANLINK_LIBDIR, 1);
    storetest::put("", {});
    storetest::put("PARAMS", {{"lanlink", "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors,core_port"}});
    // The gateway's port is known only once it runs, so it goes into the store as core_port, ahead
    // of the iopen.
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
        // One irecv may return part of the block, so each call appends at got until the reason
        // carries I_TERM_END. An error leaves the loop early, and the length check below then
        // reports it.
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

void BM_TcpLoopback1MB(benchmark::State &state) { lanbench::tcp_loopback_1mb(state); }

// Real time is measured because CPU time of the benchmark thread would leave out its waits for the
// peer thread.
BENCHMARK(BM_LanlinkRead1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TcpLoopback1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    kdio::bench::RatioReporter reporter;
    // The reporter has to see the runs first, since the ratio is printed from what it gathered.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.PrintRatios({{"BM_LanlinkRead1MB", "BM_TcpLoopback1MB"}});
}

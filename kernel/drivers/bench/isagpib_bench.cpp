// The ISA GPIB card through TOVL: a 1 MB TRAC:DATA? block from the bench's
// instrument at 5, and the round trip of *OPC?, through the kernel host
// daemon beside the same calls to the kernel host in this process
// (KDIO_KERNEL_HOST=inproc): the cost of the host boundary as a ratio.
// The block by the card's buffer engine (the default method) beside the
// same block polled (ihint 2), each through the daemon and in process.
// Beside them, the same block through VISA (viRead on GPIB0::5::INSTR,
// the daemon's) against the TOVL read of it: what VISA adds.  The root
// (kdio_testsupport's fresh one) is laid out by kdinstall.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "tovl.h"
#include "visa.h"
#include "kernel_support.h"
#include "winhost/process.h"

namespace {

constexpr uint32_t kPoints = 1u << 20;

INST open_instrument(bool inproc) {
    if (inproc) ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    INST id = iopen("kdib7,5");
    ::unsetenv("KDIO_KERNEL_HOST");
    if (id) itimeout(id, 20000);
    return id;
}

void trace_loop(benchmark::State &state, bool inproc, bool polled = false) {
    INST id = open_instrument(inproc);
    if (!id || iprintf(id, "TRAC:POIN %u\n", kPoints) != 0 || (polled && ihint(id, 2) != 0)) {
        state.SkipWithError("cannot reach kdib7,5");
        return;
    }
    std::vector<char> buf(kPoints + 64);
    for (auto _ : state) {
        uint32_t sent = 0, total = 0;
        int reason = 0;
        if (isend(id, "TRAC:DATA?\n", 11, 1, &sent) != 0) {
            state.SkipWithError("isend failed");
            break;
        }
        while (!(reason & I_TERM_END) && total < buf.size()) {
            uint32_t n = 0;
            if (irecv(id, buf.data() + total, uint32_t(buf.size()) - total, &reason, &n) != 0) break;
            total += n;
        }
        if (total != kPoints + 10) {  // "#71048576", the points and the line end
            state.SkipWithError("short block");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    iclose(id);
}

void visa_trace_loop(benchmark::State &state) {
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS ||
        viOpen(rm, const_cast<ViRsrc>("GPIB0::5::INSTR"), VI_NULL, VI_NULL, &vi) != VI_SUCCESS ||
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000) != VI_SUCCESS ||
        viPrintf(vi, const_cast<ViString>("TRAC:POIN %u\n"), kPoints) != VI_SUCCESS) {
        state.SkipWithError("cannot reach GPIB0::5::INSTR");
        if (rm) viClose(rm);
        return;
    }
    std::vector<ViByte> buf(kPoints + 64);
    for (auto _ : state) {
        ViUInt32 n = 0, total = 0;
        if (viWrite(vi, reinterpret_cast<ViConstBuf>("TRAC:DATA?\n"), 11, &n) != VI_SUCCESS) {
            state.SkipWithError("viWrite failed");
            break;
        }
        ViStatus st = VI_SUCCESS_MAX_CNT;
        while (st == VI_SUCCESS_MAX_CNT && total < buf.size()) {
            st = viRead(vi, buf.data() + total, ViUInt32(buf.size()) - total, &n);
            total += n;
        }
        if (st != VI_SUCCESS || total != kPoints + 10) {
            state.SkipWithError("short block");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    viClose(rm);
}

void opc_loop(benchmark::State &state, bool inproc) {
    INST id = open_instrument(inproc);
    if (!id) {
        state.SkipWithError("cannot reach kdib7,5");
        return;
    }
    char reply[16];
    for (auto _ : state) {
        uint32_t sent = 0, n = 0;
        int reason = 0;
        if (isend(id, "*OPC?\n", 6, 1, &sent) != 0 || irecv(id, reply, sizeof reply, &reason, &n) != 0 ||
            n != 2) {
            state.SkipWithError("*OPC? failed");
            break;
        }
    }
    iclose(id);
}

void BM_Trace1MDaemon(benchmark::State &state) { trace_loop(state, false); }
void BM_Trace1MInProcess(benchmark::State &state) { trace_loop(state, true); }
void BM_Trace1MPolledDaemon(benchmark::State &state) { trace_loop(state, false, true); }
void BM_Trace1MPolledInProcess(benchmark::State &state) { trace_loop(state, true, true); }
void BM_ViRead1MDaemon(benchmark::State &state) { visa_trace_loop(state); }
void BM_OpcDaemon(benchmark::State &state) { opc_loop(state, false); }
void BM_OpcInProcess(benchmark::State &state) { opc_loop(state, true); }

BENCHMARK(BM_Trace1MDaemon)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace1MInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace1MPolledDaemon)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace1MPolledInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViRead1MDaemon)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpcDaemon)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpcInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

bool install() { return kdio::test::run_kdinstall(KDIO_BIN_DIR) == 0; }

}  // namespace

int main(int argc, char **argv) {
    if (!install()) {
        std::fprintf(stderr, "isagpib_bench: kdinstall failed\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(argc, argv,
                                        {{"BM_Trace1MDaemon", "BM_Trace1MInProcess"},
                                         {"BM_Trace1MDaemon", "BM_Trace1MPolledDaemon"},
                                         {"BM_Trace1MInProcess", "BM_Trace1MPolledInProcess"},
                                         {"BM_ViRead1MDaemon", "BM_Trace1MDaemon"},
                                         {"BM_OpcDaemon", "BM_OpcInProcess"}});
    _tovlcleanup();
    return rc;
}

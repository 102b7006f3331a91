// KDGPVX_moveIn of 64 KB of the bench's A24 memory by upload blocks,
// beside the same move by one PEEK per item (the module refusing blocks),
// both through VISA, the kernel host in this process, the ISA GPIB card
// and the simulated command module; and viMoveIn16 of the same block on
// GPIB-VXI0::MEMACC beside the library's own block move.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_ratio.h"
#include "module_fixture.h"

namespace {

constexpr ViUInt32 kWords = 32768;  // 64 KB

// A module session with block transfers on or off.
ViSession open(bool blocks) {
    static const bool installed = gpvxtest::install("1");  // the real clock
    if (!installed) return VI_NULL;
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    ViSession s = VI_NULL;
    if (KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &s) != VI_SUCCESS) return VI_NULL;
    kdsim::CommandModuleFaults f;
    f.refuse_blocks = !blocks;
    gpvxtest::benchModule()->set_faults(f);
    KDGPVX_close(s);
    return KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &s) == VI_SUCCESS ? s : VI_NULL;
}

void move(benchmark::State &state, bool blocks) {
    const ViSession s = open(blocks);
    if (!s) return state.SkipWithError("no module session");
    std::vector<ViUInt16> buffer(kWords);
    for (auto _ : state) {
        if (KDGPVX_moveIn(s, VI_A24_SPACE, 16, kWords, VI_TRUE, 0x200000, buffer.data()) != VI_SUCCESS)
            return state.SkipWithError("moveIn failed");
        gpvxtest::benchModule()->clear_commands();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 2);
    KDGPVX_close(s);
}

void BM_MoveInBlocks(benchmark::State &state) { move(state, true); }
void BM_MoveInPeekPerItem(benchmark::State &state) { move(state, false); }

// The MEMACC resource binds this library by the list file and calls its
// moveIn with the same block.
void BM_ViMoveIn16_64K(benchmark::State &state) {
    const ViSession s = open(true);
    if (!s) return state.SkipWithError("no module session");
    KDGPVX_close(s);
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, "GPIB-VXI0::MEMACC", VI_NULL, VI_NULL, &vi) != VI_SUCCESS)
        return state.SkipWithError("no GPIB-VXI0::MEMACC session");
    std::vector<ViUInt16> buffer(kWords);
    for (auto _ : state) {
        if (viMoveIn16(vi, VI_A24_SPACE, 0x200000, kWords, buffer.data()) != VI_SUCCESS)
            return state.SkipWithError("viMoveIn16 failed");
        gpvxtest::benchModule()->clear_commands();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWords * 2);
    viClose(rm);
}

BENCHMARK(BM_MoveInBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ViMoveIn16_64K)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MoveInPeekPerItem)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"BM_MoveInBlocks", "BM_MoveInPeekPerItem"}, {"BM_ViMoveIn16_64K", "BM_MoveInBlocks"}});
}

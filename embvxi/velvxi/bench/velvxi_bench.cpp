// "*IDN?" round trips through TOVL and libvelvxi32.so against the same
// bytes sent and read with QbxCmdSendWSBuffer and QbxCmdReceiveWSBuffer
// of the bus library the driver loaded (same kernel host, same module);
// a 64 KB block move against the bus library's copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "layout.h"
#include "tovl.h"
#include "velvxi.h"
#include "vxibus.h"
#include "winhost/winhost.h"

namespace {

// set_up fills these handles before any benchmark runs and main releases them, so the loops time
// only the transfers and not the opening.
INST g_id = 0;
HMODULE g_bus = nullptr;
QBX_SESSION g_session = nullptr;
const char kQuery[] = "*IDN?\n";
// The whole reply is 23 bytes with its newline. The loops compare it with exactly the n bytes
// received, so a short or long read fails as surely as a wrong byte.
const std::string kReply = "KDIO,SIM-VXI-MSG,0,1.0\n";

// set_up fills these from the already loaded bus library, so both sides of a ratio run the same
// module's code.
QBX_STATUS (*send_ws)(QBX_SESSION, uint16_t, const void *, uint32_t, uint8_t, uint32_t, uint32_t *);
QBX_STATUS (*receive_ws)(QBX_SESSION, uint16_t, void *, uint32_t, int16_t, uint32_t, uint32_t *, uint32_t *);

void BM_IdnThroughTovl(benchmark::State &state) {
    char buf[128];
    for (auto _ : state) {
        uint32_t n = 0;
        int reason = 0;
        // The 6 counts the newline but not the string's closing null. irecv stops at the newline
        // because set_up made it the termination character, and a failed send skips the read.
        if (isend(g_id, kQuery, 6, 1, &n) || irecv(g_id, buf, sizeof buf, &reason, &n) ||
            kReply.compare(0, kReply.size(), buf, n) != 0) {
            state.SkipWithError("the query failed");
            break;
        }
    }
}

void BM_IdnThroughBusLibrary(benchmark::State &state) {
    char buf[128];
    for (auto _ : state) {
        uint32_t n = 0, why = 0;
        // Address 24, the time-out of 5000 and the newline as end character repeat what set_up
        // gives the TOVL session, so the two loops differ only in the path taken.
        if (send_ws(g_session, 24, kQuery, 6, 1, 5000, &n) != QBX_SUCCESS ||
            receive_ws(g_session, 24, buf, sizeof buf, '\n', 5000, &why, &n) != QBX_SUCCESS ||
            kReply.compare(0, kReply.size(), buf, n) != 0) {
            state.SkipWithError("the query failed");
            break;
        }
    }
}

// 64 KB of LA 32's A24 memory into process memory: a block move (code
// 17, 16-bit units) through TOVL's icmd against QbxCopyData of the same
// bytes on a bus session of its own.
INST g_reg = 0;
char *g_memory = nullptr;
void *g_bus_memory = nullptr;
std::vector<char> g_buffer(0x10000);
QBX_STATUS (*copy_data)(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);

void BM_BlockMoveThroughTovl(benchmark::State &state) {
    for (auto _ : state) {
        // 0x8000 units of 2 bytes make 0x10000 bytes; opcode 1 selects the 16-bit plain copy in
        // the driver's block_move.
        velvxi_move m{reinterpret_cast<uintptr_t>(g_memory), reinterpret_cast<uintptr_t>(g_buffer.data()), 0x8000, 1};
        if (icmd(g_reg, 17, sizeof m, sizeof(void *), &m) != 0) {
            state.SkipWithError("the move failed");
            break;
        }
    }
    // Each round moves 65,536 bytes, so the total lets the report show a throughput beside the
    // time.
    state.SetBytesProcessed(state.iterations() * 0x10000);
}

void BM_BlockMoveThroughBusLibrary(benchmark::State &state) {
    for (auto _ : state) {
        uint32_t moved = 0;
        // 0x84 is the width code block_move passes for opcode 1, so this is the same library call
        // without TOVL and the driver above it.
        if (copy_data(g_session, g_bus_memory, g_buffer.data(), 0x10000, 0x84, &moved) != QBX_SUCCESS) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 0x10000);
}

// Wall-clock time includes the wait for a reply, which the CPU time of the calling thread would
// leave out.
BENCHMARK(BM_IdnThroughTovl)->UseRealTime();
BENCHMARK(BM_IdnThroughBusLibrary)->UseRealTime();
BENCHMARK(BM_BlockMoveThroughTovl)->UseRealTime();
BENCHMARK(BM_BlockMoveThroughBusLibrary)->UseRealTime();

// A fresh root (kdio_testsupport's) laid out as the default installation.
bool set_up() {
    // The steps run in the order listed, folders before the files in them. A step reports failure
    // by a non-empty result, which ends the set-up.
    for (auto step : {kdinstall::make_folders, kdinstall::write_default_store, kdinstall::write_default_bench,
                      kdinstall::write_services})
        if (!step().empty()) return false;
    if (!kdinstall::link_installed(KDIO_BUILD_DIR).empty()) return false;
    // This open comes before LoadLibraryA because it brings in the driver and with it the bus
    // library, whose handle is then picked up below.
    g_id = iopen("vxi1,24");
    if (!g_id || itimeout(g_id, 5000) || itermchr(g_id, '\n')) return false;
    g_bus = LoadLibraryA("vxibus32.dll");  // the driver's own, already attached
    if (!g_bus) return false;
    auto open = reinterpret_cast<QBX_STATUS (*)(QBX_SESSION *)>(GetProcAddress(g_bus, "QbxOpenSession"));
    send_ws = reinterpret_cast<decltype(send_ws)>(GetProcAddress(g_bus, "QbxCmdSendWSBuffer"));
    receive_ws = reinterpret_cast<decltype(receive_ws)>(GetProcAddress(g_bus, "QbxCmdReceiveWSBuffer"));
    copy_data = reinterpret_cast<decltype(copy_data)>(GetProcAddress(g_bus, "QbxCopyData"));
    auto map = reinterpret_cast<QBX_STATUS (*)(QBX_SESSION, uint16_t, uint16_t, uint32_t, uint32_t, void **)>(
        GetProcAddress(g_bus, "QbxMapBusMemory"));
    // The pointers are tested before the first of them is called; open stands last in the
    // condition for that reason.
    if (!open || !send_ws || !receive_ws || !copy_data || !map || open(&g_session) != QBX_SUCCESS) return false;
    // The bus session names the 64 KB window by its bus address, 0x200000; the imap below reaches
    // the same bytes as one page, page 0, of the device.
    if (map(g_session, 2, 2, 0x200000, 0x10000, &g_bus_memory) != QBX_SUCCESS) return false;
    g_reg = iopen("vxi1,32");
    if (!g_reg) return false;
    g_memory = imap(g_reg, 4, 0, 1, nullptr);
    return g_memory != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "velvxi_bench: cannot set up its root\n");
        return 1;
    }
    // The strings must match the function names registered above; each pair is a TOVL path
    // followed by its bus library counterpart.
    int rc = kdio::bench::RunWithRatios(argc, argv,
                                         {{"BM_IdnThroughTovl", "BM_IdnThroughBusLibrary"},
                                          {"BM_BlockMoveThroughTovl", "BM_BlockMoveThroughBusLibrary"}});
    // Release runs in the reverse of set_up's order: the map before its session, the sessions
    // before TOVL's cleanup, and the simulator service last, when nothing here uses it any more.
    iunmap(g_reg, g_memory, 4, 0, 1);
    iclose(g_reg);
    reinterpret_cast<QBX_STATUS (*)(QBX_SESSION)>(GetProcAddress(g_bus, "QbxCloseSession"))(g_session);
    iclose(g_id);
    _tovlcleanup();
    kdh_service_stop("kdvxisim", 10000);
    return rc;
}

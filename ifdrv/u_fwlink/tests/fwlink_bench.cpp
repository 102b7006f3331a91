// One PACKET_WRITE_WORD_SERIAL exchange through sendPacket with the
// simulated unit (mutex, notification, command write, reply) against one
// raw quadlet read of the kit in the same run; a 64 KB answer of the
// message-based module at logical address 24 read through TOVL (fwservice
// running) against as many 128-byte raw kit writes and reads; a block copy
// of 1 MB of a module's A24 memory into host memory (docmd 17 through
// TOVL) against the same bytes as raw kit reads of 4096.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_ratio.h"
#include "fwlink/firewire.h"
#include "fwlink/packet.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "mellowpath/link_service.h"
#include "tovl.h"
#include "winhost/winhost.h"
#include "wnpapi.h"

namespace {

fwlink::Papi *g_papi = nullptr;
fwlink::FwHandle g_handle = fwlink::kNoHandle;
constexpr uint32_t kAnswer = 65536, kChunk = 128;
constexpr uint32_t kBlock = 1u << 20, kPiece = 4096;
INST g_dev = 0, g_intf = 0;
tovl_map g_a24 = 0;

// One raw kit request of length bytes at (0xFFFF, lo): its final status
// (PS_ERROR also when it did not end in time).
uint8_t kitRequest(HANDLE event, uint8_t transaction, uint32_t lo, uint8_t *data, uint32_t length) {
    PAPI_ASYNC_CMD c{};
    c.operation = P_EXEC_ASYNC_CMD;
    c.handle = g_handle;
    c.event = event;
    c.transaction = transaction;
    c.address_high = 0xFFFF;
    c.address_low = lo;
    c.data = data;
    c.length = length;
    ResetEvent(event);
    SendPAPICommand(&c);
    if (c.status == PS_PENDING && WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) return PS_ERROR;
    return c.status;
}

void BM_KitQuadletRead(benchmark::State &state) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t q[4];
    for (auto _ : state) {
        if (kitRequest(event, P_ASYNC_READ, 0xE9000000, q, sizeof q) != PS_SUCCESS) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    CloseHandle(event);
}

void BM_SendPacketWordSerial(benchmark::State &state) {
    for (auto _ : state) {
        fwlink::PacketWordSerialCmd p;
        p.Count = 1;
        p.vxiLa = 24;
        p.responseType = 1;
        p.wsCommand = 0xCAFF;  // Read Interrupters
        if (g_papi->sendPacket(p, 0, g_handle) != 0) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
}


// The byte-serial reads' transport cost without the driver: per 128 bytes
// one raw write and one raw read of 128 bytes to the unit (its bulk area,
// answered with an address error: the bytes still cross the bus).
void BM_KitBlock128(benchmark::State &state) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t block[kChunk] = {};
    for (auto _ : state) {
        for (uint32_t i = 0; i < kAnswer / kChunk; ++i) {
            // Answered either way (the unit's response code aside).
            if (kitRequest(event, P_ASYNC_WRITE, 0xE8800000, block, kChunk) != PS_SUCCESS ||
                kitRequest(event, P_ASYNC_READ, 0xE8800000, block, kChunk) != PS_SUCCESS) {
                state.SkipWithError("the kit request failed");
                break;
            }
        }
    }
    CloseHandle(event);
}

void BM_MsgDevRead64K(benchmark::State &state) {
    static char answer[kAnswer + 16];
    for (auto _ : state) {
        uint32_t got = 0;
        int reason = 0;
        if (isend(g_dev, "TEST:DATA? 65536\n", 17, 1, nullptr) != 0 ||
            irecv(g_dev, answer, sizeof answer, &reason, &got) != 0 || got != kAnswer) {
            state.SkipWithError("the query failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kAnswer);
}

// The large block reads' transport cost without the driver: the same
// bytes as raw 4096-byte reads of the unit's bulk area.
void BM_KitLargeRead1MB(benchmark::State &state) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static uint8_t piece[kPiece];
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBlock / kPiece; ++i) {
            if (kitRequest(event, P_ASYNC_READ, 0xE8800000, piece, kPiece) != PS_SUCCESS) {
                state.SkipWithError("the kit request failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
    CloseHandle(event);
}

// LA 32's 1 MB of A24 memory (pages 32-47) into host memory.
void BM_BlockRead1MB(benchmark::State &state) {
    static uint32_t host[kBlock / 4];
    for (auto _ : state) {
        if (iblockmovex(g_intf, g_a24, 0, 32, 1, 0, reinterpret_cast<uintptr_t>(host), 32, 1, kBlock / 4, 0) != 0) {
            state.SkipWithError("the block copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_KitQuadletRead)->UseRealTime();
BENCHMARK(BM_SendPacketWordSerial)->UseRealTime();
BENCHMARK(BM_KitBlock128)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgDevRead64K)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitLargeRead1MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockRead1MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// fwservice running, logical address 24 granted to the unit (its servant
// entry marked as the resource manager does) and the unit ready.
bool open_device() {
    if (!kdinstall::write_services().empty() || kdh_service_start(LINKSVC_SERVICE_NAME, 30000) != 0) return false;
    char name[128];
    linksvc_unit_block_name("vxi", name, sizeof name);
    HANDLE block = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (!block) return false;
    auto *servants = static_cast<linksvc_servant *>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
    if (!servants) return false;
    servants[24] = {LINKSVC_STATE_CONFIGURED, 2, 1, {}};
    UnmapViewOfFile(servants);
    CloseHandle(block);
    kdsim::VxiClient unit;
    if (unit.set_state(true) != 0) return false;
    g_dev = iopen("vxi,24");
    g_intf = iopen("vxi");
    if (!g_dev || !g_intf || itimeout(g_dev, 10000) != 0 || itimeout(g_intf, 10000) != 0) return false;
    g_a24 = imapx(g_intf, 1, 32, 16);
    return g_a24 != 0;
}

// A fresh root (kdio_testsupport's) with kdvxisim and the default mainframe.
bool set_up() {
    if (!kdinstall::make_folders().empty() || !kdinstall::link_installed(KDIO_BUILD_DIR).empty() ||
        !kdinstall::write_default_store().empty() || !kdinstall::write_vxi_service().empty() ||
        !kdinstall::write_default_link_firmware().empty())
        return false;
    for (const kdsim::VxiBenchSection &s : kdsim::vxi_default_bench())
        for (const auto &[key, value] : s.values)
            WritePrivateProfileStringA(s.name.c_str(), key.c_str(), value.c_str(), kdinstall::kBenchFile);
    WritePrivateProfileStringA("MAINFRAME0.LA32", "Memory", "A24,0x200000,0x100000", kdinstall::kBenchFile);
    g_papi = new fwlink::Papi(0);
    return g_papi->initObject(nullptr) == 0 && g_papi->get1394Handle(0x0000A0B1, 0x00000501, &g_handle) == 0 &&
           open_device();
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "fwlink_bench: cannot set up its root\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(
        argc, argv, {{"BM_SendPacketWordSerial", "BM_KitQuadletRead"}, {"BM_MsgDevRead64K", "BM_KitBlock128"},
                         {"BM_BlockRead1MB", "BM_KitLargeRead1MB"}});
    iunmapx(g_intf, g_a24, 1, 32, 16);
    iclose(g_intf);
    iclose(g_dev);
    g_papi->shutdown();
    delete g_papi;
    kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
    kdh_service_stop("kdvxisim", 10000);
    return rc;
}

// One PACKET_WRITE_WORD_SERIAL exchange through sendPacket with the
// simulated unit (mutex, notification, command write, reply) against one
// raw quadlet read of the kit in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_ratio.h"
#include "fwlink/firewire.h"
#include "fwlink/packet.h"
#include "kdsim/vxi_bench.h"
#include "layout.h"
#include "winhost/winhost.h"
#include "wnpapi.h"

namespace {

fwlink::Papi *g_papi = nullptr;
fwlink::FwHandle g_handle = fwlink::kNoHandle;

void BM_KitQuadletRead(benchmark::State &state) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t q[4];
    for (auto _ : state) {
        PAPI_ASYNC_CMD c{};
        c.operation = P_EXEC_ASYNC_CMD;
        c.handle = g_handle;
        c.event = event;
        c.transaction = P_ASYNC_READ;
        c.address_high = 0xFFFF;
        c.address_low = 0xE9000000;
        c.data = q;
        c.length = 4;
        ResetEvent(event);
        SendPAPICommand(&c);
        if (c.status == PS_PENDING && WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) c.status = PS_ERROR;
        if (c.status != PS_SUCCESS) {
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

BENCHMARK(BM_KitQuadletRead)->UseRealTime();
BENCHMARK(BM_SendPacketWordSerial)->UseRealTime();

// A fresh root (kdio_testsupport's) with kdvxisim and the default mainframe.
bool set_up() {
    if (!kdinstall::make_folders().empty() || !kdinstall::link_installed(KDIO_BUILD_DIR).empty() ||
        !kdinstall::write_default_store().empty() || !kdinstall::write_vxi_service().empty())
        return false;
    for (const kdsim::VxiBenchSection &s : kdsim::vxi_default_bench())
        for (const auto &[key, value] : s.values)
            WritePrivateProfileStringA(s.name.c_str(), key.c_str(), value.c_str(), kdinstall::kBenchFile);
    g_papi = new fwlink::Papi(0);
    return g_papi->initObject(nullptr) == 0 && g_papi->get1394Handle(0x0000A0B1, 0x00000501, &g_handle) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "fwlink_bench: cannot set up its root\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(argc, argv, {{"BM_SendPacketWordSerial", "BM_KitQuadletRead"}});
    g_papi->shutdown();
    delete g_papi;
    kdh_service_stop("kdvxisim", 10000);
    return rc;
}

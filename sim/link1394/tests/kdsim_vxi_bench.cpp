// One quadlet read through libwnpapi32 from kdvxisim (the firmware
// revision register of the link unit: request, reply, the receiver
// thread's completion and the event) against a plain round trip of the
// same sizes on a local socket of the host layer with an echo thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "bench_ratio.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_wire.h"
#include "layout.h"
#include "winhost/local_socket.h"
#include "winhost/winhost.h"
#include "wnpapi.h"

namespace {

uintptr_t g_handle = 0;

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
        if (WaitForSingleObject(event, 5000) != WAIT_OBJECT_0 || c.status != PS_SUCCESS) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    CloseHandle(event);
}

void BM_SocketRoundTrip(benchmark::State &state) {
    int listener = kdh_local_listen("kdvxisim_bench");
    int client = kdh_local_connect("kdvxisim_bench");
    int server = kdh_local_accept(listener, 5000, nullptr);
    std::thread echo([server] {
        uint8_t buf[256];
        kdsim::VxiReply reply{};
        for (;;) {
            DWORD got = 0;
            if (kdh_local_recv(server, buf, sizeof buf, INFINITE, &got) != 0) return;
            kdh_local_send2(server, &reply, sizeof reply, buf, 4);
        }
    });
    kdsim::VxiRequest req{};
    uint8_t buf[256];
    for (auto _ : state) {
        DWORD got = 0;
        kdh_local_send(client, &req, sizeof req);
        kdh_local_recv(client, buf, sizeof buf, INFINITE, &got);
    }
    kdh_local_shutdown(server);
    echo.join();
    kdh_local_close(client);
    kdh_local_close(server);
    kdh_local_close(listener);
}

BENCHMARK(BM_KitQuadletRead)->UseRealTime();
BENCHMARK(BM_SocketRoundTrip)->UseRealTime();

// A fresh root (kdio_testsupport's) with the service kdvxisim of the build
// and the default mainframe.
bool set_up() {
    if (!kdinstall::make_folders().empty() || !kdinstall::link_installed(KDIO_BUILD_DIR).empty() ||
        !kdinstall::write_default_store().empty() || !kdinstall::write_vxi_service().empty())
        return false;
    for (const kdsim::VxiBenchSection &s : kdsim::vxi_default_bench())
        for (const auto &[key, value] : s.values)
            WritePrivateProfileStringA(s.name.c_str(), key.c_str(), value.c_str(), kdinstall::kBenchFile);
    PAPI_HANDLE_CFG h{};
    h.operation = P_GET_HANDLE;
    h.node_id_high = 0x0000A0B1;
    h.node_id_low = 0x00000501;
    if (BusConfig(&h) != 1 || h.status != PS_SUCCESS) return false;
    g_handle = h.handle;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "kdsim_vxi_bench: cannot set up its root\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(argc, argv, {{"BM_KitQuadletRead", "BM_SocketRoundTrip"}});
    kdh_service_stop("kdvxisim", 10000);
    return rc;
}

// A bus lock and unlock through the library (two requests, each with the
// process lock and the session check) against two bare device controls of
// a 6-byte record on the same device handle.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_ratio.h"
#include "bus_library.h"
#include "layout.h"
#include "winhost/winhost.h"

namespace {

QBX_SESSION g_session = nullptr;

void BM_LockUnlock(benchmark::State &state) {
    for (auto _ : state)
        if (QbxLockSession(g_session) != QBX_SUCCESS || QbxUnlockSession(g_session) != QBX_SUCCESS) {
            state.SkipWithError("the lock failed");
            break;
        }
}

void BM_BareControlPair(benchmark::State &state) {
    const uint32_t handle = static_cast<vxibus::BusSession *>(g_session)->driver_handle;
    HANDLE device = vxibus::library().device;
    for (auto _ : state)
        for (uint32_t code : {BUSWARD_LOCK, BUSWARD_UNLOCK}) {
            busward_status_record r{handle, 0};
            DWORD n = 0;
            if (!DeviceIoControl(device, code, &r, sizeof r, &r, sizeof r, &n, nullptr)) {
                state.SkipWithError("the device control failed");
                return;
            }
        }
}

BENCHMARK(BM_LockUnlock)->UseRealTime();
BENCHMARK(BM_BareControlPair)->UseRealTime();

// A fresh root (kdio_testsupport's) laid out as the default installation.
bool set_up() {
    for (auto step : {kdinstall::make_folders, kdinstall::write_default_store, kdinstall::write_default_bench,
                      kdinstall::write_services})
        if (!step().empty()) return false;
    if (!kdinstall::link_installed(KDIO_BUILD_DIR).empty()) return false;
    return vxibus::process_attach() == QBX_SUCCESS && QbxOpenSession(&g_session) == QBX_SUCCESS;
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "vxibus_bench: cannot set up its root\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(argc, argv, {{"BM_LockUnlock", "BM_BareControlPair"}});
    QbxCloseSession(g_session);
    vxibus::process_detach();
    return rc;
}

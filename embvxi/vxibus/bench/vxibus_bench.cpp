// The bus library's costs beside their baselines:
// - a bus lock and unlock through the library (two requests, each with the
//   process lock and the session check) against two bare device controls
//   of a 6-byte record on the same device handle;
// - QbxCopyData of LA 32's 64 KB of mapped A24 memory against a memcpy of
//   64 KB of process memory;
// - an interrupt from the backplane to its handler against a
//   condition-variable wake between two threads;
// - "*CLS\n" sent with QbxCmdSendWSBuffer against the same request-6
//   device controls sent bare (bytes per second of each).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "bus_library.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "winhost/winhost.h"

namespace {

QBX_SESSION g_session = nullptr;
void *g_a24 = nullptr;  // LA 32's memory, mapped
constexpr uint32_t kBlock = 64 * 1024;
const char kQuery[] = "*CLS\n";  // a message without a reply, so nothing piles up
constexpr uint32_t kQueryBytes = sizeof kQuery - 1;

uint32_t driver_handle() { return static_cast<vxibus::BusSession *>(g_session)->driver_handle; }

void BM_LockUnlock(benchmark::State &state) {
    for (auto _ : state)
        if (QbxLockSession(g_session) != QBX_SUCCESS || QbxUnlockSession(g_session) != QBX_SUCCESS) {
            state.SkipWithError("the lock failed");
            break;
        }
}

void BM_BareControlPair(benchmark::State &state) {
    const uint32_t handle = driver_handle();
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

void BM_CopyMappedA24(benchmark::State &state) {
    std::vector<uint8_t> out(kBlock);
    for (auto _ : state) {
        uint32_t moved = 0;
        if (QbxCopyData(g_session, g_a24, out.data(), kBlock, 8, &moved) != QBX_SUCCESS || moved != kBlock) {
            state.SkipWithError("the copy failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Memcpy64K(benchmark::State &state) {
    std::vector<uint8_t> in(kBlock, 0x5A), out(kBlock);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// What bounds the copy: the same 64 KB as one block read of the backplane
// service straight from this process (no kernel host, no library).
void BM_BackplaneBlockRead(benchmark::State &state) {
    static kdsim::VxiClient bus(true, 1);
    std::vector<uint8_t> out(kBlock);
    for (auto _ : state) {
        uint32_t moved = 0;
        if (bus.block_read(0x39, 0x200000, 4, true, out.data(), kBlock, &moved) != 0 || moved != kBlock) {
            state.SkipWithError("the block read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_WordSerialSend(benchmark::State &state) {
    for (auto _ : state) {
        uint32_t sent = 0;
        if (QbxCmdSendWSBuffer(g_session, 24, kQuery, kQueryBytes, 1, 2000, &sent) != QBX_SUCCESS) {
            state.SkipWithError("the send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kQueryBytes);
}

void BM_BareWordSerialControl(benchmark::State &state) {
    HANDLE device = vxibus::library().device;
    std::vector<uint8_t> buffer(sizeof(busward_ws_send_record) + kQueryBytes);
    for (auto _ : state) {
        busward_ws_send_record r{driver_handle(), 24, 1, 0, kQueryBytes, 2000, 0, 0};
        std::memcpy(buffer.data(), &r, sizeof r);
        std::memcpy(buffer.data() + sizeof r, kQuery, kQueryBytes);
        DWORD n = 0;
        if (!DeviceIoControl(device, BUSWARD_WS_SEND, buffer.data(), static_cast<DWORD>(buffer.size()), buffer.data(),
                             sizeof r, &n, nullptr)) {
            state.SkipWithError("the device control failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kQueryBytes);
}

// An interrupt of LA 32 on line 3, raised on the backplane, until its
// handler on the bus event thread has run (it sets an event this thread
// waits for).
HANDLE g_handled = nullptr;
void on_interrupt(QBX_SESSION, uint32_t, uint32_t) { SetEvent(g_handled); }

void BM_InterruptToHandler(benchmark::State &state) {
    static kdsim::VxiClient bus(true, 1);
    static char stack_top;
    g_handled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (QbxSetEventHandler(g_session, 0x8, on_interrupt, reinterpret_cast<uintptr_t>(&stack_top)) != QBX_SUCCESS ||
        QbxSetEventEnableMask(g_session, 0x8) != QBX_SUCCESS) {
        state.SkipWithError("no handler");
        return;
    }
    for (auto _ : state)
        if (bus.interrupt(32, 3, 0xFD20, true) != 0 || WaitForSingleObject(g_handled, 10000) != WAIT_OBJECT_0) {
            state.SkipWithError("the interrupt was not handled");
            break;
        }
    QbxSetEventEnableMask(g_session, 0);
    QbxSetEventHandler(g_session, 0x8, nullptr, 0);
    CloseHandle(g_handled);
}

// The baseline: one thread wakes another through a condition variable and
// waits until it has run.
void BM_ConditionWake(benchmark::State &state) {
    std::mutex m;
    std::condition_variable cv;
    int asked = 0, done = 0;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stop || asked > done; });
            if (stop) return;
            ++done;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        ++asked;
        cv.notify_all();
        cv.wait(lock, [&] { return done == asked; });
    }
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
    worker.join();
}

BENCHMARK(BM_LockUnlock)->UseRealTime();
BENCHMARK(BM_BareControlPair)->UseRealTime();
BENCHMARK(BM_CopyMappedA24)->UseRealTime();
BENCHMARK(BM_Memcpy64K)->UseRealTime();
BENCHMARK(BM_BackplaneBlockRead)->UseRealTime();
BENCHMARK(BM_WordSerialSend)->UseRealTime();
BENCHMARK(BM_BareWordSerialControl)->UseRealTime();
BENCHMARK(BM_InterruptToHandler)->UseRealTime();
BENCHMARK(BM_ConditionWake)->UseRealTime();

// A fresh root (kdio_testsupport's) laid out as the default installation.
bool set_up() {
    for (auto step : {kdinstall::make_folders, kdinstall::write_default_store, kdinstall::write_default_bench,
                      kdinstall::write_services})
        if (!step().empty()) return false;
    if (!kdinstall::link_installed(KDIO_BUILD_DIR).empty()) return false;
    return vxibus::process_attach() == QBX_SUCCESS && QbxOpenSession(&g_session) == QBX_SUCCESS &&
           QbxMapBusMemory(g_session, 2, 1, 0x200000, kBlock, &g_a24) == QBX_SUCCESS;
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "vxibus_bench: cannot set up its root\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(argc, argv,
                                        {{"BM_LockUnlock", "BM_BareControlPair"},
                                         {"BM_CopyMappedA24", "BM_Memcpy64K"},
                                         {"BM_CopyMappedA24", "BM_BackplaneBlockRead"},
                                         {"BM_WordSerialSend", "BM_BareWordSerialControl"},
                                         {"BM_InterruptToHandler", "BM_ConditionWake"}});
    QbxCloseSession(g_session);
    vxibus::process_detach();
    return rc;
}

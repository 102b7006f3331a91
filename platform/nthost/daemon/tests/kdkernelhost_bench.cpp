// The kernel host's transport: a small DeviceIoControl (16 bytes each way)
// and a 1 MB ReadFile of the driver kbench, through the daemon (the test
// host, started as the service by the first open) beside the same calls
// to the kernel host in this process (KDIO_KERNEL_HOST=inproc) and beside
// a plain UNIX-socket echo between two threads moving the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_driver.h"
#include "bench_ratio.h"
#include "nthost/host.h"
#include "winhost/device.h"
#include "winhost/device_wire_io.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/synch.h"

namespace {

constexpr uint32_t kSmall = 16;
constexpr uint32_t kLarge = 1u << 20;

HANDLE open_kbench(bool inproc) {
    if (inproc) ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    else ::unsetenv("KDIO_KERNEL_HOST");
    HANDLE h = CreateFileA("\\\\.\\kbench", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::unsetenv("KDIO_KERNEL_HOST");
    return h;
}

void ioctl_loop(benchmark::State &state, bool inproc) {
    HANDLE h = open_kbench(inproc);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open \\\\.\\kbench");
        return;
    }
    char in[kSmall] = {1, 2, 3}, out[kSmall];
    DWORD n = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(h, IOCTL_KBENCH_ECHO, in, sizeof in, out, sizeof out, &n, nullptr) || n != kSmall) {
            state.SkipWithError("DeviceIoControl failed");
            break;
        }
    }
    CloseHandle(h);
}

void read_loop(benchmark::State &state, bool inproc) {
    HANDLE h = open_kbench(inproc);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open \\\\.\\kbench");
        return;
    }
    std::vector<char> buf(kLarge);
    DWORD n = 0;
    for (auto _ : state) {
        if (!ReadFile(h, buf.data(), kLarge, &n, nullptr) || n != kLarge) {
            state.SkipWithError("ReadFile failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLarge);
    CloseHandle(h);
}

void BM_IoctlDaemon(benchmark::State &state) { ioctl_loop(state, false); }
void BM_IoctlInProcess(benchmark::State &state) { ioctl_loop(state, true); }
void BM_Read1MDaemon(benchmark::State &state) { read_loop(state, false); }
void BM_Read1MInProcess(benchmark::State &state) { read_loop(state, true); }

// The echo: a request message of the header and its bytes, answered by
// a message of the header and the reply's bytes, as the host's are.
void echo_loop(benchmark::State &state, uint32_t in_bytes, uint32_t out_bytes) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread server([&] {
        kdw_header h{};
        std::vector<char> payload, out(out_bytes);
        while (kdw::recv_message(sv[1], h, payload) == kdw::Recv::Ok)
            if (!kdw::send_message(sv[1], h, out.data(), out_bytes)) break;
    });
    std::vector<char> in(in_bytes), reply;
    kdw_header h{};
    for (auto _ : state) {
        h.op = KDW_IOCTL;
        if (!kdw::send_message(sv[0], h, in.data(), in_bytes) ||
            kdw::recv_message(sv[0], h, reply) != kdw::Recv::Ok) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out_bytes);
    ::shutdown(sv[0], SHUT_RDWR);
    server.join();
    ::close(sv[0]);
    ::close(sv[1]);
}

void BM_IoctlSocketEcho(benchmark::State &state) { echo_loop(state, kSmall, kSmall); }
void BM_Read1MSocketEcho(benchmark::State &state) { echo_loop(state, 0, kLarge); }

BENCHMARK(BM_IoctlDaemon)->UseRealTime();
BENCHMARK(BM_IoctlInProcess)->UseRealTime();
BENCHMARK(BM_IoctlSocketEcho)->UseRealTime();
BENCHMARK(BM_Read1MDaemon)->UseRealTime();
BENCHMARK(BM_Read1MInProcess)->UseRealTime();
BENCHMARK(BM_Read1MSocketEcho)->UseRealTime();

// The root (a fresh one, kdio_testsupport's, whose end stops the host)
// gets the test host as the service kdkernelhost; kbench is loaded in this
// process too for the in-process runs.
bool set_up() {
    if (kdh_service_install("kdkernelhost", "Kernel host", KDK_TEST_HOST, SERVICE_DEMAND_START) != 0) return false;
    return kh_init() == STATUS_SUCCESS && NT_SUCCESS(kh_load_driver_entry("kbench", kbench_driver_entry));
}

}  // namespace

int main(int argc, char **argv) {
    if (!set_up()) {
        std::fprintf(stderr, "kdkernelhost_bench: cannot set up its root\n");
        return 1;
    }
    int rc = kdio::bench::RunWithRatios(argc, argv,
                                        {{"BM_IoctlDaemon", "BM_IoctlInProcess"},
                                         {"BM_IoctlDaemon", "BM_IoctlSocketEcho"},
                                         {"BM_Read1MDaemon", "BM_Read1MInProcess"},
                                         {"BM_Read1MDaemon", "BM_Read1MSocketEcho"}});
    kh_shutdown();  // the in-process kernel's threads end before the process
    return rc;
}

// The cost of scanning at start-up: viOpenDefaultRM and viClose on the
// default installation (laid out by kdinstall in a fresh root, the kernel
// host in process), with the three GPIB cards' interfaces scanned, beside
// the same with their bench instruments configured instead and no scan.
// x_configured is the scanned open's time over the configured one's.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config_store.h"
#include "visa.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double openCloseNs() {
    auto t0 = Clock::now();
    ViSession rm = 0;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) std::abort();
    viClose(rm);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void setScanned(bool on) {
    const char *intfs[] = {"INTF1", "INTF3", "INTF8"};
    const BYTE flag = on ? 1 : 0;
    for (const char *intf : intfs) {
        HKEY k = nullptr;
        std::string path = std::string(CONFIG_ROOT) + "\\" + intf;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) std::abort();
        RegSetValueExA(k, "VISAAutoConfig", 0, REG_BINARY, &flag, 1);
        RegCloseKey(k);
    }
    const char *devs[][2] = {{"INTF1", "GPIB0::5"}, {"INTF1", "GPIB0::22"}, {"INTF3", "GPIB1::5"}, {"INTF8", "GPIB2::5"}};
    for (const auto &d : devs) {
        const std::string key = std::string(d[0]) + "\\VISADev\\" + d[1];
        const std::string rsrc = key + "\\" + d[1] + "::INSTR";
        if (on) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(CONFIG_ROOT) + "\\" + rsrc).c_str());
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(CONFIG_ROOT) + "\\" + key).c_str());
        } else {
            update_tovl_config(rsrc.c_str(), "Driver", "vclass");
            update_tovl_config(rsrc.c_str(), "Prefix", "INSTR");
        }
    }
}

void BM_OpenScannedBesideConfigured(benchmark::State &state) {
    double scanned = 0, configured = 0;
    for (auto _ : state) {
        setScanned(true);
        const double s = openCloseNs();
        state.SetIterationTime(s * 1e-9);
        scanned += s;
        setScanned(false);
        configured += openCloseNs();
    }
    state.counters["configured_us"] = configured / state.iterations() / 1e3;
    state.counters["x_configured"] = scanned / configured;
}

}  // namespace

BENCHMARK(BM_OpenScannedBesideConfigured)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv) {
    char root[] = "/tmp/kdio-scan-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KDIO_ROOT", root, 1);
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    char *args[] = {const_cast<char *>(KDINSTALL), nullptr};
    pid_t pid;
    int status = 1;
    if (::posix_spawn(&pid, KDINSTALL, nullptr, nullptr, args, environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
        status != 0) {
        std::fprintf(stderr, "kdinstall failed\n");
        return 1;
    }
    openCloseNs();  // the host and its cards come up
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

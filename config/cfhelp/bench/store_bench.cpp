// The store's read paths against what a read of the store file costs.
//
// Every benchmark reports, beside its own time, its baseline measured in
// the same run (base_ns) and the ratio to it (x_base):
//   Stat                one stat() of the store file (the floor of a
//                       check that the file is unchanged)  vs RawRead
//   RawRead             open, read and close of the whole store file
//   QueryValue          RegQueryValueExA on an open INTF key     vs RawRead
//   ReadTovlConfig      read_tovl_config (open, read, close)     vs RawRead
//   LoadInterfaceTable  load_interface_table with N entries      vs RawRead
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config_store.h"
#include "winhost/paths.h"

namespace {

// A store with n serial interface entries, written as one file.
void write_store(int n) {
    std::string t = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" CONFIG_ROOT "]\n\"BaseDir\"=\"C:\\\\KDIO\"\n\n";
    t += "[HKEY_LOCAL_MACHINE\\" CONFIG_ROOT "\\Aliases]\n\"Serial\"=\"rsport\"\n\n";
    t += "[HKEY_LOCAL_MACHINE\\" CONFIG_ROOT "\\PARAMS]\n\"rsport\"=\"LU,Name,Interface,NotUsed,PortNumber,SRQ,"
         "HWFlowControl\"\n\n";
    for (int i = 0; i < n; ++i) {
        std::string s = std::to_string(i);
        t += "[HKEY_LOCAL_MACHINE\\" CONFIG_ROOT "\\INTF" + s + "]\n\"LU\"=\"" + s + "\"\n\"Name\"=\"COM" + s +
             "\"\n\"Interface\"=\"Serial\"\n\"PortNumber\"=\"" + s +
             "\"\n\"SRQ\"=\"NONE\"\n\"HWFlowControl\"=\"DTR/DSR\"\n\"VISAName\"=\"ASRL" + s +
             "\"\n\"VISAIntfType\"=\"ASRL\"\n\n";
    }
    std::ofstream(kdh_registry_file(), std::ios::trunc) << t;
    // Let the file's time stamp fall behind the clock, as a store that is
    // not being written does.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string file_text() {
    std::string text;
    int fd = ::open(kdh_registry_file(), O_RDONLY);
    char buf[65536];
    ssize_t got;
    while ((got = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

void stat_file() {
    struct stat st;
    benchmark::DoNotOptimize(::stat(kdh_registry_file(), &st));
}

void raw_read() { benchmark::DoNotOptimize(file_text().size()); }

// Nanoseconds per call of f, from enough calls to take about 50 ms.
template <class F>
double per_call_ns(F f) {
    using clock = std::chrono::steady_clock;
    long n = 0;
    auto t0 = clock::now(), t = t0;
    for (; t - t0 < std::chrono::milliseconds(50); t = clock::now())
        for (int i = 0; i < 16; ++i, ++n) f();
    return std::chrono::duration<double, std::nano>(t - t0).count() / static_cast<double>(n);
}

// Puts the baseline and the ratio of f's time to it beside the benchmark.
template <class F>
void report(benchmark::State &state, F f, double base_ns) {
    state.counters["base_ns"] = base_ns;
    state.counters["x_base"] = per_call_ns(f) / base_ns;
}

void BM_Stat(benchmark::State &state) {
    write_store(static_cast<int>(state.range(0)));
    for (auto _ : state) stat_file();
    report(state, stat_file, per_call_ns(raw_read));
}

void BM_RawRead(benchmark::State &state) {
    write_store(static_cast<int>(state.range(0)));
    for (auto _ : state) raw_read();
    state.counters["bytes"] = static_cast<double>(file_text().size());
}

void BM_QueryValue(benchmark::State &state) {
    write_store(1000);
    HKEY k = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT "\\INTF500", 0, KEY_READ, &k);
    char buf[64];
    auto query = [&] {
        DWORD size = sizeof buf;
        benchmark::DoNotOptimize(RegQueryValueExA(k, "Name", nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size));
    };
    query();
    for (auto _ : state) query();
    report(state, query, per_call_ns(raw_read));
    RegCloseKey(k);
}

void BM_ReadTovlConfig(benchmark::State &state) {
    write_store(1000);
    char buf[64];
    auto read = [&] { benchmark::DoNotOptimize(read_tovl_config("INTF500", "Name", "", buf, sizeof buf)); };
    for (auto _ : state) read();
    report(state, read, per_call_ns(raw_read));
}

void BM_LoadInterfaceTable(benchmark::State &state) {
    write_store(static_cast<int>(state.range(0)));
    load_interface_table();
    for (auto _ : state) load_interface_table();
    report(state, load_interface_table, per_call_ns(raw_read));
}

}  // namespace

BENCHMARK(BM_Stat)->Arg(1000);
BENCHMARK(BM_RawRead)->Arg(1000)->Arg(300);
BENCHMARK(BM_QueryValue);
BENCHMARK(BM_ReadTovlConfig);
BENCHMARK(BM_LoadInterfaceTable)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    char root[] = "/tmp/kdio-store-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KDIO_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string cmd = std::string(root);
    std::remove((cmd + "/registry.reg").c_str());
    std::remove((cmd + "/registry.lock").c_str());
    ::rmdir(root);
    return 0;
}

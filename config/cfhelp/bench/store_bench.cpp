// The store's read paths against what a read of the store file costs.
//
// After the table it prints each benchmark's ratio to its baseline, a raw
// read of a store of the same size measured in the same run:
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

#include "bench_ratio.h"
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

void BM_Stat(benchmark::State &state) {
    write_store(static_cast<int>(state.range(0)));
    for (auto _ : state) stat_file();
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
    RegCloseKey(k);
}

void BM_ReadTovlConfig(benchmark::State &state) {
    write_store(1000);
    char buf[64];
    auto read = [&] { benchmark::DoNotOptimize(read_tovl_config("INTF500", "Name", "", buf, sizeof buf)); };
    for (auto _ : state) read();
}

void BM_LoadInterfaceTable(benchmark::State &state) {
    write_store(static_cast<int>(state.range(0)));
    load_interface_table();
    for (auto _ : state) load_interface_table();
}

}  // namespace

BENCHMARK(BM_Stat)->Arg(1000);
BENCHMARK(BM_RawRead)->Arg(1000)->Arg(300)->Arg(100);
BENCHMARK(BM_QueryValue);
BENCHMARK(BM_ReadTovlConfig);
BENCHMARK(BM_LoadInterfaceTable)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    char root[] = "/tmp/kdio-store-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KDIO_ROOT", root, 1);
    int rc = kdio::bench::RunWithRatios(argc, argv,
                                        {{"BM_Stat/1000", "BM_RawRead/1000"},
                                         {"BM_QueryValue", "BM_RawRead/1000"},
                                         {"BM_ReadTovlConfig", "BM_RawRead/1000"},
                                         {"BM_LoadInterfaceTable/100", "BM_RawRead/100"},
                                         {"BM_LoadInterfaceTable/300", "BM_RawRead/300"}});
    std::string cmd = std::string(root);
    std::remove((cmd + "/registry.reg").c_str());
    std::remove((cmd + "/registry.lock").c_str());
    ::rmdir(root);
    return rc;
}

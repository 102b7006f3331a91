// The cost of scanning at start-up: viOpenDefaultRM and viClose on the
// default installation with its bench (`kdbench start`: the kernel host's
// cards, the VXI mainframe behind the 1394 link with its resource-manager
// run), with GPIB0, VXI0 and GPIB-VXI0 scanned, beside the same with the
// bench's instruments on them configured under VISADev and no scan.  The
// other interfaces are neither scanned nor configured in either.  Runs in
// a fresh root folder of its own and prints the ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_ratio.h"
#include "bench_root.h"
#include "config_store.h"
#include "visa.h"

namespace {

using vclasstest::kdbench;

// The section of each interface, and the bench's devices on the three.
const char *const kScanned[] = {"INTF1", "INTF7", "INTF10"};
const char *const kQuiet[] = {"INTF3", "INTF8", "INTF9"};
const char *const kDevices[][2] = {{"INTF1", "GPIB0::5"},      {"INTF1", "GPIB0::22"},      {"INTF7", "VXI0::0"},
                                   {"INTF7", "VXI0::24"},      {"INTF7", "VXI0::32"},       {"INTF10", "GPIB-VXI0::0"},
                                   {"INTF10", "GPIB-VXI0::24"}, {"INTF10", "GPIB-VXI0::32"}};

bool setFlag(const char *section, bool on) {
    HKEY k = nullptr;
    const std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
    const BYTE flag = on ? 1 : 0;
    const bool ok = RegSetValueExA(k, "VISAAutoConfig", 0, REG_BINARY, &flag, 1) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// Scanned (the default installation's way) or configured.
bool useScans(bool scanned) {
    for (const char *s : kScanned)
        if (!setFlag(s, scanned)) return false;
    for (const auto &d : kDevices) {
        const std::string key = std::string(d[0]) + "\\VISADev\\" + d[1];
        const std::string rsrc = key + "\\" + d[1] + "::INSTR";
        if (scanned) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(CONFIG_ROOT) + "\\" + rsrc).c_str());
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(CONFIG_ROOT) + "\\" + key).c_str());
        } else if (!update_tovl_config(rsrc.c_str(), "Driver", "vclass") ||
                   !update_tovl_config(rsrc.c_str(), "Prefix", "INSTR")) {
            return false;
        }
    }
    return true;
}

struct Bench {
    bool started = false, ok = false;

    Bench() {
        if (!vclasstest::layOutBenchRoot().empty()) return;
        for (const char *s : kQuiet)
            if (!setFlag(s, false)) return;
        started = kdbench("start") == 0;
        ok = started && open();  // the first open starts what the bench has not
    }
    static bool open() {
        ViSession rm = VI_NULL;
        if (viOpenDefaultRM(&rm) != VI_SUCCESS) return false;
        ViFindList list = VI_NULL;
        ViUInt32 count = 0;
        char name[VI_FIND_BUFLEN];
        const bool found = viFindRsrc(rm, const_cast<ViString>("?*INSTR"), &list, &count, name) == VI_SUCCESS;
        if (found) viClose(list);
        viClose(rm);
        // ASRL1, GPIB3 and GPIB0::9::0 are configured; the eight are the bench's.
        return found && count == 11;
    }
    void end() {
        if (started) kdbench("stop");
        started = false;
    }
};

Bench *made = nullptr;

Bench &bench() {
    if (!made) made = new Bench;
    return *made;
}

void run(benchmark::State &state, bool scanned) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("the bench did not come up");
    if (!useScans(scanned)) return state.SkipWithError("cannot write the store");
    if (!Bench::open()) return state.SkipWithError("the manager did not list the bench's eight instruments");
    for (auto _ : state) {
        ViSession rm = VI_NULL;
        if (viOpenDefaultRM(&rm) != VI_SUCCESS) return state.SkipWithError("viOpenDefaultRM failed");
        viClose(rm);
    }
}

void BM_OpenDefaultRmScanned(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_OpenDefaultRmScanned)->Unit(benchmark::kMillisecond);

void BM_OpenDefaultRmConfigured(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_OpenDefaultRmConfigured)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    const int rc =
        kdio::bench::RunWithRatios(argc, argv, {{"BM_OpenDefaultRmScanned", "BM_OpenDefaultRmConfigured"}});
    if (made) made->end();
    return rc;
}

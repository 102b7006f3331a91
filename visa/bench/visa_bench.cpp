// The cost of a VISA call beside a trivial call into a shared library and
// one system call: viGetAttribute on a manager session at check levels 0
// and 2, one pointer check on a local and one on the heap, and viOpenDefaultRM + viClose while another
// manager session stays open.  Runs in a fresh root folder of its own, with
// a store that configures nothing.
#include <sys/syscall.h>
#include <unistd.h>

#include "bench_ratio.h"
#include "kdvisa/oslayer.h"
#include "visa.h"
#include "winhost/registry.h"

extern "C" int kdbench_trivial(int x);

namespace {

// The manager session the benchmarks use, open for the whole run.
ViSession manager() {
    static ViSession rm = [] {
        // The manager opens only where a store is.
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
            std::abort();
        RegCloseKey(key);
        ViSession s = VI_NULL;
        if (viOpenDefaultRM(&s) != VI_SUCCESS) std::abort();
        return s;
    }();
    return rm;
}

void TrivialLibraryCall(benchmark::State &state) {
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(x = kdbench_trivial(x));
}

void SystemCall(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(::syscall(SYS_getppid));
}

void PointerCheck(benchmark::State &state) {
    ViUInt32 value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(osIsBadWritePtr(&value, sizeof value));
}

// A heap word: a pointer the probe must ask the kernel about.
void PointerCheckHeap(benchmark::State &state) {
    auto *value = new ViUInt32(0);
    for (auto _ : state) benchmark::DoNotOptimize(osIsBadWritePtr(value, sizeof *value));
    delete value;
}

void getAttribute(benchmark::State &state, ViUInt16 level) {
    ViSession rm = manager();
    viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, level);
    ViUInt32 value = 0;
    for (auto _ : state)
        if (viGetAttribute(rm, VI_ATTR_MAX_QUEUE_LENGTH, &value) != VI_SUCCESS) state.SkipWithError("get failed");
    viSetAttribute(VI_NULL, VI_KDATTR_CHECK_LEVEL, 0);
}
void GetAttributeLevel0(benchmark::State &state) { getAttribute(state, 0); }
void GetAttributeLevel2(benchmark::State &state) { getAttribute(state, 2); }

void OpenCloseDefaultRM(benchmark::State &state) {
    manager();
    for (auto _ : state) {
        ViSession s = VI_NULL;
        if (viOpenDefaultRM(&s) != VI_SUCCESS || viClose(s) != VI_SUCCESS) state.SkipWithError("open failed");
    }
}

BENCHMARK(TrivialLibraryCall);
BENCHMARK(SystemCall);
BENCHMARK(PointerCheck);
BENCHMARK(PointerCheckHeap);
BENCHMARK(GetAttributeLevel0);
BENCHMARK(GetAttributeLevel2);
BENCHMARK(OpenCloseDefaultRM)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"GetAttributeLevel0", "TrivialLibraryCall"},
                                       {"GetAttributeLevel2", "TrivialLibraryCall"},
                                       {"PointerCheck", "TrivialLibraryCall"},
                                       {"PointerCheckHeap", "SystemCall"},
                                       {"OpenCloseDefaultRM", "TrivialLibraryCall"}});
}

// A *IDN? round trip through the interface driver, the rings and
// scpiserver (BM_ScpiQuery), beside two processes exchanging the same
// bytes over a named block and two events (BM_ShmPingPong): the ratio is
// what the interpreter's exchange, parser and locking cost over the bare
// cross-process hand-over.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_ratio.h"
#include "config_store.h"
#include "test_root.h"
#include "vorba.h"
#include "winhost/winhost.h"

extern "C" void orbel_getentry(vorba_table *table, vorba_info *info);

namespace {

const char kQuery[] = "*IDN?\n";
// The query benchmark compares only the length of the reply with this text, 30 bytes without the
// NUL, so the two must stay equally long.
const char kAnswer[] = "KORVANE-DULCETT,SIMCARD,0,1.0\n";

std::string host(const char *winpath) {
    char out[4096];
    // Gives an empty string when the path cannot be translated.
    return kdh_host_path(winpath, out, sizeof out) == 0 ? out : "";
}

void store_value(const std::string &section, const char *name, const std::string &value) {
    HKEY key = nullptr;
    // An empty section writes to the root key itself, as for BaseDir.
    std::string path = std::string(CONFIG_ROOT) + (section.empty() ? "" : "\\" + section);
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
        return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// The root: scpiserver and the driver linked in, TOVL's test interface
// driver as the card access.
bool lay_out() {
    namespace fs = std::filesystem;
    // With an error_code these calls do not throw, so directories and links that already exist do
    // not end the run.
    std::error_code ec;
    fs::create_directories(host("C:\\KDIO\\bin"), ec);
    fs::create_directories(host("C:\\KDIO\\DRIVERS"), ec);
    fs::create_directories(host("C:\\VXIPNP\\winnt\\bin"), ec);
    fs::create_symlink(SCPISERVER_FILE, host("C:\\KDIO\\bin\\scpiserver"), ec);
    fs::create_symlink(TAVRO_FILE, host("C:\\KDIO\\DRIVERS\\libtavro32.so"), ec);
    fs::create_symlink(SIMCARD_FILE, host("C:\\VXIPNP\\winnt\\bin") + "/libkdsimcard32.so", ec);
    setenv("KDIO_LIBPATH", TAVRO_TEST_LIBPATH, 1);
    store_value("", "BaseDir", "C:\\KDIO");
    // INTF0 below names tdrv as its interface, so the two spellings must agree.
    store_value("PARAMS", "tdrv", "LU,Name,Interface,Location,BusAddr,Arg1");
    store_value("INTF0", "LU", "16");
    store_value("INTF0", "Name", "vxi");
    store_value("INTF0", "Interface", "tdrv");
    return true;
}

// The session is opened once, outside the timed loop, so the cost of opening it stays out of the
// figures.
void BM_ScpiQuery(benchmark::State &state) {
    vorba_table table{};
    vorba_info info{};
    char empty[1] = "";
    // Every hardware argument points to a valid string rather than null.
    for (char *&h : info.hwarg) h = empty;
    orbel_getentry(&table, &info);
    info.logical_unit = 40;
    std::strcpy(info.synname, "scpi");
    void *s = nullptr;
    if (table.open(nullptr, -1, -1, 0, nullptr, "vxi,24", &info, &s) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    char buf[128];
    for (auto _ : state) {
        uint32_t actual = 0;
        int32_t reason = 0;
        // The sizes leave out the terminating NUL, so six bytes go out. The write's own result is
        // not tested; a query that got no answer shows in the read below.
        table.write(s, VORBA_FLAG_END, 5000, kQuery, sizeof kQuery - 1, &actual);
        if (table.read(s, 0, 5000, 0, buf, sizeof buf, &actual, &reason) != 0 || actual != sizeof kAnswer - 1) {
            state.SkipWithError("query failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // Sent through the session, so it has to come before close.
    table.docmd(s, 0, 0, 0x40000000, 0, 0, nullptr);  // the server ends
    table.close(s);
}

// The partner: waits for a message, answers it, until the stop word.
struct PingBlock {
    // One buffer serves both directions: the answer overwrites the query, and length always
    // describes the latest message. The two events decide whose turn it is, so neither side
    // touches the block out of turn.
    int32_t stop;
    int32_t length;
    char bytes[120];
};

int partner(void *) {
    // The objects are opened by name, so the parent must have created them before it spawns this
    // process.
    HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "BENCH_PING");
    HANDLE to = OpenEventA(EVENT_ALL_ACCESS, FALSE, "BENCH_PING1");
    HANDLE back = OpenEventA(EVENT_ALL_ACCESS, FALSE, "BENCH_PING2");
    if (!map || !to || !back) return 1;
    auto *b = static_cast<PingBlock *>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(PingBlock)));
    for (;;) {
        // The parent also signals this event to end the run, so stop is looked at after each wake.
        // The ten-second limit lets the partner end even if the parent is gone.
        if (WaitForSingleObject(to, 10000) != WAIT_OBJECT_0 || b->stop) break;
        b->length = sizeof kAnswer - 1;
        std::memcpy(b->bytes, kAnswer, sizeof kAnswer - 1);
        SetEvent(back);
    }
    return 0;
}

void BM_ShmPingPong(benchmark::State &state) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(PingBlock), "BENCH_PING");
    // Both events reset themselves and start unsignalled, so each SetEvent lets exactly one wait
    // through and the sides strictly alternate.
    HANDLE to = CreateEventA(nullptr, FALSE, FALSE, "BENCH_PING1");
    HANDLE back = CreateEventA(nullptr, FALSE, FALSE, "BENCH_PING2");
    auto *b = static_cast<PingBlock *>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(PingBlock)));
    b->stop = 0;
    int pid = kdio::test::spawn(partner, nullptr);
    char buf[128];
    for (auto _ : state) {
        b->length = sizeof kQuery - 1;
        std::memcpy(b->bytes, kQuery, sizeof kQuery - 1);
        // Signalled only after length and bytes are in place, since the partner may run at once.
        SetEvent(to);
        if (WaitForSingleObject(back, 5000) != WAIT_OBJECT_0) {
            state.SkipWithError("no answer");
            break;
        }
        std::memcpy(buf, b->bytes, static_cast<size_t>(b->length));
        // Keeps the compiler from dropping the copy, which stands for the one a reader of the
        // answer would make.
        benchmark::DoNotOptimize(buf);
    }
    // The flag must be set before the signal; otherwise the partner could take the wake-up for
    // another query, answer it and wait again, holding up wait_child.
    b->stop = 1;
    SetEvent(to);
    kdio::test::wait_child(pid);
    UnmapViewOfFile(b);
    CloseHandle(map);
    CloseHandle(to);
    CloseHandle(back);
}

// Part of each round trip is spent in another process, which this process's CPU time would miss,
// so both are measured by wall clock.
BENCHMARK(BM_ScpiQuery)->UseRealTime();
BENCHMARK(BM_ShmPingPong)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    if (!lay_out()) {
        std::fprintf(stderr, "tavro_bench: cannot set up its root\n");
        return 1;
    }
    // The pair names the two benchmarks to be compared and must match their registered functions.
    return kdio::bench::RunWithRatios(argc, argv, {{"BM_ScpiQuery", "BM_ShmPingPong"}});
}

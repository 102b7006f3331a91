// VXI memory access through VISA beside the same access through TOVL
// alone, on the default installation's VXI0 (the 1394 link to the bench's
// mainframe, kdvxisim and fwservice running as services): 64 KB moves
// into process memory from the A24 memory of the module at 32
// (viMoveIn32 on VXI0::MEMACC against iblockmovex from an A24 map of TOVL
// session "vxi"), and single 16-bit reads of LA 0's ID register (viIn16
// against ifetchx16).  Runs in a fresh root folder of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "mellowpath/link_service.h"
#include "tovl.h"
#include "visa.h"
#include "winhost/winhost.h"

namespace {

constexpr size_t kBlockItems = 0x4000;  // 64 KB of 32-bit items

// The resource manager's database of the bench, as it leaves it.
bool writeDatabase() {
    const std::string dir = std::string(kdinstall::kBaseDir) + "\\etc\\vxi16";
    if (kdh_make_dirs(dir.c_str()) != 0) return false;
    char host[4096];
    if (kdh_host_path((dir + "\\rsrcmgr.out").c_str(), host, sizeof host) != 0) return false;
    std::string bytes(33 * 112, '\0');
    for (int la : {0, 24, 32}) bytes[la * 112 + 24] = 1;  // passed
    FILE *f = std::fopen(host, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

struct Bench {
    ViSession rm = 0, vi = 0;
    INST tovl = 0;
    tovl_map a16 = 0, a24 = 0;
    std::string why;  // why the bench did not come up, "" when it did

    Bench() { why = come_up(); }
    bool ok() const { return why.empty(); }
    std::string come_up() {
        if (!kdinstall::make_folders().empty() || !kdinstall::link_installed(KDIO_BUILD_DIR).empty() ||
            !kdinstall::write_default_store().empty() || !kdinstall::write_vxi_service().empty() ||
            !kdinstall::write_default_link_firmware().empty() || !kdinstall::write_no_scans().empty())
            return "cannot lay out the installation";
        for (const kdsim::VxiBenchSection &s : kdsim::vxi_default_bench())
            for (const auto &[key, value] : s.values)
                WritePrivateProfileStringA(s.name.c_str(), key.c_str(), value.c_str(), kdinstall::kBenchFile);
        if (!kdinstall::write_services().empty()) return "cannot write the services";
        if (LONG r = kdh_service_start("kdvxisim", 10000)) return "kdvxisim did not start (" + std::to_string(r) + ")";
        if (LONG r = kdh_service_start(LINKSVC_SERVICE_NAME, 30000))
            return "the link service did not start (" + std::to_string(r) + ")";
        kdsim::VxiClient unit;
        if (unit.set_state(true) != 0 || !writeDatabase()) return "cannot put the unit in normal operation";
        if (ViStatus st = viOpenDefaultRM(&rm); st != VI_SUCCESS) return "viOpenDefaultRM: " + std::to_string(st);
        if (ViStatus st = viOpen(rm, "VXI0::MEMACC", VI_NULL, VI_NULL, &vi); st != VI_SUCCESS)
            return "viOpen VXI0::MEMACC: " + std::to_string(st);
        tovl = iopen("vxi");
        if (!tovl || itimeout(tovl, 5000) != 0) return std::string("iopen vxi: ") + igeterrstr(igeterrno());
        a16 = imapx(tovl, 0, 0, 1);
        a24 = imapx(tovl, 1, 0x20, 1);
        return a16 && a24 ? "" : "imapx failed";
    }
    // Before the program's statics go: every service this root started
    // ends with the program.
    void end() {
        if (rm) viClose(rm);
        rm = vi = 0;
        if (tovl) iclose(tovl);
        tovl = 0;
        _tovlcleanup();
        kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
        kdh_service_stop("kdvxisim", 10000);
        kdh_service_stop("kdkernelhost", 10000);
    }
};

Bench *made = nullptr;

Bench &bench() {
    if (!made) made = new Bench;
    return *made;
}

// Whether a benchmark could not run; the program then fails.
bool failed = false;

void fail(benchmark::State &state, const std::string &why) {
    failed = true;
    state.SkipWithError(why.c_str());
}

void BM_ViMoveIn32_64K(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok()) return fail(state, "the bench did not come up: " + b.why);
    std::vector<ViUInt32> buf(kBlockItems);
    for (auto _ : state)
        if (viMoveIn32(b.vi, VI_A24_SPACE, 0x200000, kBlockItems, buf.data()) != VI_SUCCESS)
            return fail(state, "viMoveIn32 failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockItems * 4);
}
BENCHMARK(BM_ViMoveIn32_64K)->Unit(benchmark::kMillisecond);

void BM_TovlBlockMove_64K(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok()) return fail(state, "the bench did not come up: " + b.why);
    std::vector<uint32_t> buf(kBlockItems);
    for (auto _ : state)
        if (iblockmovex(b.tovl, b.a24, 0, 32, 1, 0, reinterpret_cast<uintptr_t>(buf.data()), 32, 1, kBlockItems, 0))
            return fail(state, "iblockmovex failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockItems * 4);
}
BENCHMARK(BM_TovlBlockMove_64K)->Unit(benchmark::kMillisecond);

void BM_ViIn16(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok()) return fail(state, "the bench did not come up: " + b.why);
    ViUInt16 v = 0;
    for (auto _ : state)
        if (viIn16(b.vi, VI_A16_SPACE, 0xC000, &v) != VI_SUCCESS) return fail(state, "viIn16 failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViIn16)->Unit(benchmark::kMicrosecond);

void BM_TovlFetch16(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok()) return fail(state, "the bench did not come up: " + b.why);
    uint16_t v = 0;
    for (auto _ : state)
        if (int e = ifetchx16(b.tovl, b.a16, 0xC000, &v))
            return fail(state, "ifetchx16 failed: " + std::to_string(e));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TovlFetch16)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (made) made->end();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}

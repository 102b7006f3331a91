// The bench file bench.ini as kdbench reads it: the input is the file; its
// sections, the part kind each is served by and what status says of it,
// and the mainframes the VXI part parses from it.  Every section has a
// name; a mainframe parse either fails with one line naming why or gives
// mainframes whose modules each hold a logical address 0-255 used once.
#include <set>
#include <string>
#include <vector>

#include "base_dir.h"
#include "bench_file.h"
#include "bench_parts.h"
#include "kdsim/vxi_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace kdbench;
    static const std::string host = [] {
        const std::string path = kdio::fuzz::base_etc() + "/bench.ini";
        char mapped[4096];
        FUZZ_CHECK(kdh_host_path(bench_file().c_str(), mapped, sizeof mapped) == 0 && path == mapped,
                   "the bench file %s is not %s", bench_file().c_str(), path.c_str());
        return path;
    }();
    kdio::fuzz::put_file(host, data, size);

    std::vector<BenchSection> sections;
    std::string err;
    FUZZ_CHECK(read_bench(sections, err), "%s", err.c_str());
    for (const BenchSection &s : sections) {
        FUZZ_CHECK(!s.name.empty(), "a section without a name");
        const PartKind *kind = find_part_kind(s);
        const std::string said = kind ? kind->describe(s, false) : describe_unserved(s);
        FUZZ_CHECK(said.find('\0') == std::string::npos, "a NUL in what status says");
    }

    std::vector<kdsim::VxiBenchSection> vxi;
    std::vector<kdsim::VxiMainframeBench> frames;
    if (!kdsim::vxi_read_bench_file(bench_file(), vxi)) return 0;
    if (!kdsim::vxi_parse_bench(vxi, frames, err)) {
        FUZZ_CHECK(!err.empty() && err.find('\n') == std::string::npos, "not one line: \"%s\"", err.c_str());
        return 0;
    }
    for (const kdsim::VxiMainframeBench &f : frames) {
        std::set<int> las;
        for (const kdsim::VxiModuleConfig &m : f.modules) {
            FUZZ_CHECK(m.la >= 0 && m.la <= 255, "logical address %d", m.la);
            FUZZ_CHECK(las.insert(m.la).second, "logical address %d twice", m.la);
        }
    }
    return 0;
}

// The cost of a read through an opaque map handle: ifetchx16 on a session
// of the test driver beside the driver's own peek (docmd 21) called
// directly through its entry table with the same block.  The difference
// is TOVL's: the session lookup, the check that the handle is the
// session's, the block.  Runs in a fresh root folder of its own.
#include <cstdlib>

#include "bench_ratio.h"
#include "fixture.h"
#include "maps.h"

namespace {

struct Setup {
    INST id = 0;
    tovl_map handle = 0;
    vorba_table table{};
    void *driver_session = nullptr;
    char *driver_map = nullptr;

    Setup() {
        setenv("KDIO_LIBPATH", TOVL_TEST_LIBPATH, 1);
        tovltest::params("tdrv");
        tovltest::interface(0, 7, "vxi0", "tdrv");
        tovl::core::set_map_kind("tdrv", tovl::core::MapKind::Handle);
        id = iopen("vxi0");
        handle = id ? imapx(id, 1, 0, 1) : 0;
        // The same driver, as TOVL binds it, with a session and a map of its own.
        auto getentry = tovltest::ctl<vorba_getentry_fn>("tdrv_getentry");
        vorba_info info{};
        getentry(&table, &info);
        if (!handle || table.open(nullptr, -1, -1, 0, nullptr, nullptr, &info, &driver_session) ||
            table.map(driver_session, 0, 0, &driver_map, 1, 0, 1)) {
            std::abort();
        }
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void DriverPeek16(benchmark::State &state) {
    Setup &s = setup();
    uint64_t result = 0;
    for (auto _ : state) {
        vorba_peek p{s.driver_map, 0x10, 16, &result};
        if (s.table.docmd(s.driver_session, 0, 0, VORBA_CMD_PEEK, sizeof p, sizeof(void *), &p))
            state.SkipWithError("peek failed");
        benchmark::DoNotOptimize(result);
    }
}

void Fetchx16Opaque(benchmark::State &state) {
    Setup &s = setup();
    uint16_t value = 0;
    for (auto _ : state) {
        if (ifetchx16(s.id, s.handle, 0x10, &value)) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(DriverPeek16);
BENCHMARK(Fetchx16Opaque);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv, {{"Fetchx16Opaque", "DriverPeek16"}});
}

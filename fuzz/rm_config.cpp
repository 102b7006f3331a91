// The resource manager's test-mode configuration ("<dir>\config", in the
// layout of rsrcmgr.out): any bytes.  The load succeeds exactly when the
// file holds the 30128 bytes of the 269 records; then every record reads
// back and writes out as it came (but for the terminator of its name and
// the reserved fields), each register of each record reads or is a bus
// error, and the controller taken from record 0 is kind 9 or 10.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "rm_bus.h"
#include "rm_record.h"
#include "rm_steps.h"
#include "vxrm.h"
#include "winhost/paths.h"

namespace {

void quiet(const char *) {}

bool reserved(size_t b) { return b == 17 || b == 30 || b == 31 || b == 38 || b == 39 || b == 46 || b == 47 || b >= 110; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace rmgr;
    static const std::string dir = kdio::fuzz::fresh_root() + "/rm";
    static const bool made = kdh_make_dirs(dir.c_str()) == 0;
    FUZZ_CHECK(made, "data directory");
    kdio::fuzz::put_file(dir + "/config", data, size);

    reset_run();
    set_run_thread();
    Run &r = run();
    r.datadir = dir;
    r.opt.test_mode = true;
    rsrc_mgr_register(quiet);
    bool loaded = true;
    try {
        load_stored_config(r);
    } catch (const Fatal &) {
        loaded = false;
    }
    FUZZ_CHECK(loaded == (size >= kDatabaseSize), "%zu bytes %s", size, loaded ? "loaded" : "refused");
    if (!loaded) return 0;
    FUZZ_CHECK(r.stored.size() == kDatabaseSize && std::memcmp(r.stored.data(), data, kDatabaseSize) == 0, "stored");
    FUZZ_CHECK(r.vme.size() == static_cast<size_t>(kVmeRecords), "VME records");

    for (int i = 0; i < kAddresses + kVmeRecords; ++i) {
        const uint8_t *in = data + static_cast<size_t>(i) * kRecordSize;
        dev d;
        record_unpack(in, i, d);
        uint8_t out[kRecordSize];
        record_pack(d, out);
        for (size_t b = 0; b < kRecordSize; ++b)
            FUZZ_CHECK(reserved(b) || out[b] == in[b], "record %d byte %zu", i, b);
        FUZZ_CHECK(out[17] == 0, "record %d name unterminated", i);
        for (int reg = 0; reg < 64; reg += 2) {
            uint16_t v = 0;
            FUZZ_CHECK(stored_register(in, reg, &v) == (d.status != kStatusNone), "record %d register %d", i, reg);
        }
    }
    try {
        identify_controller(r);
    } catch (const Fatal &) {
        return 0;  // the AT-MXI check
    }
    const int kind = r.devices.d[0].kind;
    FUZZ_CHECK(kind == kKindSelfVxi || kind == kKindSelfMxi, "controller kind %d", kind);
    return 0;
}

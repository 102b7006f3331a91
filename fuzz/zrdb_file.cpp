// The embedded controller's device database "DB\RESRCMGR": the input is
// the file, read into records and each record with a name and a media key
// into an entry.  A read that fails gives back every block it took; one
// that succeeds holds 7-bit non-empty keys and 7-bit texts, and its release leaves the arena whole again.
#include <string>

#include "device_list.h"
#include "devfile.h"
#include "fuzz_util.h"
#include "winhost/paths.h"

namespace {

constexpr const char *kPath = "C:\\FUZZ\\DB\\RESRCMGR";

bool plain7(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace zrdb;
    static const std::string host = [] {
        kdio::fuzz::fresh_root();
        FUZZ_CHECK(kdh_make_dirs("C:\\FUZZ\\DB") == 0, "database folder");
        char path[4096];
        FUZZ_CHECK(kdh_host_path(kPath, path, sizeof path) == 0, "database path");
        return std::string(path);
    }();
    kdio::fuzz::put_file(host, data, size);

    RecordArena arena;
    const uint32_t whole = arena.free_bytes();
    Parse p;
    if (!read_database(kPath, arena, p)) {
        FUZZ_CHECK(arena.free_bytes() == whole, "a failed read keeps %u of %u bytes", whole - arena.free_bytes(),
                   whole);
        return 0;
    }
    for (const Record &r : p.records) {
        for (const Assignment &a : r.assignments) {
            FUZZ_CHECK(!a.key.empty(), "an empty key");
            FUZZ_CHECK(plain7(a.key) && plain7(a.value), "a byte above 0x7F");
            FUZZ_CHECK(a.has_value || a.value.empty(), "a value without '='");
        }
        if (!r.find("name") || !r.find("media")) continue;
        Entry e;
        fill_entry(r, e);
        FUZZ_CHECK(e.media >= kUnknown && e.media <= kNet, "media %d", e.media);
    }
    release(arena, p);
    FUZZ_CHECK(arena.free_bytes() == whole, "the release keeps %u of %u bytes", whole - arena.free_bytes(), whole);
    return 0;
}

// The configuration display's database reader and tables: the first byte
// picks a raw file (any other bytes, always shorter than a database) or a
// database of empty records with records of the input laid over it (a
// 16-bit record number, then up to 112 bytes of it, again and again).
// A raw file is refused as the wrong size and nothing is printed; a
// database is shown whole (exit 0, nothing on standard error), every
// table in order, its "none" lines exactly when the records say so, and
// the output stays within what one line per record and table can give
// (the hierarchy shows no device twice).
#include <string>

#include "rmshow_util.h"

namespace {

using kdio::fuzz::Input;

int16_t field(const std::string &db, size_t record, size_t off) {
    const auto *p = reinterpret_cast<const uint8_t *>(db.data()) + record * rmgr::kRecordSize + off;
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string etc = kdio::fuzz::rmshow_etc();
    static const bool names = [] {
        kdio::fuzz::put_text(etc + "/vximanuf.cf", "0x5D7 Maker\n");
        kdio::fuzz::put_text(etc + "/vximodel.cf", "0x5D7 0x101 Model\n");
        return true;
    }();
    FUZZ_CHECK(names, "name files");
    if (!size) return 0;

    Input in(data, size);
    const bool raw = (in.byte() & 1) == 0;
    std::string db;
    if (raw) {
        db = in.rest();
    } else {
        db = kdio::fuzz::empty_database();
        while (!in.empty()) {
            const size_t record = in.value<uint16_t>() % (rmgr::kAddresses + rmgr::kVmeRecords);
            const std::string bytes = in.bytes(rmgr::kRecordSize);
            db.replace(record * rmgr::kRecordSize, bytes.size(), bytes);
        }
    }
    kdio::fuzz::put_text(etc + "/vxi7/rsrcmgr.out", db);
    const rmtest::Shown r = rmtest::show_capture({"vxi7"});
    if (db.size() < rmgr::kDatabaseSize) {
        FUZZ_CHECK(r.code == 1 && r.out.empty(), "short file shown: %d", r.code);
        FUZZ_CHECK(r.err == "Can't read C:\\KDIO\\etc\\vxi7\\rsrcmgr.out!\nDatabase is the wrong size.\n", "%s",
                   r.err.c_str());
        return 0;
    }
    FUZZ_CHECK(r.code == 0 && r.err.empty(), "%d %s", r.code, r.err.c_str());
    const char *const kHeadings[] = {"VXI Current Configuration:\n", "\n\nVXI Device Table:\n", "\n\nVME Device Table:\n",
                                     "\n\nFailed Devices:\n", "\n\nProtocol Support (Msg Based Devices):\n",
                                     "\n\nCommander/Servant Hierarchy;\n", "\n\nMemory Map:\n",
                                     "\n\nInterrupt Request Lines:\n"};
    size_t at = 0;
    for (const char *h : kHeadings) {
        const size_t found = r.out.find(h, at);
        FUZZ_CHECK(found != std::string::npos, "heading %s", h);
        at = found;
    }
    bool any_failed = false, any_vme = false, any_extender = false;
    for (size_t i = 0; i < rmgr::kAddresses; ++i) {
        any_failed = any_failed || field(db, i, 24) == rmgr::kStatusFailed;
        any_extender = any_extender || (i > 0 && field(db, i, 94) == static_cast<int16_t>(i));
    }
    for (size_t i = rmgr::kAddresses; i < rmgr::kAddresses + rmgr::kVmeRecords; ++i)
        any_vme = any_vme || field(db, i, 24) == rmgr::kStatusPassed;
    FUZZ_CHECK((r.out.find("No FAILED devices detected.\n") != std::string::npos) == !any_failed, "failed table");
    FUZZ_CHECK((r.out.find("No VME cards configured.\n") != std::string::npos) == !any_vme, "VME table");
    FUZZ_CHECK((r.out.find("\n\nVXI-MXI Registers:\n") != std::string::npos) == any_extender, "VXI-MXI tables");
    // Per record at most one line per table (four in the registers table,
    // two address-list entries and a slot cell in the slot table), none
    // longer than 160 characters; the headings and legends besides.
    constexpr size_t kBound = (rmgr::kAddresses + rmgr::kVmeRecords) * 16 * 160 + 256 * 8 * 60 + 8192;
    FUZZ_CHECK(r.out.size() <= kBound, "%zu bytes shown", r.out.size());
    return 0;
}

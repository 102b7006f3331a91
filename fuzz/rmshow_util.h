// Shared pieces of the configuration display's harnesses: a root whose
// store names BaseDir C:\KDIO with the folder C:\KDIO\etc\vxi7, a database
// of empty records; a run of the display is the tests' show_capture.
#pragma once

#include <string>

#include "base_dir.h"
#include "rm_record.h"
#include "show_capture.h"

namespace kdio::fuzz {

// The host folder of C:\KDIO\etc (made once per process).
inline const std::string &rmshow_etc() {
    static const std::string etc = [] {
        const std::string &etc = base_etc();
        FUZZ_CHECK(kdh_make_dirs("C:\\KDIO\\etc\\vxi7") == 0, "vxi7 folder");
        return etc;
    }();
    return etc;
}

inline void put_text(const std::string &path, const std::string &text) {
    put_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// A whole database, every record empty.
inline std::string empty_database() {
    std::string db(rmgr::kDatabaseSize, '\0');
    uint8_t rec[rmgr::kRecordSize];
    rmgr::record_pack_empty(rec);
    for (size_t i = 0; i < rmgr::kAddresses + rmgr::kVmeRecords; ++i)
        db.replace(i * rmgr::kRecordSize, rmgr::kRecordSize, reinterpret_cast<char *>(rec), sizeof rec);
    return db;
}

}  // namespace kdio::fuzz

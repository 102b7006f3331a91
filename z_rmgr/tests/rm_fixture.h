// The resource manager's tests: a data directory in the test's root, the
// run's messages captured, and stored configurations built from records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rm_record.h"
#include "rm_run.h"
#include "vxrm.h"
#include "winhost/paths.h"

namespace rmtest {

// The messages of the runs so far, one text per output call.
inline std::vector<std::string> &messages() {
    static std::vector<std::string> m;
    return m;
}
inline void keep_message(const char *text) { messages().emplace_back(text); }
inline std::string all_messages() {
    std::string all;
    for (const std::string &m : messages()) all += m;
    return all;
}

constexpr const char *kDataDir = "C:\\RMDATA";

inline std::string host_of(const std::string &win) {
    char p[4096];
    EXPECT_EQ(kdh_host_path(win.c_str(), p, sizeof p), 0) << win;
    return p;
}

inline void write_file(const std::string &win, const std::string &bytes) {
    FILE *f = std::fopen(host_of(win).c_str(), "wb");
    ASSERT_NE(f, nullptr) << win;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string read_file(const std::string &win) {
    std::string bytes;
    if (FILE *f = std::fopen(host_of(win).c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

inline std::string data_file(const char *name) { return std::string(kDataDir) + "\\" + name; }

// A database (or stored configuration): every record empty but the
// devices given (each at its logical address) and the VME records given
// (in order).
inline std::string database(const std::vector<rmgr::dev> &devices, const std::vector<rmgr::dev> &vme = {}) {
    std::string bytes(rmgr::kDatabaseSize, '\0');
    uint8_t rec[rmgr::kRecordSize];
    auto put = [&](size_t index, const rmgr::dev *d) {
        if (d)
            rmgr::record_pack(*d, rec);
        else
            rmgr::record_pack_empty(rec);
        bytes.replace(index * rmgr::kRecordSize, rmgr::kRecordSize, reinterpret_cast<char *>(rec), sizeof rec);
    };
    for (size_t i = 0; i < rmgr::kAddresses + rmgr::kVmeRecords; ++i) put(i, nullptr);
    for (const rmgr::dev &d : devices) put(static_cast<size_t>(d.la), &d);
    for (size_t i = 0; i < vme.size(); ++i) put(rmgr::kAddresses + i, &vme[i]);
    return bytes;
}

// A stored configuration: every record empty but record 0, the controller
// (passed, message-based, the model and manufacturer given).
inline std::string controller_config(uint16_t model = 0x0105, uint16_t man_id = 0xFFB) {
    rmgr::dev d;
    rmgr::dev_empty(d, 0);
    d.status = rmgr::kStatusPassed;
    d.devclass = rmgr::kClassMessage;
    d.man_id = man_id;
    d.model = model;
    d.memtype = rmgr::kMemNone;
    d.bus = 0;
    return database({d});
}

// The seven files, each empty but for what is given.
struct Files {
    std::string vmedev = "", dynamic = "", cmdrsrvt = "", irq = "", ttltrig = "", names = "", oride = "";
};

class RmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kdh_make_dirs(kDataDir), 0);
        messages().clear();
        rsrc_mgr_register(keep_message);
    }
    void TearDown() override { rsrc_mgr_register(nullptr); }

    void lay_out(const Files &f, bool config = true) {
        const std::pair<const char *, const std::string *> files[] = {
            {"vmedev.cf", &f.vmedev}, {"dynamic.cf", &f.dynamic}, {"cmdrsrvt.cf", &f.cmdrsrvt},
            {"irq.cf", &f.irq},       {"ttltrig.cf", &f.ttltrig}, {"names.cf", &f.names},
            {"oride.cf", &f.oride}};
        for (const auto &[name, text] : files) write_file(data_file(name), *text);
        if (config) write_file(data_file("config"), controller_config());
    }

    // rsrc_mgr_main with "ibusrm" and args.
    int run_rm(std::vector<std::string> args) {
        args.insert(args.begin(), "ibusrm");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return rsrc_mgr_main(static_cast<int>(args.size()), argv.data());
    }

    // A test-mode run on the data directory.
    int run_test_mode(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"-T", "-d", kDataDir};
        args.insert(args.end(), more.begin(), more.end());
        return run_rm(args);
    }

    rmgr::dev record(const std::string &db, int index) {
        rmgr::dev d;
        rmgr::record_unpack(reinterpret_cast<const uint8_t *>(db.data()) + static_cast<size_t>(index) * rmgr::kRecordSize,
                            index, d);
        return d;
    }
};

}  // namespace rmtest

// The default resource manager against the test resource-class library.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kdvisa/errlog.h"
#include "kdvisa/vitable.h"
#include "layout.h"
#include "test_root.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/synch.h"

using namespace visatest;

namespace {

// What the test library recorded, less the TOVL stand-in's lines.
std::vector<std::string> rsrcRecords() {
    std::vector<std::string> out;
    for (const std::string &r : records())
        if (r.rfind("new:", 0) == 0 || r.rfind("delete:", 0) == 0 || r.rfind("nested:", 0) == 0 ||
            r.find("rmtest32") != std::string::npos || r.rfind("reset:", 0) == 0 || r.rfind("done:", 0) == 0)
            out.push_back(r);
    return out;
}

bool logged(const std::string &message) {
    for (const std::string &m : messages())
        if (m == message) return true;
    return false;
}

// What lies under a root folder (relative paths) and the named objects of
// its installation in /dev/shm.
std::vector<std::string> madeFor(const std::string &root) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string());
    char prefix[64];
    if (kdh_object_prefix(root.c_str(), prefix, sizeof prefix) >= sizeof prefix) std::abort();
    for (const auto &e : fs::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

std::string noInstallation(const std::string &root) {
    return "viOpenDefaultRM: no installation in " + root + "; run kdinstall";
}

}  // namespace

TEST(RsrcMgr, CreatesConfiguredResourcesGpibVxiLastAndSkipsBadEntries) {
    standardStore();
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::vector<std::string> created = {"load:rmtest32",       "new:GPIB0::INTFC",      "new:GPIB0::22::INSTR",
                                        "new:GPIB0::3::INSTR", "nested:ok",             "new:GPIB-VXI0::128::INSTR"};
    EXPECT_EQ(rsrcRecords(), created);
    EXPECT_TRUE(logged("doRsrcList: Invalid interface resource driver name for GPIB0::SERVANT, skipping"));
    EXPECT_TRUE(logged("doRsrcList: Invalid resource driver name for GPIB0::5::INSTR, skipping"));
    EXPECT_TRUE(logged("doRsrcList: Error creating resource GPIB0::7::INSTR, skipping"));
    EXPECT_TRUE(logged("osLoadEntryPoint: Can't find 'INSTR_newRsrc'"));
    EXPECT_TRUE(logged("doRsrcList: Error creating resource GPIB0::9::INSTR, skipping"));
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, "GPIB-VXI0::128", VI_NULL, 0, &vi), VI_SUCCESS);
    // The last close takes the command-module resource down first, then the
    // rest in creation order, then the library.
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    std::vector<std::string> all = created;
    for (const char *r : {"delete:GPIB-VXI0::128::INSTR", "delete:GPIB0::INTFC", "delete:GPIB0::22::INSTR",
                          "delete:GPIB0::3::INSTR", "unload:rmtest32"})
        all.push_back(r);
    EXPECT_EQ(rsrcRecords(), all);
}

TEST(RsrcMgr, OpenByNameAndAccessModes) {
    standardStore();
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const struct {
        const char *name;
        ViAccessMode mode;
        ViStatus status;
        const char *opened;  // the resource's name, or the logged message
    } rows[] = {
        {"gpib0::22", VI_NULL, VI_SUCCESS, "GPIB0::22::INSTR"},
        {"GPIB0::22::INSTR", VI_NULL, VI_SUCCESS, "GPIB0::22::INSTR"},
        {"gpib::22", VI_NULL, VI_SUCCESS, "GPIB0::22::INSTR"},
        {"GPIB0::INTFC", VI_NULL, VI_SUCCESS, "GPIB0::INTFC"},
        {"GPIB0::22", VI_SHARED_LOCK, VI_SUCCESS, "GPIB0::22::INSTR"},
        {"GPIB0::22", 0x100, VI_SUCCESS, "GPIB0::22::INSTR"},
        {"GPIB1::22", VI_NULL, VI_ERROR_RSRC_NFOUND, "RsrcMgr::open: \"GPIB1::22\" (\"GPIB1::22::INSTR\")"},
        {"GPIB0::5", VI_NULL, VI_ERROR_RSRC_NFOUND, "RsrcMgr::open: \"GPIB0::5\" (\"GPIB0::5::INSTR\")"},
        {"", VI_NULL, VI_ERROR_RSRC_NFOUND, "RsrcMgr::open: null name"},
        {"GPIB0::22", VI_EXCLUSIVE_LOCK, VI_ERROR_INV_ACC_MODE, "RsrcMgr::open: unsupported access mode"},
        {"GPIB0::22", VI_LOAD_CONFIG, VI_ERROR_INV_ACC_MODE, "RsrcMgr::open: unsupported access mode"},
    };
    for (const auto &r : rows) {
        ViSession vi = 0;
        EXPECT_EQ(viOpen(rm, r.name, r.mode, 0, &vi), r.status) << r.name;
        if (r.status == VI_SUCCESS) {
            char name[256] = {};
            EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
            EXPECT_STREQ(name, r.opened) << r.name;
            EXPECT_EQ(viClose(vi), VI_SUCCESS);
        } else {
            EXPECT_EQ(vi, 0u);
            EXPECT_EQ(messages().back(), r.opened) << r.name;
        }
    }
    std::string longName(80, 'A');
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, longName.c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    // Only a resource-manager session opens.
    ASSERT_EQ(viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi), VI_SUCCESS);
    ViSession other = 0;
    EXPECT_EQ(viOpen(vi, "GPIB0::22", VI_NULL, 0, &other), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

TEST(RsrcMgr, ManagerSessionsShareOneManagerTheLastCloseTearsAllDown) {
    standardStore();
    ViSession rm1 = 0, rm2 = 0, a = 0, b = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm1), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
    EXPECT_NE(rm1, rm2);
    ASSERT_EQ(viOpen(rm1, "GPIB0::22", VI_NULL, 0, &a), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm2, "GPIB0::22", VI_NULL, 0, &b), VI_SUCCESS);
    ViSession parent = 0;
    EXPECT_EQ(viGetAttribute(b, VI_ATTR_RM_SESSION, &parent), VI_SUCCESS);
    EXPECT_EQ(parent, rm2);
    // The first close takes its own sessions only.
    EXPECT_EQ(viClose(rm1), VI_SUCCESS);
    ViUInt32 tmo = 0;
    EXPECT_EQ(viGetAttribute(a, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viGetAttribute(b, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
    size_t loads = rsrcRecords().size();
    EXPECT_EQ(rsrcRecords().back(), "new:GPIB-VXI0::128::INSTR");  // nothing destroyed yet
    EXPECT_EQ(viClose(rm2), VI_SUCCESS);
    auto r = rsrcRecords();
    ASSERT_GT(r.size(), loads);
    EXPECT_EQ(r.back(), "unload:rmtest32");
    // A new manager reads the configuration again and numbers handles afresh.
    ViSession rm3 = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm3), VI_SUCCESS);
    EXPECT_EQ(rm3, rm1);
    EXPECT_EQ(rsrcRecords()[r.size()], "load:rmtest32");
    EXPECT_EQ(viClose(rm3), VI_SUCCESS);
}

TEST(RsrcMgr, AutomaticConfigurationCreatesWhatItFinds) {
    useLogging("TOVL");
    installRsrcLib();
    addIntf(0, "GPIB0", "GPIB", "rmtest");
    const struct {
        const char *found;
        std::vector<std::string> records;
    } rows[] = {
        {"GPIB0::9::INSTR,GPIB0::10::INSTR",
         {"load:rmtest32", "reset:GPIB0", "new:GPIB0::9::INSTR", "new:GPIB0::10::INSTR", "done:GPIB0",
          "delete:GPIB0::9::INSTR", "delete:GPIB0::10::INSTR", "unload:rmtest32"}},
        {"", {"load:rmtest32", "reset:GPIB0", "done:GPIB0", "unload:rmtest32"}},
    };
    for (const auto &row : rows) {
        ::setenv("RMTEST_AUTO", row.found, 1);
        size_t before = rsrcRecords().size();
        ViSession rm = 0;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        EXPECT_EQ(viClose(rm), VI_SUCCESS);
        auto r = rsrcRecords();
        EXPECT_EQ(std::vector<std::string>(r.begin() + before, r.end()), row.records) << row.found;
    }
}

// Under the address sanitizer this shows that nothing leaks: 1000
// sessions, and every tenth cycle both managers, opened and closed; the
// second manager's session is left to its close.
TEST(RsrcMgr, RepeatedOpenAndCloseLeavesNothingBehind) {
    useLogging("TOVL");
    installRsrcLib();
    addIntf(0, "GPIB0", "GPIB");
    addRsrc(0, nullptr, "GPIB0::INTFC", "rmtest");
    addRsrc(0, "dev22", "GPIB0::22::INSTR", "rmtest");
    ViSession rm = 0, rm2 = 0, first = 0;
    for (int i = 0; i < 1000; ++i) {
        if (i % 10 == 0) {
            ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
            if (i == 0) first = rm;
            ASSERT_EQ(rm, first) << i;  // every manager starts with a fresh handle table
            ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
        }
        ViSession vi = 0, kept = 0;
        ASSERT_EQ(viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi), VI_SUCCESS);
        if (i % 10 == 0) {
            ASSERT_EQ(viOpen(rm2, "GPIB0::INTFC", VI_NULL, 0, &kept), VI_SUCCESS);
        }
        ASSERT_EQ(viClose(vi), VI_SUCCESS);
        if (i % 10 == 9) {
            ASSERT_EQ(viClose(rm), VI_SUCCESS);
            ASSERT_EQ(viClose(rm2), VI_SUCCESS);  // closes the sessions kept on it
            ASSERT_EQ(currentViTable(), nullptr) << i;  // the manager is gone, with its table
        }
    }
}

// Threads that each open and close their own manager session: a manager's
// end (which leaves the VISA lock while its resources go) and the next
// one's start never overlap, so no new manager loses its library or its
// handle table to the old one's end, and (under the address sanitizer)
// nothing leaks.
TEST(RsrcMgr, ThreadsWithTheirOwnManagerSessionsNeverOverlapAnEndAndAStart) {
    useLogging("TOVL");
    installRsrcLib();
    addIntf(0, "GPIB0", "GPIB");
    addRsrc(0, nullptr, "GPIB0::INTFC", "rmtest");
    addRsrc(0, "dev22", "GPIB0::22::INSTR", "rmtest");
    constexpr int THREADS = 8, ROUNDS = 100;
    std::atomic<int> failures{0};
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < ROUNDS; ++i) {
                ViSession rm = 0, vi = 0;
                ViUInt32 tmo = 0;
                bool ok = viOpenDefaultRM(&rm) == VI_SUCCESS && viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi) == VI_SUCCESS &&
                          viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo) == VI_SUCCESS && viClose(vi) == VI_SUCCESS;
                if (rm && viClose(rm) != VI_SUCCESS) ok = false;
                if (!ok) ++failures;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(currentViTable(), nullptr);
}

// A root that does not exist, or holds no store, is no installation: the
// open fails and makes nothing there (no folder, no store or lock file, no
// named object).  Once the store is laid out the next open goes through.
// The root without a store comes first, where the first open of the
// process would make the VISA lock.
TEST(RsrcMgr, OpensOnlyInAnInstallation) {
    const struct {
        const char *what;
        std::string root;
    } rows[] = {{"root without store", kdio::test::make_root()},
                {"missing root", kdio::test::make_root() + "/missing"}};
    for (const auto &row : rows) {
        kdio::test::use_root(row.root);
        bool existed = std::filesystem::exists(row.root);
        for (int i = 0; i < 2; ++i) {
            ViSession rm = 99;
            EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_SYSTEM_ERROR) << row.what;
            EXPECT_EQ(rm, 0u) << row.what;
        }
        EXPECT_EQ(std::filesystem::exists(row.root), existed) << row.what;
        EXPECT_EQ(madeFor(row.root), std::vector<std::string>()) << row.what;
        ASSERT_EQ(kdinstall::make_folders(), "") << row.what;
        ASSERT_EQ(kdinstall::write_default_store(), "") << row.what;
        ViSession rm = 0;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS) << row.what;
        EXPECT_EQ(viClose(rm), VI_SUCCESS) << row.what;
    }
}

// The refusal is in the VISA log of every call and on standard error once
// per process.
TEST(RsrcMgr, NoInstallationIsLoggedAndToldOnStandardErrorOnce) {
    std::string file;
    ASSERT_TRUE(captureDebugOutput(&file));
    useLogging("ODS");
    warnLog("log on");  // the logging mode is read from this root's store
    std::string root = kdio::test::make_root();
    kdio::test::use_root(root);
    testing::internal::CaptureStderr();
    ViSession rm = 0;
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), noInstallation(root) + "\n");
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
        if (line.find("Error=bfff0000,\"VI_ERROR_SYSTEM_ERROR: System error\": " + noInstallation(root)) !=
            std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(madeFor(root), std::vector<std::string>());
}

// Searching through the C API on the default installation: ASRL1::INSTR
// on INTF0, the command module GPIB0::9::0::INSTR on INTF1 and
// GPIB3::5::INSTR behind the LAN gateway of INTF6 are configured; the
// bench's GPIB devices GPIB0::5::INSTR and GPIB0::22::INSTR,
// GPIB1::5::INSTR on INTF3 and GPIB2::5::INSTR on INTF8, the embedded
// controller's VXI1 devices and those behind the command module
// (GPIB-VXI0) are found by the scans (through the in-process kernel host;
// VXI0, behind the 1394 link, is not reached without the bench's services).
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>

#include "config_store.h"
#include "find_fixture.h"
#include "layout.h"
#include "visa.h"
#include "winhost/registry.h"

TEST(SearchDefaultInstallation, FindsTheSerialAndGpibInstruments) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    ASSERT_EQ(kdinstall::write_services(), "");
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const struct {
        const char *expr;
        std::set<std::string> found;
    } cases[] = {
        {"?*INSTR",
         {"ASRL1::INSTR", "GPIB0::5::INSTR", "GPIB0::22::INSTR", "GPIB0::9::0::INSTR", "GPIB1::5::INSTR", "GPIB2::5::INSTR",
          "GPIB3::5::INSTR", "VXI1::0::INSTR", "VXI1::24::INSTR", "VXI1::32::INSTR", "GPIB-VXI0::0::INSTR",
          "GPIB-VXI0::24::INSTR", "GPIB-VXI0::32::INSTR"}},
        // With the kernel host up, the MEMACC resources of VXI1 and
        // GPIB-VXI0 are made too.
        {"?*",
         {"ASRL1::INSTR", "GPIB0::5::INSTR", "GPIB0::22::INSTR", "GPIB0::9::0::INSTR", "GPIB1::5::INSTR", "GPIB2::5::INSTR",
          "GPIB3::5::INSTR", "VXI1::MEMACC", "VXI1::0::INSTR", "VXI1::24::INSTR", "VXI1::32::INSTR", "GPIB-VXI0::MEMACC",
          "GPIB-VXI0::0::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::32::INSTR"}},
        {"ASRL?*", {"ASRL1::INSTR"}},
        {"GPIB?*",
         {"GPIB0::5::INSTR", "GPIB0::22::INSTR", "GPIB0::9::0::INSTR", "GPIB1::5::INSTR", "GPIB2::5::INSTR", "GPIB3::5::INSTR",
          "GPIB-VXI0::MEMACC", "GPIB-VXI0::0::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::32::INSTR"}},
        {"GPIB1?*", {"GPIB1::5::INSTR"}},
        {"GPIB0::22::INSTR", {"GPIB0::22::INSTR"}},
    };
    for (const auto &c : cases) {
        ViFindList list = 0;
        ViUInt32 n = 0;
        char desc[256] = {};
        ASSERT_EQ(viFindRsrc(rm, const_cast<ViString>(c.expr), &list, &n, desc), VI_SUCCESS) << c.expr;
        std::set<std::string> found{desc};
        for (ViUInt32 i = 1; i < n; ++i) {
            EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS) << c.expr;
            found.insert(desc);
        }
        EXPECT_EQ(n, c.found.size()) << c.expr;
        EXPECT_EQ(found, c.found) << c.expr;
        viClose(list);
    }
    bool cleared = false;
    EXPECT_EQ(findtest::failedSearch(rm, "TCPIP?*", &cleared), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    ::unsetenv("KDIO_KERNEL_HOST");
}

// The default installation without its resource entries and scans.
TEST(SearchDefaultInstallation, EmptyExpressionsFailAndNoExpressionFindsAnything) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    const std::string root = CONFIG_ROOT;
    for (const char *key : {"\\INTF0\\VISAIntfRsrc\\ASRL1::INSTR", "\\INTF1\\VISADev\\GPIB0::9::0\\GPIB0::9::0::INSTR",
                            "\\INTF1\\VISADev\\GPIB0::9::0", "\\INTF6\\VISADev\\GPIB3::5\\GPIB3::5::INSTR",
                            "\\INTF6\\VISADev\\GPIB3::5"})
        ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (root + key).c_str()), ERROR_SUCCESS) << key;
    ASSERT_EQ(kdinstall::write_no_scans(), "");
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    bool cleared = false;
    EXPECT_EQ(findtest::failedSearch(rm, "", &cleared), VI_ERROR_INV_EXPR);
    EXPECT_TRUE(cleared);
    // An expression's errors show when the first resource is tested; with
    // none, every search finds nothing.
    // Without the pointer probes, which read the process's memory map on
    // every call and are tested on their own.
    ASSERT_EQ(viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 2), VI_SUCCESS);
    std::mt19937 random(4711);
    for (int i = 0; i < 2000; ++i) {
        std::string expr = findtest::randomExpression(random);
        ASSERT_EQ(findtest::failedSearch(rm, expr.c_str(), &cleared), VI_ERROR_RSRC_NFOUND) << expr;
        ASSERT_TRUE(cleared);
    }
    ASSERT_EQ(viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 0), VI_SUCCESS);
    for (const char *e : {"?*", "A**", "?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*#"})
        EXPECT_EQ(findtest::failedSearch(rm, e, &cleared), VI_ERROR_RSRC_NFOUND) << e;
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

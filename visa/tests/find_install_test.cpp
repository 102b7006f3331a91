// Searching through the C API on the default installation, which
// configures one VISA resource, ASRL1::INSTR.
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "config_store.h"
#include "find_fixture.h"
#include "layout.h"
#include "visa.h"
#include "winhost/registry.h"

TEST(SearchDefaultInstallation, FindsTheSerialInstrument) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    for (const char *e : {"?*INSTR", "ASRL?*", "?*"}) {
        ViFindList list = 0;
        ViUInt32 n = 0;
        char desc[256] = {};
        EXPECT_EQ(viFindRsrc(rm, e, &list, &n, desc), VI_SUCCESS) << e;
        EXPECT_EQ(n, 1u) << e;
        EXPECT_STREQ(desc, "ASRL1::INSTR") << e;
        viClose(list);
    }
    bool cleared = false;
    EXPECT_EQ(findtest::failedSearch(rm, "GPIB?*", &cleared), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

// The default installation without its resource entries.
TEST(SearchDefaultInstallation, EmptyExpressionsFailAndNoExpressionFindsAnything) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    const std::string rsrcs = std::string(CONFIG_ROOT) + "\\INTF0\\VISAIntfRsrc";
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (rsrcs + "\\ASRL1::INSTR").c_str()), ERROR_SUCCESS);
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

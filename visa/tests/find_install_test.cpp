// Searching through the C API on the default installation, which
// configures no VISA resources.
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "find_fixture.h"
#include "layout.h"
#include "visa.h"

TEST(SearchDefaultInstallation, EmptyExpressionsFailAndNoExpressionFindsAnything) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_build(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(viFindRsrc(rm, "", &list, &count, desc), VI_ERROR_INV_EXPR);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0u);
    // An expression's errors show when the first resource is tested; with
    // none, every search finds nothing.
    // Without the pointer probes, which read the process's memory map on
    // every call and are tested on their own.
    ASSERT_EQ(viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 2), VI_SUCCESS);
    std::mt19937 random(4711);
    for (int i = 0; i < 2000; ++i) {
        std::string expr = findtest::randomExpression(random);
        list = count = 77;
        ASSERT_EQ(viFindRsrc(rm, expr.c_str(), &list, &count, desc), VI_ERROR_RSRC_NFOUND) << expr;
        ASSERT_EQ(list, 0u);
        ASSERT_EQ(count, 0u);
    }
    ASSERT_EQ(viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 0), VI_SUCCESS);
    for (const char *e : {"?*", "A**", "?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*#"})
        EXPECT_EQ(viFindRsrc(rm, e, &list, &count, desc), VI_ERROR_RSRC_NFOUND) << e;
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

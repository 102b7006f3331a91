/*
 * Checks how Windows paths turn into host paths below the test root, which names pass as plain
 * file names, and how long the returned root text stays usable. The mapping cases go through
 * host(), which turns any failure into one marker string, so good and bad paths compare alike. The
 * case-matching test makes its directories first, because only entries that exist can lend their
 * spelling to a path.
 */
#include <gtest/gtest.h>
#include <string>

#include "test_root.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace {
std::string host(const char *win) {
    char p[4096];
    return kdh_host_path(win, p, sizeof p) == ERROR_SUCCESS ? std::string(p) : std::string("<error>");
}
}  // namespace

TEST(Paths, WindowsPathsMapBelowTheRoot) {
    const std::string &r = kdio::test::root();
    EXPECT_EQ(host("C:\\VXIPNP\\winnt\\kdvisa\\"), r + "/c/VXIPNP/winnt/kdvisa");
    EXPECT_EQ(host("d:/x/./y"), r + "/d/x/y");
    // A path without a drive letter lands on drive c.
    EXPECT_EQ(host("\\WINDOWS"), r + "/c/WINDOWS");
    EXPECT_EQ(host("C:\\..\\..\\etc\\passwd"), r + "/c/etc/passwd");  // never above the drive
    EXPECT_EQ(host("/already/host"), "/already/host");
    EXPECT_EQ(host("\\\\server\\share"), "<error>");
    EXPECT_EQ(host("C:\\a:b"), "<error>");
}

TEST(Paths, NamesMatchExistingEntriesWithoutCase) {
    ASSERT_EQ(kdh_make_dirs("C:\\KDIO\\IntfCfg"), ERROR_SUCCESS);
    // The existing directories take their spelling from the disk, while new.ini does not exist and
    // keeps the caller's.
    EXPECT_EQ(host("c:\\kdio\\INTFCFG\\new.ini"), kdio::test::root() + "/c/KDIO/IntfCfg/new.ini");
    EXPECT_TRUE(kdh_path_exists("C:\\kdio\\intfcfg"));
    EXPECT_FALSE(kdh_path_exists("C:\\kdio\\nothing"));
    char small[4];
    EXPECT_EQ(kdh_host_path("C:\\long\\path", small, sizeof small), ERROR_FILENAME_EXCED_RANGE);
}

TEST(Paths, PlainFileNames) {
    for (const char *ok : {"rsport32", "vclass32.dll", "a.b"}) EXPECT_TRUE(kdh_is_plain_file_name(ok)) << ok;
    for (const char *bad : {"", ".", "..", "a/b", "..\\x", "C:x"}) EXPECT_FALSE(kdh_is_plain_file_name(bad)) << bad;
    EXPECT_FALSE(kdh_is_plain_file_name(nullptr));
}

TEST(Paths, RootTextOutlivesOtherCallsOfTheLayer) {
    // Printing both texts in one call must work: neither frees the other's.
    const char *root = kdh_root();
    const char *store = kdh_registry_file();
    // Compares addresses, not text: a second call must return the same pointer.
    EXPECT_EQ(kdh_root(), root);
    EXPECT_EQ(std::string(store), std::string(root) + "/registry.reg");
    EXPECT_EQ(kdh_registry_file(), store);
    EXPECT_EQ(std::string(root), kdio::test::root());
}

/*
 * Checks the store routines through their public functions, with put laying down keys and values
 * and exists looking for keys afterwards. The expected results pin down the return values, the
 * fallback to defaults and the edges of the buffer sizes. The tests count on starting from a store
 * without config_root, since some of them expect a failure until put creates it. The base folder
 * is cached per process, so the two BaseDir tests, which expect different answers, cannot share
 * one process.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "store_fixture.h"
#include "test_root.h"

using storetest::exists;
using storetest::put;

TEST(ConfigStore, BaseDirIsReadOnceAndFallsBackToDot) {
    EXPECT_STREQ(get_base_dir(), ".");
    put("", {{"BaseDir", "C:\\KDIO"}});
    EXPECT_STREQ(get_base_dir(), ".");  // kept for the life of the process
}

TEST(ConfigStore, BaseDirFromTheStore) {
    put("", {{"BaseDir", "C:\\KDIO"}});
    EXPECT_STREQ(get_base_dir(), "C:\\KDIO");
}

TEST(ConfigStore, ReadIntConvertsDecimalOnly) {
    // With the terminator, "long" takes 17 bytes and misses the 16-byte limit, while "fits" takes
    // exactly 16. The hex text stops at the x and gives 0, not the default, because the value does
    // exist.
    put("INTF1", {{"hex", "0x10"}, {"mixed", "  42abc"}, {"long", "1234567890123456"}, {"fits", "123456789012345"}});
    struct {
        const char *name;
        int want;
    } cases[] = {{"hex", 0}, {"mixed", 42}, {"long", -7}, {"fits", static_cast<int>(std::atoi("123456789012345"))},
                 {"missing", -7}};
    for (const auto &c : cases) EXPECT_EQ(read_tovl_config_int("INTF1", c.name, -7), c.want) << c.name;
    EXPECT_EQ(read_tovl_config_int("NoSuchSection", "hex", 3), 3);
    EXPECT_EQ(read_tovl_config_int(nullptr, "hex", 3), 3);
    // The 200 characters push the key path over its 127-character limit, so the default comes back
    // without a key being opened.
    EXPECT_EQ(read_tovl_config_int(std::string(200, 'x').c_str(), "hex", 3), 3);
}

TEST(ConfigStore, ReadTextReturnsStoredSizeOrCopiesDefault) {
    put("INTF2", {{"Name", "gpib0"}, {"Big", std::string(50, 'b')}});
    char dest[20] = "junk";
    // A stored value counts its terminator, so "gpib0" gives 6; the default "abc" below gives only
    // its length, 3.
    EXPECT_EQ(read_tovl_config("INTF2", "Name", "def", dest, sizeof dest), 6);
    EXPECT_STREQ(dest, "gpib0");
    EXPECT_EQ(read_tovl_config("INTF2", "Missing", "abc", dest, sizeof dest), 3);
    EXPECT_STREQ(dest, "abc");
    // The 50 characters and their terminator need 51 bytes, more than the 20 of dest, so the
    // default replaces the value as a whole instead of a cut piece of it.
    EXPECT_EQ(read_tovl_config("INTF2", "Big", "dflt", dest, sizeof dest), 4);
    EXPECT_STREQ(dest, "dflt");
    // A default longer than the destination is cut, never written past it.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(read_tovl_config("INTF2", "Missing", "longdefault", small, sizeof small), 3);
    EXPECT_STREQ(small, "lon");
    std::strcpy(dest, "keep");
    // A null default is refused before dest is touched, so the earlier text must survive.
    EXPECT_EQ(read_tovl_config("INTF2", "Name", nullptr, dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "keep");
}

TEST(ConfigStore, UpdateCreatesSectionsAndDeletes) {
    EXPECT_EQ(update_tovl_config("INTF7\\VISADev", "x", "1"), 0);  // no config_root yet
    // An empty section with no values creates just config_root, which is all the next update needs
    // to make INTF7 and VISADev.
    put("", {});
    EXPECT_EQ(update_tovl_config("INTF7\\VISADev", "x", "1"), 1);
    EXPECT_TRUE(exists("INTF7\\VISADev"));
    char dest[8];
    EXPECT_EQ(read_tovl_config("INTF7\\VISADev", "x", "", dest, sizeof dest), 2);
    EXPECT_EQ(update_tovl_config("INTF7\\VISADev", "x", nullptr), 1);
    EXPECT_EQ(update_tovl_config("INTF7\\VISADev", "x", nullptr), 0);  // already gone
    // The empty section stands for config_root itself, for the writer and for the reader alike.
    EXPECT_EQ(update_tovl_config("", "Top", "v"), 1);
    EXPECT_EQ(read_tovl_config("", "Top", "", dest, sizeof dest), 2);
}

TEST(ConfigStore, AvailableSectionStopsAtFirstGapAndCreatesNothing) {
    char dest[16];
    EXPECT_EQ(get_available_intf_section(dest), 1);
    EXPECT_STREQ(dest, "INTF0");
    for (const char *s : {"INTF0", "INTF1", "INTF3"}) put(s, {});
    EXPECT_EQ(get_available_intf_section(dest), 1);
    EXPECT_STREQ(dest, "INTF2");
    EXPECT_FALSE(exists("INTF2"));
    // Asking again gives the same name, because the first answer reserved nothing.
    EXPECT_EQ(get_available_intf_section(dest), 1);
    EXPECT_STREQ(dest, "INTF2");
}

TEST(ConfigStore, AvailableSectionWhenAllAreTaken) {
    // The loop makes 301 keys, since INTF300 is a valid name here although the interface table
    // reads only up to INTF299.
    for (int n = 0; n <= 300; ++n) put("INTF" + std::to_string(n), {});
    char dest[16] = "x";
    EXPECT_EQ(get_available_intf_section(dest), 0);
    EXPECT_STREQ(dest, "");
}

TEST(ConfigStore, DeleteKeyTreeRemovesNestedKeys) {
    put("INTF4", {{"Name", "serial"}});
    // Several levels and siblings make the recursion empty each child before it deletes the
    // parent.
    put("INTF4\\VISADev\\488\\ASRL1::INSTR", {{"Driver", "vclass"}});
    put("INTF4\\VISADev\\489", {});
    put("INTF4\\VISAIntfRsrc\\ASRL1::INTFC", {});
    put("INTF5", {});
    EXPECT_EQ(generic_delete_interface_entry("INTF4"), 1);
    EXPECT_FALSE(exists("INTF4"));
    EXPECT_TRUE(exists("INTF5"));
    EXPECT_EQ(generic_delete_interface_entry("INTF4"), 1);  // a missing section is fine
    HKEY root;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    // Unlike generic_delete_interface_entry, this call reports that the subkey could not be
    // opened.
    EXPECT_EQ(delete_key_tree(root, "INTF4"), 0);
    EXPECT_EQ(delete_key_tree(root, ""), 0);  // never the parent itself
    EXPECT_TRUE(exists("INTF5"));
    EXPECT_EQ(delete_key_tree(root, "INTF5"), 1);
    RegCloseKey(root);
    EXPECT_FALSE(exists("INTF5"));
}

// Without config_root there is nothing to open, so the answer is 0, whereas a missing section
// below an existing root gives 1.
TEST(ConfigStore, DeleteEntryWithoutRoot) { EXPECT_EQ(generic_delete_interface_entry("INTF0"), 0); }

TEST(ConfigStore, ParseNumber) {
    struct {
        const char *text;
        uint32_t want;
    } cases[] = {{" \t0x1f", 31}, {"0x1F", 31}, {"0b101", 5}, {"017", 15}, {"0", 0},   {"12abc", 12},
                 {"0X1F", 0},     {"0B101", 0}, {"  42", 42},  {"019", 1},  {"0x", 0},  {"4294967295", 4294967295u},
                 {"", 0},         {"-3", 0}};
    // The text is printed with a failure, as the loop would not otherwise show which case broke.
    for (const auto &c : cases) EXPECT_EQ(parse_number(c.text), c.want) << c.text;
    EXPECT_EQ(parse_number(nullptr), 0u);
}

TEST(ConfigStore, PlatformFollowsTheVersionWord) {
    ::unsetenv("KDIO_OS_VERSION");
    // The variable changes between calls in one process, so the test also requires that the
    // platform is worked out afresh each time and not cached.
    EXPECT_EQ(get_platform(), 1);
    ::setenv("KDIO_OS_VERSION", "95", 1);
    EXPECT_EQ(get_platform(), 2);
    ::setenv("KDIO_OS_VERSION", "WIN32S", 1);
    EXPECT_EQ(get_platform(), 3);
    ::unsetenv("KDIO_OS_VERSION");
}

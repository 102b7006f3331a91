/*
 * Drives the registry calls from a single process and compares them with the text file that holds
 * the store. The checks run in both directions: some write through the calls and look at the file
 * with file_text, others write the file by hand and read it through the calls. Where a call must
 * be refused, several tests also compare the file or the key's counts to see that nothing was
 * changed. The tests that write the file replace it whole or in place at kdh_registry_file, so the
 * calls after that must notice the new content.
 */
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "reg_helpers.h"
#include "test_root.h"
#include "winhost/registry.h"

using namespace regtest;

namespace {

// Goes past the registry calls and so shows what is really on disk. A file that cannot be opened
// gives an empty string.
std::string file_text() {
    std::ifstream f(kdh_registry_file());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
    HKEY k = create("SOFTWARE\\Test\\PARAMS");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(set_sz(k, "rsport", "LU,Name"), ERROR_SUCCESS);
    RegCloseKey(k);

    HKEY r = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TEST\\Params", 0, KEY_READ, &r), ERROR_SUCCESS);
    EXPECT_EQ(get_sz(r, "RSPORT"), "LU,Name");
    char name[64];
    // Goes in as the buffer's size and comes back as the name's length without the NUL, so 64
    // becomes 6 for "PARAMS".
    DWORD len = sizeof name;
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\test", 0, KEY_READ, &parent), ERROR_SUCCESS);
    // The name comes back as it was spelled at creation, although the keys were opened with other
    // spellings.
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "PARAMS");
    EXPECT_EQ(len, 6u);
    RegCloseKey(parent);
    RegCloseKey(r);
    EXPECT_NE(file_text().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\PARAMS]"), std::string::npos);
}

TEST(Registry, SubkeysEnumerateAlphabeticallyWithoutCaseValuesInWriteOrder) {
    HKEY k = create("SOFTWARE\\Order");
    // Created out of order on purpose. Names compare character by character in upper case: "AB",
    // "ALIASES", "A_B" follow from B < L < _, and "INTF10" comes before "INTF2" because 1 < 2, not
    // by number.
    for (const char *n : {"intf2", "Aliases", "INTF10", "a_b", "AB", "PARAMS"}) {
        HKEY s = nullptr;
        ASSERT_EQ(RegCreateKeyA(k, n, &s), ERROR_SUCCESS);
        RegCloseKey(s);
    }
    // Upper-case order: '_' (0x5F) sorts after letters.
    EXPECT_EQ(subkey_names(k), (std::vector<std::string>{"AB", "Aliases", "a_b", "INTF10", "intf2", "PARAMS"}));

    for (const char *n : {"zeta", "Alpha", "mid"}) set_sz(k, n, n);
    set_sz(k, "ALPHA", "again");  // rewriting keeps the first position and name
    // "ALPHA" is neither a fourth entry nor moved to the end: it found "Alpha" and replaced only
    // its data.
    EXPECT_EQ(value_names(k), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    EXPECT_EQ(get_sz(k, "alpha"), "again");
    RegCloseKey(k);
}

// Writes one value for each awkward form of data, closes the key, then reads all of them back
// through a new handle and compares type, size and bytes.
TEST(Registry, TypesAndSizesRoundTripThroughTheFile) {
    HKEY k = create("SOFTWARE\\Types");
    const DWORD dw = 0x12345678;
    const BYTE flag = 1;
    std::string bin(300, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values in the first 256
    // steps, as 7 shares no factor with 256. Index 37 gives 259, stored as 3.
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 7);
    // The literal adds a NUL of its own, so sizeof is 9 and the data ends in the two NULs that
    // close a REG_MULTI_SZ.
    const char multi[] = "one\0two\0";
    const char expand[] = "%ROOT%\\bin";
    const char odd[] = "line\nbreak \"quoted\" back\\slash";
    ASSERT_EQ(RegSetValueExA(k, "dw", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dw), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "flag", 0, REG_BINARY, &flag, 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "bin", 0, REG_BINARY, reinterpret_cast<const BYTE *>(bin.data()),
                             static_cast<DWORD>(bin.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(multi), sizeof multi),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(expand), sizeof expand),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "odd", 0, REG_SZ, reinterpret_cast<const BYTE *>(odd), sizeof odd), ERROR_SUCCESS);
    // Stored without a NUL, it must come back as exactly 3 bytes with none added.
    ASSERT_EQ(RegSetValueExA(k, "nonul", 0, REG_SZ, reinterpret_cast<const BYTE *>("abc"), 3), ERROR_SUCCESS);
    // A null name means the key's default value. It is asked for below with an empty name and
    // stands as @ in the file.
    ASSERT_EQ(set_sz(k, nullptr, "default"), ERROR_SUCCESS);
    // Quotes and backslashes have a meaning in the file's syntax, so both the name and the data
    // must survive being escaped.
    ASSERT_EQ(set_sz(k, "quote\"name\\x", "C:\\VXIPNP\\"), ERROR_SUCCESS);
    RegCloseKey(k);

    // The bytes expected back, NUL included where one was stored: "default" is 7 + 1 = 8, and the
    // path is 10 + 1 = 11.
    struct Case {
        const char *name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {"dw", REG_DWORD, std::string(reinterpret_cast<const char *>(&dw), 4)},
        {"flag", REG_BINARY, std::string(1, '\1')},
        {"bin", REG_BINARY, bin},
        {"multi", REG_MULTI_SZ, std::string(multi, sizeof multi)},
        {"exp", REG_EXPAND_SZ, std::string(expand, sizeof expand)},
        {"odd", REG_SZ, std::string(odd, sizeof odd)},
        {"nonul", REG_SZ, "abc"},
        {"", REG_SZ, std::string("default", 8)},
        {"quote\"name\\x", REG_SZ, std::string("C:\\VXIPNP\\", 11)},
    };
    HKEY r = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", 0, KEY_READ, &r), ERROR_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExA(r, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.bytes.size());
        std::vector<BYTE> buf(size + 1);
        // One byte too few. For the one-byte "flag" this is a length of 0 with a real buffer,
        // which must still be ERROR_MORE_DATA and not pass as a question about the size.
        DWORD small = size - 1;
        if (size > 0) {
            EXPECT_EQ(RegQueryValueExA(r, c.name, nullptr, &type, buf.data(), &small), ERROR_MORE_DATA);
        }
        EXPECT_EQ(small, size);  // a short buffer is an error, and tells the size
        // Offers one byte more than needed, so that n has to come back lowered to the true size
        // for the comparison to hold.
        DWORD n = size + 1;
        ASSERT_EQ(RegQueryValueExA(r, c.name, nullptr, &type, buf.data(), &n), ERROR_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), n), c.bytes);
    }
    RegCloseKey(r);
    EXPECT_NE(file_text().find("\"dw\"=dword:12345678"), std::string::npos);
    EXPECT_NE(file_text().find("@=\"default\""), std::string::npos);
}

TEST(Registry, OpenCreateAndDeleteRules) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    DWORD disp = 0;
    // One call makes all the missing levels. The disposition speaks of the last one, C.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    // B was made on the way to C, so it counts as existing now. From here k is the handle to B,
    // which is used again after B is deleted.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);

    EXPECT_EQ(RegDeleteValueA(k, "nothing"), ERROR_FILE_NOT_FOUND);
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
    // Deleting does not reach down into subkeys, so C has to go before B can.
    EXPECT_EQ(RegDeleteKeyA(a, "B"), ERROR_ACCESS_DENIED);  // still has C
    EXPECT_EQ(RegDeleteKeyA(a, "B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(a, "B\\C"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(a, "b"), ERROR_SUCCESS);
    // A handle to a deleted key answers that it was deleted.
    EXPECT_EQ(set_sz(k, "x", "y"), ERROR_KEY_DELETED);
    RegCloseKey(k);
    RegCloseKey(a);
}

TEST(Registry, BadInputGivesErrorCodes) {
    HKEY k = nullptr;
    // One character more than the 255 that Windows allows in a key name.
    std::string long_name(256, 'k');
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, long_name.c_str(), &k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\double", &k), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "\\leading", &k), ERROR_BAD_PATHNAME);
    // A value that no call handed out must be turned down by the open and by the close.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    k = create("SOFTWARE\\Bad");
    std::string long_value(KDH_REG_MAX_VALUE_NAME + 1, 'v');
    EXPECT_EQ(set_sz(k, long_value.c_str(), "x"), ERROR_INVALID_PARAMETER);
    // No data is acceptable only with a size of 0. Here 4 bytes are promised and none given.
    EXPECT_EQ(RegSetValueExA(k, "n", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    // Too small for "LongerName", which needs 10 characters and a NUL.
    char name[4];
    DWORD len = sizeof name;
    HKEY s = nullptr;
    RegCreateKeyA(k, "LongerName", &s);
    RegCloseKey(s);
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // There is one subkey, so index 1 is past the end, and that answer must come even though the
    // buffer is small.
    EXPECT_EQ(RegEnumKeyExA(k, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 1u);
    // The two refused writes above must have left no value behind.
    EXPECT_EQ(values, 0u);
    RegCloseKey(k);
}

// In the file a name stands within one line, in quotes or brackets, so a line break in it cannot
// be allowed. The same character in a value's data must come through unchanged.
TEST(Registry, NamesWithControlCharactersAreRefused) {
    HKEY k = create("SOFTWARE\\Ctl");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(set_sz(k, "bad\nname", "x"), ERROR_INVALID_PARAMETER);
    HKEY s = nullptr;
    EXPECT_EQ(RegCreateKeyA(k, "bad\rkey", &s), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(set_sz(k, "good", "multi\nline value"), ERROR_SUCCESS);  // data may hold anything
    EXPECT_EQ(get_sz(k, "good"), "multi\nline value");
    RegCloseKey(k);
}

TEST(Registry, ChangeBehindTheCacheIsSeen) {
    // Another writer can leave the same inode, size and time stamp (coarse
    // clocks); the reader must still see the new text.
    HKEY k = create("SOFTWARE\\Cache");
    ASSERT_EQ(set_sz(k, "v", "AAAA"), ERROR_SUCCESS);
    // Reading first makes this process hold the old text, without which the later read would prove
    // nothing.
    EXPECT_EQ(get_sz(k, "v"), "AAAA");
    struct stat before;
    ASSERT_EQ(::stat(kdh_registry_file(), &before), 0);
    std::string text = file_text();
    // The new text has the same length as the old, so the size of the file does not change.
    text.replace(text.find("AAAA"), 4, "BBBB");
    {
        // Opening for both input and output does not truncate, and the text is written over the
        // old in place, so the inode stays the same.
        std::fstream f(kdh_registry_file(), std::ios::in | std::ios::out | std::ios::binary);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Access time first and modification time second, as utimensat expects. With the old times
    // back, inode, size and modification time all match the earlier state.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, kdh_registry_file(), times, 0), 0);
    EXPECT_EQ(get_sz(k, "v"), "BBBB");
    RegCloseKey(k);
}

TEST(Registry, MalformedFileIsReportedAndNeverOverwritten) {
    const std::string bad = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"v\"=bogus:12\n";
    {
        std::ofstream f(kdh_registry_file());
        f << bad;
    }
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, KEY_READ, &k), ERROR_BADDB);
    // Creating a key would write the store anew and lose the text that could not be read, so it
    // must fail just as opening does.
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", &k), ERROR_BADDB);
    EXPECT_EQ(file_text(), bad);
    EXPECT_NE(std::string(kdh_registry_problem()).find("line 4"), std::string::npos) << kdh_registry_problem();
    {
        std::ofstream f(kdh_registry_file());
        f << "garbage\n";
    }
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", &k), ERROR_BADDB);
    EXPECT_EQ(file_text(), "garbage\n");
    { std::ofstream f(kdh_registry_file(), std::ios::trunc); }
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", &k), ERROR_BADDB);  // an emptied file is no store
    EXPECT_EQ(file_text(), "");
}

TEST(Registry, HandEditedFileIsRead) {
    {
        std::ofstream f(kdh_registry_file());
        // Has what a person's editor may leave: CRLF line ends, a comment, other case in the key,
        // and a hex value carried over to a second line by a backslash.
        f << "REGEDIT4\r\n\r\n; a comment\r\n[HKEY_LOCAL_MACHINE\\Software\\Hand\\Deep]\r\n"
             "\"Bytes\"=hex:01,02,\\\r\n  03\r\n\"Text\"=\"a \\\"b\\\"\"\r\n";
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\HAND\\deep", 0, KEY_READ, &k), ERROR_SUCCESS);
    BYTE b[8];
    DWORD n = sizeof b;
    ASSERT_EQ(RegQueryValueExA(k, "bytes", nullptr, nullptr, b, &n), ERROR_SUCCESS);
    ASSERT_EQ(n, 3u);
    // The third byte stands on the continued line, so a value of 3 shows that the two lines were
    // joined.
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(get_sz(k, "Text"), "a \"b\"");
    RegCloseKey(k);
}

TEST(Registry, KeyPathsStayWithinTheRegistryLimits) {
    // Builds a path of the given number of names, counting SOFTWARE as the first: chain(3) is
    // SOFTWARE\k\k.
    auto chain = [](size_t levels) {
        std::string p = "SOFTWARE";
        for (size_t i = 1; i < levels; ++i) p += "\\k";
        return p;
    };
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, chain(KDH_REG_MAX_DEPTH).c_str(), &k), ERROR_SUCCESS);
    RegCloseKey(k);
    // Taken after the deepest allowed key was made, so the comparison further down covers only the
    // refused calls.
    std::string before = file_text();
    // Too deep in one call, in 20 000 levels, and below an open key.
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, chain(KDH_REG_MAX_DEPTH + 1).c_str(), &k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, chain(20000).c_str(), &k), ERROR_INVALID_PARAMETER);
    // This key is one level above the limit, so "a" alone would still fit and "a\b" goes one too
    // far. The depth above the handle must be counted too.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, chain(KDH_REG_MAX_DEPTH - 1).c_str(), 0, KEY_READ, &k),
              ERROR_SUCCESS);
    HKEY deeper = nullptr;
    EXPECT_EQ(RegCreateKeyA(k, "a\\b", &deeper), ERROR_INVALID_PARAMETER);
    // One more level is allowed here, so the length of the name is the only reason to refuse.
    EXPECT_EQ(RegCreateKeyA(k, std::string(KDH_REG_MAX_KEY_NAME + 1, 'n').c_str(), &deeper),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
    EXPECT_EQ(file_text(), before);
    // The deepest key reads back from the file.
    std::string deepest = chain(KDH_REG_MAX_DEPTH);
    {
        std::ofstream f(kdh_registry_file());
        // The added line break makes the file differ from what this process last wrote, while the
        // keys in it stay the same.
        f << before << "\n";
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, deepest.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST(Registry, FilesBeyondTheLimitsAreBadStores) {
    // A key 200 000 levels deep (400 KB), one a level too deep, a key name
    // too long: every reader gets ERROR_BADDB, none dies.
    std::string deep = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 200000; ++i) deep += "\\k";
    deep += "]\n\"v\"=\"x\"\n";
    std::string one_too_deep = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE";
    // The loop includes its upper bound and so adds one name more than the limit.
    for (size_t i = 0; i <= KDH_REG_MAX_DEPTH; ++i) one_too_deep += "\\k";
    one_too_deep += "]\n";
    std::string long_name =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(KDH_REG_MAX_KEY_NAME + 1, 'n') + "]\n";
    for (const std::string *text : {&deep, &one_too_deep, &long_name}) {
        {
            std::ofstream f(kdh_registry_file(), std::ios::trunc);
            f << *text;
        }
        HKEY k = nullptr;
        // None of the files has a SOFTWARE key. ERROR_BADDB instead of ERROR_FILE_NOT_FOUND shows
        // that the whole store was rejected before any lookup.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), ERROR_BADDB);
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", &k), ERROR_BADDB);
        EXPECT_NE(std::string(kdh_registry_problem()).find("line 3"), std::string::npos) << kdh_registry_problem();
        EXPECT_EQ(file_text(), *text);
    }
}

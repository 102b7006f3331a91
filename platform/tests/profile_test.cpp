/*
 * Checks reading and writing of INI files, both WIN.INI and files named by the caller. Some tests
 * write the file text directly and read it through the profile functions; others write through the
 * functions and compare the text on disk, so parser and writer are checked apart. The two tests on
 * blanks share blanks.ini: the first leaves an empty section behind, which the second can start
 * from.
 */
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "test_root.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace {
std::string winini_host() {
    char p[4096];
    // The directory has to exist first, because an ofstream creates the file but not the
    // directories above it.
    kdh_make_dirs("C:\\WINDOWS");
    kdh_host_path("C:\\WINDOWS\\WIN.INI", p, sizeof p);
    return p;
}
}  // namespace

TEST(Profile, WindowsRulesForReading) {
    {
        // Opening truncates what an earlier test left. The enclosing block closes the stream, so
        // the text is on disk before the first read.
        std::ofstream f(winini_host());
        f << "; comment\r\n[Ports]\r\nCOM3:=19200,e,7,2\r\n  Spaced  =  padded value  \r\n"
             "quoted=\"  inner  \"\r\nnum=42abc\r\n[other]\r\nk=v\r\n";
    }
    char buf[64];
    // Section and key are spelled in another case than in the file, as names match without regard
    // to case.
    struct Case {
        const char *section, *key, *def;
        const char *want;
    } cases[] = {
        {"ports", "com3:", "9600,N,8,1", "19200,e,7,2"},
        {"PORTS", "spaced", "", "padded value"},
        {"Ports", "quoted", "", "  inner  "},
        {"ports", "COM4:", "9600,N,8,1", "9600,N,8,1"},
        {"nosection", "x", "def  ", "def"},  // trailing blanks of a default go
        {"ports", "missing", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        DWORD n = GetProfileStringA(c.section, c.key, c.def, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want);
        // The result counts the characters copied, without the closing NUL.
        EXPECT_EQ(n, std::strlen(c.want));
    }
    // Reading a number stops at the first character that is no digit, so "42abc" gives 42.
    EXPECT_EQ(GetProfileIntA("ports", "num", 5), 42u);
    EXPECT_EQ(GetProfileIntA("ports", "none", 5), 5u);

    char small[6];
    // Six bytes hold five characters and the NUL, so "19200,e,7,2" is cut to "19200" and the
    // result is 5.
    EXPECT_EQ(GetProfileStringA("ports", "com3:", "", small, sizeof small), 5u);
    EXPECT_STREQ(small, "19200");

    char list[64];
    DWORD n = GetProfileStringA(nullptr, nullptr, "", list, sizeof list);
    // A null section lists the section names, each ended by a NUL that counts: 6 + 6 = 12. The
    // explicit length keeps std::string from stopping at the first NUL.
    EXPECT_EQ(std::string(list, n), std::string("Ports\0other\0", 12));
    // A null key lists the keys of the section in the same form.
    n = GetProfileStringA("other", nullptr, "", list, sizeof list);
    EXPECT_EQ(std::string(list, n), std::string("k\0", 2));
}

TEST(Profile, WritingKeepsTheRestOfTheFile) {
    {
        std::ofstream f(winini_host());
        f << "; keep me\n[ports]\nCOM1:=9600,n,8,1\n\n[later]\nx=1\n";
    }
    ASSERT_TRUE(WriteProfileStringA("Ports", "COM2:", "4800,o,8,1"));
    // An existing key is replaced in its place but takes the caller's spelling, so COM1: becomes
    // com1:.
    ASSERT_TRUE(WriteProfileStringA("ports", "com1:", "1200,n,8,1"));
    ASSERT_TRUE(WriteProfileStringA("new", "a", "b"));
    // A null key deletes the whole section, its header included.
    ASSERT_TRUE(WriteProfileStringA("later", nullptr, nullptr));
    ASSERT_TRUE(WriteProfileStringA("new", "gone", nullptr));  // deleting a missing key is fine
    std::ifstream f(winini_host());
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // COM2: was added after the last key of its section, ahead of the blank line. The comment and
    // that blank line stay, and the new section stands at the end.
    EXPECT_EQ(text, "; keep me\n[ports]\ncom1:=1200,n,8,1\nCOM2:=4800,o,8,1\n\n[new]\na=b\n");
}

TEST(Profile, PrivateFilesAndBadInput) {
    ASSERT_TRUE(WritePrivateProfileStringA("Cfg232", "Ports", "1,2", "C:\\KDIO\\intfcfg\\intfcfg.ini"));
    char buf[16];
    // Another spelling of path, section and key must reach the same entry.
    GetPrivateProfileStringA("cfg232", "ports", "", buf, sizeof buf, "c:\\kdio\\INTFCFG\\INTFCFG.INI");
    EXPECT_STREQ(buf, "1,2");
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", "x.ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", "\\\\server\\share\\x.ini"));
    // Without a file name the default is returned: "d", one character.
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buf, sizeof buf, nullptr), 1u);
}

TEST(Profile, BlanksAroundNamesCountForNothingWhenWritingOrReading) {
    // Repeated writes must update one entry. Were a copy added each time, the delete below would
    // leave others behind.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePrivateProfileStringA("sec ", " k", "v", "blanks.ini"));
    char buf[16];
    EXPECT_EQ(GetPrivateProfileStringA("sec", "k", "default", buf, sizeof buf, "blanks.ini"), 1u);
    EXPECT_STREQ(buf, "v");
    GetPrivateProfileStringA(" SEC ", "K ", "default", buf, sizeof buf, "blanks.ini");
    EXPECT_STREQ(buf, "v");
    ASSERT_TRUE(WritePrivateProfileStringA(" sec", "k ", nullptr, "blanks.ini"));
    GetPrivateProfileStringA("sec", "k", "gone", buf, sizeof buf, "blanks.ini");
    EXPECT_STREQ(buf, "gone");
    char host[4096];
    kdh_host_path("C:\\WINDOWS\\blanks.ini", host, sizeof host);
    std::ifstream f(host);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Deleting the last key keeps the section header.
    EXPECT_EQ(text, "[sec]\n");
}

// The blanks around a caller's section or key name are no part of it, for
// the reader as for the writer, as they are none of the names in the file.
TEST(Profile, BlanksAroundNamesAreOneRuleForReaderAndWriter) {
    // A tab counts as a blank too.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePrivateProfileStringA("sec ", " k\t", "v", "blanks.ini"));
    // Replaces the same entry under another spelling, so each lookup below must find "w" and not
    // "v".
    ASSERT_TRUE(WritePrivateProfileStringA("\tSEC", "K ", "w", "blanks.ini"));
    char buf[32];
    struct Case {
        const char *section, *key;
    } cases[] = {{"sec", "k"}, {"sec ", "k"}, {" sec", " k "}, {"SEC\t", "K"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
        GetPrivateProfileStringA(c.section, c.key, "default", buf, sizeof buf, "blanks.ini");
        EXPECT_STREQ(buf, "w");
    }
    char list[64];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, "blanks.ini");
    // The header keeps its first spelling, sec, although the last write said SEC.
    EXPECT_EQ(std::string(list, n), std::string("sec\0", 4));
    n = GetPrivateProfileStringA(" sec ", nullptr, "", list, sizeof list, "blanks.ini");
    EXPECT_EQ(std::string(list, n), std::string("K\0", 2));  // as last written
    ASSERT_TRUE(WritePrivateProfileStringA(" sec", "k ", nullptr, "blanks.ini"));
    GetPrivateProfileStringA("sec", "k", "gone", buf, sizeof buf, "blanks.ini");
    EXPECT_STREQ(buf, "gone");
    // Removes the section itself, so the list of sections that follows is empty.
    ASSERT_TRUE(WritePrivateProfileStringA("sec\t", nullptr, nullptr, "blanks.ini"));
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, "blanks.ini"), 0u);
}

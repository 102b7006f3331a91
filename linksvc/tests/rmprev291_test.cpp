// rmPrev291 on a download area laid out by each test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_store.h"
#include "fwutils.h"
#include "layout.h"
#include "winhost/winhost.h"

namespace {

// Runs rmprev291_run over revision folders made in the download area and checks which folders
// stay, the return code and the text written. The fixture first makes the install folders and the
// default configuration store, which the run needs for BaseDir. Tests lay out folders with
// revision(), capture one run with run() and look at the result with present(). Layouts tried one
// after another in a test share the area, so it is emptied between them.
const std::string kArea = std::string(kdinstall::kBaseDir) + "\\Drivers\\fwlina\\download";

// Turns a Windows path into the host path that the standard file calls need. EXPECT is used
// because ASSERT cannot stand in a function that returns a value.
std::string host(const std::string &winpath) {
    char buf[1024];
    EXPECT_EQ(kdh_host_path(winpath.c_str(), buf, sizeof buf), 0);
    return buf;
}

class RmPrev291 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
    }
    // A revision folder with one image in it.
    void revision(const std::string &name) {
        ASSERT_EQ(kdh_make_dirs((kArea + "\\" + name).c_str()), 0);
        std::ofstream(host(kArea + "\\" + name) + "/intflash.bin") << name;
    }
    bool present(const std::string &name) { return kdh_path_exists((kArea + "\\" + name).c_str()) == 1; }
    // Collects the run's output through a temporary file, rewound before reading because writing
    // left the position at its end. The text is cleared first, so one string can serve several
    // runs.
    int run(std::string *text) {
        std::FILE *out = std::tmpfile();
        const int rc = rmprev291_run(out);
        std::rewind(out);
        text->clear();
        // c is an int so that a byte 0xFF is not taken for EOF.
        for (int c; (c = std::fgetc(out)) != EOF;) *text += static_cast<char>(c);
        std::fclose(out);
        return rc;
    }
};

}  // namespace

TEST_F(RmPrev291, AllButTheTwoNewestAndTheDriversPickGo) {
    const struct {
        std::vector<std::string> folders, removed;
    } cases[] = {
        {{"A.01.00", "A.02.05", "A.02.06"}, {"A.01.00"}},
        {{"1.0.1", "1.0.2", "A.0.1"}, {"1.0.1"}},  // 'A' ranks above '1'
        {{"A.02.05", "A.02.06", "a.00.01", "b.00.01"}, {"A.02.05"}},  // A.02.06 is what the driver loads
        {{"A.01.00", "A.02.05"}, {}},
        {{"A.1.5", "A.01.05", "A.01.04", "A.01.03"}, {"A.01.03"}},  // equal values rank alike
    };
    for (const auto &c : cases) {
        // Folders left from the case before would count among the newest; on the first pass a
        // missing area is no error.
        std::filesystem::remove_all(host(kArea));
        for (const std::string &f : c.folders) revision(f);
        std::string text;
        EXPECT_EQ(run(&text), 0);
        EXPECT_EQ(text, "");
        for (const std::string &f : c.folders) {
            const bool gone = std::find(c.removed.begin(), c.removed.end(), f) != c.removed.end();
            EXPECT_EQ(present(f), !gone) << f;
        }
    }
}

// Both bad names have one dot where a revision has two. A.01.00 would go from the same layout
// without them, so its presence shows that nothing was removed before the stop.
TEST_F(RmPrev291, ANameOutsideTheRuleStopsEverything) {
    for (const char *bad : {"A.0102", "B.7"}) {
        std::filesystem::remove_all(host(kArea));
        for (const char *f : {"A.01.00", "A.02.05", "A.02.06", bad}) revision(f);
        std::string text;
        EXPECT_EQ(run(&text), -1) << bad;
        EXPECT_TRUE(present("A.01.00")) << bad;
    }
    std::filesystem::remove_all(host(kArea));
    revision("AB");  // not a revision's name: passed over by the listing
    ASSERT_EQ(kdh_make_dirs(kArea.c_str()), 0);
    std::string text;
    EXPECT_EQ(run(&text), -1);
    // With AB alone, nothing matches the pattern, and an empty listing is reported as a failed
    // search.
    EXPECT_EQ(text, "getRevInfo:FindFirstFile(" + kArea + "\\?.*.*) failed\n");
}

// Only what lies directly in an old folder goes: a link as a link, and a
// folder inside stops that folder's removal.
TEST_F(RmPrev291, LinksAreRemovedAsLinksAndFoldersAreNotEntered) {
    for (const char *f : {"A.01.00", "A.01.01", "A.02.05", "A.02.06"}) revision(f);
    const std::string outside = std::string(kdh_root()) + "/outside.bin";
    std::ofstream(outside) << "keep";
    // Following this link would delete or empty outside.bin, which is checked below.
    ASSERT_EQ(symlink(outside.c_str(), (host(kArea + "\\A.01.00") + "/extmain.bin").c_str()), 0);
    ASSERT_EQ(kdh_make_dirs((kArea + "\\A.01.01\\sub").c_str()), 0);
    std::ofstream(host(kArea + "\\A.01.01\\sub") + "/deep.bin") << "deep";
    std::string text;
    // The folder that could not be removed shows only in the text: the run still returns 0, and
    // A.01.00 goes all the same.
    EXPECT_EQ(run(&text), 0);
    EXPECT_FALSE(present("A.01.00"));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(present("A.01.01\\sub\\deep.bin"));
    EXPECT_NE(text.find("remove " + kArea + "\\A.01.01\\sub failed\n"), std::string::npos) << text;
}

TEST_F(RmPrev291, WithoutBaseDirNothingIsRemoved) {
    for (const char *f : {"A.01.00", "A.02.05", "A.02.06"}) revision(f);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // SetUp wrote the value, so it is deleted here; the three folders would otherwise lose
    // A.01.00.
    ASSERT_EQ(RegDeleteValueA(key, "BaseDir"), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string text;
    EXPECT_EQ(run(&text), -1);
    EXPECT_EQ(text, "rmPrev291: no BaseDir in the configuration store\n");
    EXPECT_TRUE(present("A.01.00"));
}

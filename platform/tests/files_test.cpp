// New files, renames and deletes that never go through a symbolic link.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_root.h"
#include "winhost/files.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

namespace {

std::string host(const char *win) {
    char p[4096];
    return kdh_host_path(win, p, sizeof p) == ERROR_SUCCESS ? std::string(p) : std::string("<error>");
}

std::string text_of(const char *win) {
    std::string out;
    if (FILE *f = std::fopen(host(win).c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
        std::fclose(f);
    }
    return out;
}

void put(const char *win, const char *text) {
    FILE *f = std::fopen(host(win).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

TEST(Files, NewFilesAreMadeOnlyWhereNothingIs) {
    ASSERT_EQ(kdh_make_dirs("C:\\F"), ERROR_SUCCESS);
    FILE *f = kdh_create_new_file("C:\\F\\a.out");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(::stat(host("C:\\F\\a.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(kdh_create_new_file("C:\\F\\a.out"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // A link, even a dangling one, is something: its target is not made.
    ASSERT_EQ(::symlink(host("C:\\F\\target").c_str(), host("C:\\F\\link").c_str()), 0);
    EXPECT_EQ(kdh_create_new_file("C:\\F\\link"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(kdh_path_exists("C:\\F\\target"));
    EXPECT_EQ(kdh_create_new_file("C:\\NOFOLDER\\x"), nullptr);
    EXPECT_EQ(kdh_create_new_file(nullptr), nullptr);
}

TEST(Files, RenameReplacesALinkItselfAndDeleteRemovesOnlyTheLink) {
    ASSERT_EQ(kdh_make_dirs("C:\\F"), ERROR_SUCCESS);
    put("C:\\F\\victim", "keep");
    put("C:\\F\\new", "fresh");
    ASSERT_EQ(::symlink(host("C:\\F\\victim").c_str(), host("C:\\F\\db").c_str()), 0);
    EXPECT_FALSE(MoveFileExA("C:\\F\\new", "C:\\F\\db", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileExA("C:\\F\\new", "C:\\F\\db", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(text_of("C:\\F\\db"), "fresh");
    EXPECT_EQ(text_of("C:\\F\\victim"), "keep");
    EXPECT_FALSE(kdh_path_exists("C:\\F\\new"));
    ASSERT_TRUE(MoveFileExA("C:\\F\\db", "C:\\F\\db2", 0));
    EXPECT_FALSE(MoveFileExA("C:\\F\\db", "C:\\F\\db3", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileExA("C:\\F\\db2", "C:\\F\\db3", 0x8));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ASSERT_EQ(::symlink(host("C:\\F\\victim").c_str(), host("C:\\F\\link").c_str()), 0);
    ASSERT_TRUE(DeleteFileA("C:\\F\\link"));
    EXPECT_EQ(text_of("C:\\F\\victim"), "keep");
    EXPECT_FALSE(DeleteFileA("C:\\F\\link"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace

namespace {

// A file's text, read through the host path.
std::string text_at(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
        std::fclose(f);
    }
    return out;
}

}  // namespace

// A symbolic link planted under the name of a replacement's temporary
// (a member of the installation's group may write the folder) is neither
// followed nor put in the file's place: the write goes to a new file of
// its own and the link's target keeps its text.
TEST(Files, AReplacementsTemporaryIsNeverAPlantedLink) {
    ASSERT_EQ(kdh_make_dirs("C:\\F"), ERROR_SUCCESS);
    put("C:\\F\\victim", "keep");
    const std::string ini = host("C:\\F\\cfg.ini");
    for (int n : {0, 1, 2})
        ASSERT_EQ(::symlink(host("C:\\F\\victim").c_str(),
                            (ini + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(n)).c_str()),
                  0);
    ASSERT_EQ(::symlink(host("C:\\F\\victim").c_str(), (ini + ".tmp." + std::to_string(::getpid())).c_str()), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "C:\\F\\cfg.ini"));
    EXPECT_EQ(text_of("C:\\F\\victim"), "keep");
    struct stat st;
    ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(text_at(ini), "[s]\nk=v\n");
}

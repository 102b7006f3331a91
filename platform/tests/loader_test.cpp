/*
 * Checks how Windows library names turn into host library files, how entries are found by name and
 * by ordinal, which files may be loaded at all, and which Windows version the layer reports. The
 * loader tests take ready-built libraries from one folder fixed at build time, and some put links
 * or copies of them under the test root. Environment variables steer the search path, a library's
 * refusal to initialise and the reported version. They belong to the whole process, so the tests
 * unset them when done, or a later test would inherit them.
 */
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "test_root.h"
#include "winhost/loader.h"
#include "winhost/osversion.h"
#include "winhost/paths.h"

namespace {
const std::string kDir = KDH_TESTLIB_DIR;
}

TEST(Loader, WindowsNamesMapToHostLibraries) {
    char f[4096];
    ASSERT_EQ(kdh_library_file("VCLASS32.DLL", f, sizeof f), ERROR_SUCCESS);
    EXPECT_STREQ(f, "libvclass32.so");
    // With a path, the drive becomes the folder c under the root and the folders keep their case.
    // Only the last part is lowered and given the lib prefix and .so ending.
    ASSERT_EQ(kdh_library_file("C:\\VXIPNP\\winnt\\kdvisa\\vclass32.dll", f, sizeof f), ERROR_SUCCESS);
    EXPECT_EQ(std::string(f), kdio::test::root() + "/c/VXIPNP/winnt/kdvisa/libvclass32.so");
}

TEST(Loader, BindsByNameAndOrdinalAndCountsReferences) {
    std::string name = kDir + "/KDHTESTLIB.DLL";
    HMODULE a = LoadLibraryA(name.c_str());
    ASSERT_NE(a, nullptr);
    // Different case and no .DLL ending, yet both names lead to the same file, so the same module
    // handle comes back with a second reference.
    HMODULE b = LoadLibraryA((kDir + "/kdhtestlib").c_str());
    EXPECT_EQ(a, b);
    auto answer = reinterpret_cast<int (*)(void)>(GetProcAddress(a, "testlib_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto one = reinterpret_cast<int (*)(void)>(GetProcAddress(a, KDH_ORDINAL(1)));
    auto two = reinterpret_cast<int (*)(void)>(GetProcAddress(a, KDH_ORDINAL(2)));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one(), 42);
    EXPECT_EQ(two(), 7);
    // The library's ordinal table has entries for 1 and 2, so 3 is reported as a missing
    // procedure.
    EXPECT_EQ(GetProcAddress(a, KDH_ORDINAL(3)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(a, "no_such_entry"), nullptr);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(FreeLibrary(b));
    // Two loads allow two frees. The third finds no reference left and has to fail rather than
    // release the module again.
    EXPECT_FALSE(FreeLibrary(b));
}

TEST(Loader, AModuleAnswersOnlyForItsOwnExports) {
    // kdhtestdep links kdhtestlib: neither its entries, its ordinal table nor
    // its init check belong to kdhtestdep.
    ::setenv("KDH_TESTLIB_REFUSE", "1", 1);
    // With the variable set, kdhtestlib would refuse to initialise if its check were asked. The
    // load succeeds only if the check found through the dependency is not taken for kdhtestdep's
    // own.
    HMODULE dep = LoadLibraryA((kDir + "/kdhtestdep.dll").c_str());
    ::unsetenv("KDH_TESTLIB_REFUSE");
    ASSERT_NE(dep, nullptr);
    auto own = reinterpret_cast<int (*)(void)>(GetProcAddress(dep, "testdep_answer"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own(), 43);
    // A plain dlsym on a module's handle searches its dependencies too and would find this entry
    // in kdhtestlib, so the loader has to tell whose entry it got.
    EXPECT_EQ(GetProcAddress(dep, "testlib_answer"), nullptr);
    EXPECT_EQ(GetProcAddress(dep, KDH_ORDINAL(1)), nullptr);
    FreeLibrary(dep);
}

TEST(Loader, ALinkedLibraryFindsTheLibrariesBesideItsFile) {
    // The root's system folder holds a link to kdhtestorigin, which finds
    // kdhtestlib through $ORIGIN: beside the file, not beside the link.
    char sys[4096];
    ASSERT_EQ(kdh_host_path("C:\\WINDOWS\\SYSTEM32", sys, sizeof sys), ERROR_SUCCESS);
    ASSERT_EQ(kdh_make_dirs("C:\\WINDOWS\\SYSTEM32"), ERROR_SUCCESS);
    std::string link = std::string(sys) + "/libkdhtestorigin.so";
    // The folder has to exist before the link can be made. The link must not exist yet, because
    // symlink fails on a taken name and the next test makes the same one.
    ASSERT_EQ(::symlink((kDir + "/libkdhtestorigin.so").c_str(), link.c_str()), 0);
    // The test puts nothing but the link in the system folder, so the dependency is found only
    // when $ORIGIN stands for the folder of the real file.
    HMODULE m = LoadLibraryA("kdhtestorigin.dll");
    ASSERT_NE(m, nullptr);
    auto own = reinterpret_cast<int (*)(void)>(GetProcAddress(m, "testdep_answer"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own(), 43);
    FreeLibrary(m);
}

TEST(Loader, ALibrarysFileNameIsTheOneItWasFoundBy) {
    // Found through the link in the system folder: its own folder is the
    // link's, not that of the file the link points to.
    char sys[4096];
    ASSERT_EQ(kdh_make_dirs("C:\\WINDOWS\\SYSTEM32"), ERROR_SUCCESS);
    ASSERT_EQ(kdh_host_path("C:\\WINDOWS\\SYSTEM32", sys, sizeof sys), ERROR_SUCCESS);
    const std::string link = std::string(sys) + "/libkdhtestorigin.so";
    ASSERT_EQ(::symlink((kDir + "/libkdhtestorigin.so").c_str(), link.c_str()), 0);
    HMODULE m = LoadLibraryA("kdhtestorigin.dll");
    ASSERT_NE(m, nullptr);
    auto fn = reinterpret_cast<const void *>(GetProcAddress(m, "testdep_answer"));
    ASSERT_NE(fn, nullptr);
    char name[4096];
    ASSERT_EQ(kdh_module_file_name(fn, name, sizeof name), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), link);
    // A size equal to the length of the name leaves no room for the NUL, so it is one byte short
    // and refused.
    EXPECT_EQ(kdh_module_file_name(fn, name, link.size()), ERROR_INSUFFICIENT_BUFFER);
    FreeLibrary(m);
    // One the dynamic linker loaded: the name it keeps.
    ASSERT_EQ(kdh_module_file_name(reinterpret_cast<const void *>(&LoadLibraryA), name, sizeof name),
              ERROR_SUCCESS);
    EXPECT_NE(std::string(name).find("libwinhost"), std::string::npos) << name;
    static int not_code;
    EXPECT_EQ(kdh_module_file_name(nullptr, name, sizeof name), ERROR_INVALID_PARAMETER);
    // The address is a valid one here, so the null buffer is what the call has to refuse.
    EXPECT_EQ(kdh_module_file_name(&not_code, nullptr, 10), ERROR_INVALID_PARAMETER);
}

TEST(Loader, SearchPathAndRefusals) {
    ::setenv("KDIO_LIBPATH", kDir.c_str(), 1);
    HMODULE m = LoadLibraryA("kdhtestlib.dll");
    ASSERT_NE(m, nullptr);
    FreeLibrary(m);
    EXPECT_EQ(LoadLibraryA("nosuchlib32.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA((kDir + "/missing.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    ::setenv("KDH_TESTLIB_REFUSE", "1", 1);
    // The search path still leads to the file, so the load gets as far as the library's own check.
    // The error is therefore the failed initialisation and not a missing module.
    EXPECT_EQ(LoadLibraryA("kdhtestlib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    ::unsetenv("KDH_TESTLIB_REFUSE");
    ::unsetenv("KDIO_LIBPATH");
}

TEST(OsVersion, TheExtendedRecordGivesTheSameAnswers) {
    struct Case {
        const char *setting;
        DWORD major, minor, build, platform;
    };
    // For 95 the build number also carries the version in its high word: 4 in the top byte, 0 in
    // the next, and 950 in the low word, which makes 0x040003B6. The other two rows have the bare
    // build number.
    const Case cases[] = {{nullptr, 4, 0, 1381, VER_PLATFORM_WIN32_NT},
                          {"95", 4, 0, 0x04000000u | 950, VER_PLATFORM_WIN32_WINDOWS},
                          {"win32s", 3, 10, 0, VER_PLATFORM_WIN32s}};
    for (const Case &c : cases) {
        if (c.setting)
            ::setenv("KDIO_OS_VERSION", c.setting, 1);
        else
            ::unsetenv("KDIO_OS_VERSION");
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionExA(&info));
        EXPECT_EQ(info.dwMajorVersion, c.major) << (c.setting ? c.setting : "NT");
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.dwBuildNumber, c.build);
        EXPECT_EQ(info.dwPlatformId, c.platform);
    }
    ::unsetenv("KDIO_OS_VERSION");
    // Five DWORDs make 20 bytes and the text field adds 128, which gives 148. Callers state this
    // size in the record, so the layout must not change.
    static_assert(sizeof(OSVERSIONINFOA) == 148);
    OSVERSIONINFOA short_record{};
    // Four bytes short of the full record. The call has to refuse it and leave the other fields
    // alone, which the zero major version below shows.
    short_record.dwOSVersionInfoSize = 144;
    EXPECT_FALSE(GetVersionExA(&short_record));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(short_record.dwMajorVersion, 0u);
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(OsVersion, DefaultIsNtAndASettingSelectsAnother) {
    ::unsetenv("KDIO_OS_VERSION");
    EXPECT_EQ(GetVersion() & 0x80000000u, 0u);
    ::setenv("KDIO_OS_VERSION", "95", 1);
    // The top two bits tell the platforms apart: both clear or only the top one clear for NT, both
    // set for 95, and only the top one set for win32s.
    EXPECT_EQ(GetVersion() & 0xC0000000u, 0xC0000000u);
    ::setenv("KDIO_OS_VERSION", "win32s", 1);
    EXPECT_EQ(GetVersion() & 0xC0000000u, 0x80000000u);
    ::unsetenv("KDIO_OS_VERSION");
}

// A library is loaded only from a folder, and as a file, that no one but
// the installation's owner (or the system) may write: a group member's
// library, or one in a folder the group may write, is refused.
TEST(Loader, OnlyLibrariesTheInstallationsOwnerAloneMayWriteAreLoaded) {
    // Every refused row differs from the first in one respect only, so a wrong result points to
    // the check concerned. For example, 0775 adds the group's write bit to the folder and 0757
    // adds the one for others.
    struct Case {
        const char *what;
        mode_t folder, file;
        bool other_owner;
        bool loads;
    } cases[] = {
        {"owner-only folder and file", 0755, 0644, false, true},
        {"a folder the group may write", 0775, 0644, false, false},
        {"a folder anyone may write", 0757, 0644, false, false},
        {"a file the group may write", 0755, 0664, false, false},
        {"a file of another owner", 0755, 0644, true, false},
    };
    std::string lib;
    {
        // The library is copied byte by byte, not linked, because the modes and the owner are
        // changed below and the built file must keep its own.
        std::ifstream in(kDir + "/libkdhtestlib.so", std::ios::binary);
        lib.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(lib.empty());
    int n = 0;
    for (const Case &c : cases) {
        const std::string dir = kdio::test::root() + "/libs" + std::to_string(n++);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << c.what;
        const std::string file = dir + "/libkdhtestlib.so";
        // The unnamed stream closes at the end of this statement, so the whole library is on disk
        // before it is loaded.
        std::ofstream(file, std::ios::binary) << lib;
        // Modes given at creation are cut by the umask: 022 would turn 0775 into 0755 and the case
        // would test nothing. chmod sets the exact bits.
        ASSERT_EQ(::chmod(file.c_str(), c.file), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
        if (c.other_owner) {
            if (::geteuid() != 0) continue;  // only the system may give a file away
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        HMODULE m = LoadLibraryA((dir + "/KDHTESTLIB.DLL").c_str());
        EXPECT_EQ(m != nullptr, c.loads) << c.what;
        if (m) {
            FreeLibrary(m);
        } else {
            // The refusal has its own code, so a library that is present but not acceptable is not
            // reported as missing.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
        }
    }
}

// Driver files: loading by path and by plain name, the boot drivers of the
// store, unloading.
#include <unistd.h>

#include "ktest_fixture.h"
#include "winhost/paths.h"

#include "nthost/store_registry.h"

namespace {

// Links the test driver into the installation's drivers folder.
void install_driver(const char *file) {
    // ASSERT returns from this helper only, so after a failure here the calling test still goes
    // on.
    ASSERT_EQ(kdh_make_dirs("C:\\WINDOWS\\SYSTEM32\\DRIVERS"), 0);
    char host[4096];
    std::string win = std::string("C:\\WINDOWS\\SYSTEM32\\DRIVERS\\") + file;
    ASSERT_EQ(kdh_host_path(win.c_str(), host, sizeof host), 0);
    // symlink fails if the name exists, so a name can be installed only once per drivers folder.
    ASSERT_EQ(symlink(KTEST32_SYS, host), 0);
}

void service(const char *name, DWORD type, DWORD start, const char *image) {
    HKEY k;
    std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0xF003F, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "Type", 0, 4, reinterpret_cast<const BYTE *>(&type), 4);
    RegSetValueExA(k, "Start", 0, 4, reinterpret_cast<const BYTE *>(&start), 4);
    // The size counts the terminating NUL, hence strlen + 1.
    if (image)
        RegSetValueExA(k, "ImagePath", 0, 2, reinterpret_cast<const BYTE *>(image), static_cast<DWORD>(strlen(image) + 1));
    RegCloseKey(k);
}

// Proves that the driver behind the device runs: what is written must come back. The handle stays
// open across the unload attempt, which must be refused, and is closed last so that the caller's
// own unload can succeed.
void expect_echo(const char *device) {
    kh_file *f = nullptr;
    ASSERT_EQ(kh_create(device, &f), STATUS_SUCCESS) << device;
    ULONG_PTR n;
    // Three bytes are read into four zeroed ones, so the text stays terminated.
    char buf[4] = {};
    EXPECT_EQ(kh_write(f, "sys", 3, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(kh_read(f, buf, 3, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf), "sys");
    EXPECT_EQ(kh_unload_driver("ktest"), STATUS_INVALID_DEVICE_REQUEST);  // a handle is open
    kh_close(f);
}

// Gives the whole log as one string, or an empty one if the file can't be opened. Lines longer
// than the buffer arrive in pieces and are joined again.
std::string event_log() {
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    std::string text;
    if (FILE *log = std::fopen(path, "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, log)) text += line;
        std::fclose(log);
    }
    return text;
}

}  // namespace

TEST(Loader, ADriverFileLoadsByPathOrPlainNameAndUnloads) {
    ASSERT_EQ(kh_load_driver_file("ktest", KTEST32_SYS), STATUS_SUCCESS);
    expect_echo("ktest000");
    // A fault in a DPC of the file is logged under its service.
    kh_file *d = nullptr;
    ASSERT_EQ(kh_create("ktest001", &d), STATUS_SUCCESS);
    // Kind 0 makes the driver's fault DPC raise STATUS_INVALID_PARAMETER, the 0xC000000D looked
    // for in the log below.
    ULONG kind = 0;
    ULONG_PTR n;
    EXPECT_EQ(kh_ioctl(d, IOCTL_KTEST_DPC_FAULT, &kind, sizeof kind, nullptr, 0, &n, nullptr), STATUS_SUCCESS);
    // Must come before the unload below, which an open handle would refuse.
    kh_close(d);
    EXPECT_NE(event_log().find("\tktest\terror\t0\t0x00000000\tdriver fault: status 0xC000000D raised in a DPC"),
              std::string::npos)
        << event_log();
    // The service name is taken while the driver is loaded, even for the same file.
    EXPECT_EQ(kh_load_driver_file("ktest", KTEST32_SYS), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(kh_unload_driver("ktest"), STATUS_SUCCESS);
    kh_file *f = nullptr;
    EXPECT_EQ(kh_create("ktest000", &f), STATUS_OBJECT_NAME_NOT_FOUND);

    install_driver("ktest32.sys");
    ASSERT_EQ(kh_load_driver_file("ktest", "KTEST32.SYS"), STATUS_SUCCESS);  // names match without case
    // The last of the four devices the driver makes when its service key gives no count.
    expect_echo("ktest003");
    EXPECT_EQ(kh_unload_driver("ktest"), STATUS_SUCCESS);
    // A Windows path or a relative one with a separator is invalid, while a plain name or an
    // absolute host path gets as far as looking for the file. The driver is unloaded by now, so no
    // name collision can hide these answers.
    struct Case {
        const char *path;
        NTSTATUS status;
    } cases[] = {{"drivers\\ktest32.sys", STATUS_OBJECT_NAME_INVALID},
                 {"../ktest32.sys", STATUS_OBJECT_NAME_INVALID},
                 {"C:\\WINDOWS\\SYSTEM32\\DRIVERS\\ktest32.sys", STATUS_OBJECT_NAME_INVALID},
                 {"nosuch.sys", STATUS_OBJECT_NAME_NOT_FOUND},
                 {"/nonexistent/ktest32.sys", STATUS_OBJECT_NAME_NOT_FOUND},
                 {"", STATUS_INVALID_PARAMETER}};
    for (const Case &c : cases) EXPECT_EQ(kh_load_driver_file("ktest", c.path), c.status) << c.path;
    kh_shutdown();
}

TEST(Loader, BootDriversAreTheKernelServicesStartingAtBootSystemOrAuto) {
    install_driver("ktest32.sys");
    install_driver("ktest2.sys");
    service("ktest", 1, 1, "System32\\DRIVERS\\ktest32.sys");
    service("ktest2", 1, 3, nullptr);                        // demand start: left
    service("outside", 1, 0, "C:\\elsewhere\\outside.sys");  // not the drivers folder
    service("missing", 1, 2, nullptr);                       // DRIVERS\missing.sys is not there
    service("program", 16, 2, "C:\\KDIO\\bin\\program");    // not a kernel driver
    // Of the five services only ktest both qualifies and has its file in place.
    EXPECT_EQ(kh_load_boot_drivers(), 1);
    expect_echo("ktest000");
    std::string text = event_log();
    // A qualifying service that fails to load leaves an error in the log; one that does not
    // qualify is passed over without a line.
    EXPECT_NE(text.find("outside\terror"), std::string::npos) << text;
    EXPECT_NE(text.find("missing\terror"), std::string::npos) << text;
    EXPECT_EQ(text.find("ktest2"), std::string::npos) << text;
    EXPECT_EQ(text.find("program"), std::string::npos) << text;
    kh_shutdown();
}

TEST(Loader, OneServiceLoadsByTheBootDriversRuleWhateverItsStart) {
    install_driver("ktest32.sys");
    service("ktest", 1, 3, "\\SystemRoot\\System32\\drivers\\ktest32.sys");  // ImagePath, not DRIVERS\ktest.sys
    service("outside", 1, 3, "C:\\elsewhere\\outside.sys");
    service("missing", 1, 3, nullptr);
    service("program", 16, 3, "C:\\KDIO\\bin\\program");
    ASSERT_EQ(kh_load_service("ktest"), STATUS_SUCCESS);
    expect_echo("ktest000");
    // Service names match without case, so this is the driver already loaded.
    EXPECT_EQ(kh_load_service("KTEST"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(kh_unload_driver("ktest"), STATUS_SUCCESS);
    struct Case {
        const char *service;
        NTSTATUS status;
    } cases[] = {{"outside", STATUS_OBJECT_NAME_INVALID},  // ImagePath outside the drivers folder
                 {"missing", STATUS_OBJECT_NAME_NOT_FOUND},  // DRIVERS\missing.sys is not there
                 {"program", STATUS_OBJECT_NAME_NOT_FOUND},  // not a kernel driver
                 {"nosuch", STATUS_OBJECT_NAME_NOT_FOUND},
                 {"..\\ktest", STATUS_OBJECT_NAME_INVALID},
                 {"a/b", STATUS_OBJECT_NAME_INVALID},
                 {"", STATUS_OBJECT_NAME_INVALID},
                 {nullptr, STATUS_OBJECT_NAME_INVALID}};
    // A null name can't be streamed into the message, hence the substitute text.
    for (const Case &c : cases)
        EXPECT_EQ(kh_load_service(c.service), c.status) << (c.service ? c.service : "(null)");
    std::string text = event_log();
    EXPECT_NE(text.find("outside\terror"), std::string::npos) << text;
    EXPECT_NE(text.find("missing\terror"), std::string::npos) << text;
    // Asking for a service that is not a kernel driver fails without a log line, unlike the two
    // failures above.
    EXPECT_EQ(text.find("program"), std::string::npos) << text;
    kh_shutdown();
}

TEST(Loader, ADriverImageMayLieInBaseDirBinOrTheSystemFolderAndNowhereElse) {
    // The installation folder as the configuration store names it.
    HKEY cfg;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvane-Dulcett\\TOVL\\CurrentVersion", 0, nullptr, 0,
                              0xF003F, nullptr, &cfg, nullptr),
              ERROR_SUCCESS);
    // An array and not a pointer, so that sizeof counts the text and its NUL: 7 + 1 = 8 bytes.
    const char base[] = "C:\\KDIO";
    RegSetValueExA(cfg, "BaseDir", 0, 1, reinterpret_cast<const BYTE *>(base), sizeof base);
    RegCloseKey(cfg);
    // The same driver file is put in all three folders, so a refusal of C:\elsewhere comes from
    // the folder rule and not from a missing file.
    for (const char *folder : {"C:\\KDIO\\bin", "C:\\WINDOWS\\SYSTEM32", "C:\\elsewhere"}) {
        ASSERT_EQ(kdh_make_dirs(folder), 0);
        char host[4096];
        ASSERT_EQ(kdh_host_path((std::string(folder) + "\\ktest32.sys").c_str(), host, sizeof host), 0);
        ASSERT_EQ(symlink(KTEST32_SYS, host), 0);
    }
    service("inbin", 1, 3, "C:\\KDIO\\BIN\\ktest32.sys");  // names match without case
    service("insystem", 1, 3, "C:\\WINDOWS\\SYSTEM32\\ktest32.sys");
    char host_path[4096];
    ASSERT_EQ(kdh_host_path("C:\\KDIO\\bin\\ktest32.sys", host_path, sizeof host_path), 0);
    service("hostpath", 1, 3, host_path);  // the same file by its host path
    // Begins with an allowed folder, but the two steps up lead to C:\elsewhere, where the file
    // does exist. A check of the prefix alone would let it through.
    service("climbs", 1, 3, "C:\\KDIO\\bin\\..\\..\\elsewhere\\ktest32.sys");
    // The sub folder is never made, yet the answer expected is an invalid name and not a missing
    // file: the folder is judged first.
    service("below", 1, 3, "C:\\KDIO\\bin\\sub\\ktest32.sys");
    service("outside", 1, 3, "C:\\elsewhere\\ktest32.sys");
    service("hostoutside", 1, 3, KTEST32_SYS);  // the build's file itself
    // Each service loads the same driver, which creates the same device names, so each must be
    // unloaded before the next one is loaded.
    for (const char *ok : {"inbin", "insystem", "hostpath"}) {
        EXPECT_EQ(kh_load_service(ok), STATUS_SUCCESS) << ok;
        kh_file *f = nullptr;
        EXPECT_EQ(kh_create("ktest000", &f), STATUS_SUCCESS) << ok;
        if (f) kh_close(f);
        EXPECT_EQ(kh_unload_driver(ok), STATUS_SUCCESS) << ok;
    }
    for (const char *refused : {"climbs", "below", "outside", "hostoutside"})
        EXPECT_EQ(kh_load_service(refused), STATUS_OBJECT_NAME_INVALID) << refused;
    EXPECT_NE(event_log().find("hostoutside\terror"), std::string::npos);
    kh_shutdown();
}


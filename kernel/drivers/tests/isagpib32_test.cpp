// isagpib32.sys in an installation: kdinstall registers it, the first open
// of one of its devices starts the kernel host, which loads it at its start.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_support.h"
#include "o_winnt/pil_shell.h"
#include "winhost/device.h"
#include "winhost/logs.h"
#include "winhost/process.h"
#include "nthost/store_registry.h"
#include "winhost/service.h"
#include "winhost/synch.h"

namespace {

int run_kdinstall() { return kdio::test::run_kdinstall(KDIO_BIN_DIR); }

HANDLE open_device(const char *name) {
    std::string path = std::string("\\\\.\\") + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD host_pid() { return kdio::test::kernel_host_pid(); }

bool version(HANDLE h) {
    pil_version_record v{};
    DWORD n = 0;
    return DeviceIoControl(h, PIL_IOCTL_VERSION, nullptr, 0, &v, sizeof v, &n, nullptr) && n == sizeof v &&
           std::strcmp(v.version, "G_02_01_00") == 0 && v.word1 == 4 && v.word2 == 4;
}

DWORD dword_of(const char *key, const char *name) {
    HKEY k;
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key, &k) != ERROR_SUCCESS) return 0xFFFFFFFFu;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        v = 0xFFFFFFFFu;
    RegCloseKey(k);
    return v;
}

// The event log's lines of a source: {id, text}.
std::vector<std::pair<std::string, std::string>> events_of(const std::string &source) {
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        std::vector<std::string> f;
        std::stringstream fields(l);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() >= 6 && f[1] == source) out.emplace_back(f[4], f[5]);
    }
    return out;
}

}  // namespace

TEST(Isagpib32, KdinstallRegistersTheDriverAsItsPlugInDoes) {
    ASSERT_EQ(run_kdinstall(), 0);
    const char *key = "SYSTEM\\CurrentControlSet\\Services\\isagpib32";
    struct Case {
        const char *name;
        DWORD value;
    } cases[] = {{"Type", 1}, {"Start", 2}, {"Tag", 1}, {"ErrorControl", 1}};
    for (const Case &c : cases) EXPECT_EQ(dword_of(key, c.name), c.value) << c.name;
    HKEY k;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, key, &k), ERROR_SUCCESS);
    char group[32] = {};
    DWORD size = sizeof group, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "Group", nullptr, &type, reinterpret_cast<BYTE *>(group), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(group, size), "Instrument I/O");
    RegCloseKey(k);
    const char *source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\isagpib32";
    EXPECT_EQ(dword_of(source, "TypesSupported"), 4u);
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, source, &k), ERROR_SUCCESS);
    char file[64] = {};
    size = sizeof file;
    EXPECT_EQ(RegQueryValueExA(k, "EventMessageFile", nullptr, &type, reinterpret_cast<BYTE *>(file), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_STREQ(file, "C:\\KDIO\\bin\\tovllog.dll");
    RegCloseKey(k);
}

TEST(Isagpib32, OpensThroughTheHostAndAKilledHostFailsTheHandleAtOnce) {
    ASSERT_EQ(run_kdinstall(), 0);
    HANDLE h = open_device("isagpib000");  // starts the host, which loads the driver
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(version(h));
    HANDLE log = open_device("isagpibLOG");
    EXPECT_EQ(log, INVALID_HANDLE_VALUE);
    const DWORD pid = host_pid();
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_FALSE(version(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
    HANDLE again = open_device("isagpib000");  // a new host
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(version(again));
    EXPECT_NE(host_pid(), pid);
    CloseHandle(again);
}

TEST(Isagpib32, AConfiguredCardThatIsNotThereIsLoggedOnceAndCannotBeOpened) {
    ASSERT_EQ(run_kdinstall(), 0);
    // Slot 5, base code 8 (0x270), where the bench has no card.
    ASSERT_TRUE(kdio::test::write_card_key("isagpib32", "kdib98", kdio::test::card_values(98, 5, 0x2E0, {8, 1, 15})));
    HANDLE h = open_device("isagpib000");  // the host starts and sets its cards up
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    pil_open_record r{};
    std::memcpy(r.name, "98", 2);
    r.primary = -1;
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(h, PIL_IOCTL_OPEN, &r, sizeof r, &r, sizeof r, &n, nullptr));
    pil_geterr_record e{};
    ASSERT_TRUE(DeviceIoControl(h, PIL_IOCTL_GETERR, nullptr, 0, &e, sizeof e, &n, nullptr));
    EXPECT_EQ(e.result, 3);
    CloseHandle(h);
    // The card's reason (no port of the simulated PC answers there, so its
    // windows cannot be mapped) and the bus's verdict, once each, beside
    // the lines of the default card kdib7 that was found.
    int reason = 0, verdict = 0;
    for (const auto &[id, text] : events_of("isagpib32")) {
        EXPECT_EQ(id, "0x40000001");
        if (text == ": setup, bmap() failed") ++reason;
        if (text.rfind("ISA card in slot #5 NOT", 0) == 0) ++verdict;
    }
    EXPECT_EQ(reason, 1);
    EXPECT_EQ(verdict, 1);
}

TEST(Isagpib32, APlugAndPlayEntryWithAnotherSerialLeavesTheCardNotInstalled) {
    ASSERT_EQ(run_kdinstall(), 0);
    // kdib8 names the bench's Plug and Play card by a serial it does not
    // have.
    HKEY k;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\isagpib32\\kdib8", &k),
              ERROR_SUCCESS);
    const DWORD wrong = dword_of("SYSTEM\\CurrentControlSet\\Services\\isagpib32\\kdib8", "HwArg4") + 1;
    ASSERT_EQ(RegSetValueExA(k, "HwArg4", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&wrong), sizeof wrong),
              ERROR_SUCCESS);
    RegCloseKey(k);
    HANDLE h = open_device("isagpib000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    pil_open_record r{};
    std::memcpy(r.name, "8", 1);
    r.primary = -1;
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(h, PIL_IOCTL_OPEN, &r, sizeof r, &r, sizeof r, &n, nullptr));
    CloseHandle(h);
    // The card's reason and the bus's verdict, once each.
    int reason = 0, verdict = 0;
    for (const auto &[id, text] : events_of("isagpib32")) {
        if (text == "find_pnp, card not found") ++reason;
        if (text.rfind("ISA card in slot #1 NOT", 0) == 0) ++verdict;  // 29 characters a line
    }
    EXPECT_EQ(reason, 1);
    EXPECT_EQ(verdict, 1);
}

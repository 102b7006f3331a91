// libhwprb32.so and libhwident32.so on the default installation: the
// driver installed from C:\KDIO\bin\hwprb32.sys as the service
// TovlHwcheck, started in the kernel host daemon, asked through
// \\.\HwcDev and removed again; the hardware-type probe over it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "hwident.h"
#include "kernel_support.h"
#include "nt_hwprb/hwcheck.h"
#include "nt_hwprb/hwprb_records.h"
#include "winhost/device.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "winhost/profile.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "winhost/winhost.h"

namespace {

constexpr const char *kSys = "C:\\KDIO\\bin\\hwprb32.sys";
constexpr const char *kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\TovlHwcheck";

class Hwcheck : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("KDIO_OS_VERSION");
        ASSERT_EQ(kdio::test::run_kdinstall(KDIO_BIN_DIR), 0);
    }
    static bool service_there() {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    static bool device_opens() {
        HANDLE h = CreateFileA("\\\\.\\HwcDev", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    // hwident of libhwident32.so loaded by name (from the system folder,
    // where kdinstall links it): its answer and code, or false when the
    // library does not load.
    static bool hwident_code(const char *name, int32_t *code) {
        HMODULE lib = LoadLibraryA(name);
        if (!lib) return false;
        auto fn = reinterpret_cast<int32_t (*)(int32_t *)>(GetProcAddress(lib, "hwident"));
        EXPECT_NE(fn, nullptr);
        EXPECT_EQ(fn ? fn(code) : 0, 1);
        FreeLibrary(lib);
        return true;
    }
};

}  // namespace

TEST_F(Hwcheck, TheLibraryInstallsAsksAndRemovesTheDriver) {
    EXPECT_FALSE(service_there());  // none pre-installed
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_NE(HwcheckInstall(kSys, &h), 0) << GetLastError();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The service as the configuration side finds it.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, start = 0, size = sizeof type;
    RegQueryValueExA(k, "Type", nullptr, nullptr, reinterpret_cast<BYTE *>(&type), &size);
    size = sizeof start;
    RegQueryValueExA(k, "Start", nullptr, nullptr, reinterpret_cast<BYTE *>(&start), &size);
    char image[260] = {};
    size = sizeof image;
    RegQueryValueExA(k, "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE *>(image), &size);
    RegCloseKey(k);
    EXPECT_EQ(type, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(start, SERVICE_DEMAND_START);
    EXPECT_STREQ(image, kSys);
    EXPECT_EQ(kdh_service_create(HWCHECK_SERVICE, nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, kSys),
              ERROR_SERVICE_EXISTS);

    unsigned short qbx = 0xFFFF;
    ASSERT_NE(HwcheckIsQbx(h, &qbx), 0);
    EXPECT_EQ(qbx, 0);  // the default PC is no embedded controller
    EXPECT_EQ(HwcheckIsQbx(h, nullptr), 0);
    // Wrong record sizes and unknown codes through the device.
    hwc_port_record r{0x3F8, HWC_SPACE_IO, 0};
    unsigned char big[16] = {};
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(h, HWC_IOCTL_READ_PORT_8, big, 16, big, 16, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DeviceIoControl(h, 0x9C412460, &r, sizeof r, &r, sizeof r, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    r = {0x3F8, HWC_SPACE_IO, 0x44332211};
    ASSERT_TRUE(DeviceIoControl(h, HWC_IOCTL_READ_PORT_8, &r, sizeof r, &r, sizeof r, &n, nullptr));
    EXPECT_EQ(n, sizeof r);
    EXPECT_EQ(r.value, 0x44332200u);  // COM1's empty receiver; +9 to +11 as sent
    hwc_irq_record irq{4, 9};
    ASSERT_TRUE(DeviceIoControl(h, HWC_IOCTL_IRQ_CHECK, &irq, sizeof irq, &irq, sizeof irq, &n, nullptr));
    EXPECT_EQ(irq.free, 0u);  // the serial driver's

    // A second user of the driver: the service is there and runs, so it
    // is used as it is; while its handle is open the first user's removal
    // leaves the driver alone.
    HANDLE second = INVALID_HANDLE_VALUE;
    ASSERT_NE(HwcheckInstall(kSys, &second), 0) << GetLastError();
    EXPECT_EQ(HwcheckRemove(h), 0);
    EXPECT_TRUE(service_there());
    ASSERT_NE(HwcheckIsQbx(second, &qbx), 0);
    EXPECT_NE(HwcheckRemove(second), 0) << GetLastError();
    EXPECT_FALSE(service_there());
    EXPECT_FALSE(device_opens());
}

TEST_F(Hwcheck, BadInstallsLeaveNothingBehind) {
    HANDLE h = nullptr;
    EXPECT_EQ(HwcheckInstall(nullptr, &h), 0);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(HwcheckInstall(kSys, nullptr), 0);
    // A driver image outside the installation's folders is never loaded.
    std::string sys = std::string(KDIO_LIB_DIR) + "/kdio/drivers/hwprb32.sys";
    EXPECT_EQ(HwcheckInstall(sys.c_str(), &h), 0);
    EXPECT_FALSE(service_there());
    EXPECT_EQ(HwcheckInstall("C:\\KDIO\\bin\\nosuch.sys", &h), 0);
    EXPECT_FALSE(service_there());
    EXPECT_FALSE(device_opens());
}

TEST_F(Hwcheck, HwidentAnswersMinusOneOnAnOrdinaryPcAndLeavesNoService) {
    int32_t code = 0;
    ASSERT_TRUE(hwident_code("hwident32.dll", &code)) << GetLastError();
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(service_there());
    EXPECT_FALSE(device_opens());
}

TEST_F(Hwcheck, HwidentOnAControllerOfTypeThirtyFour) {
    ASSERT_TRUE(WritePrivateProfileStringA("PC", "EmbeddedController", "34,1", "C:\\KDIO\\etc\\bench.ini"));
    int32_t code = 0;
    ASSERT_TRUE(hwident_code("hwident32.dll", &code)) << GetLastError();
    EXPECT_EQ(code, static_cast<int32_t>(HWIDENT_OWN_MANUFACTURER << 16 | 0x0017));
}

TEST_F(Hwcheck, HwidentDoesNotLoadWithoutItsHelperOrOnWindows95) {
    // libhwident32.so alone in a folder: hwprb32.dll is not beside it.
    ASSERT_EQ(kdh_make_dirs("C:\\probe"), ERROR_SUCCESS);
    char folder[4096];
    ASSERT_EQ(kdh_host_path("C:\\probe", folder, sizeof folder), ERROR_SUCCESS);
    const std::string link = std::string(folder) + "/libhwident32.so";
    ASSERT_EQ(::symlink(KDIO_LIB_DIR "/libhwident32.so", link.c_str()), 0);
    int32_t code = 0;
    EXPECT_FALSE(hwident_code("C:\\probe\\hwident32.dll", &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // The Windows 95 branch has no 16-bit library to go to.
    ::setenv("KDIO_OS_VERSION", "95", 1);
    EXPECT_FALSE(hwident_code("hwident32.dll", &code));
    ::unsetenv("KDIO_OS_VERSION");
    EXPECT_FALSE(service_there());
}

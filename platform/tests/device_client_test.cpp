// The device client without a kernel host: what an open gives when no
// host can serve it, and what the calls refuse.
#include <gtest/gtest.h>

#include "test_root.h"
#include "winhost/device.h"
#include "winhost/synch.h"

TEST(DeviceClient, OpensRefusedWithoutAHost) {
    // Each row changes the name, the creation mode or the flags, so the error code tells which
    // check refused the open. A device name that no host serves gives ERROR_FILE_NOT_FOUND, while
    // an ordinary file path gives ERROR_NOT_SUPPORTED.
    const struct {
        const char *name;
        DWORD creation, flags, err;
    } cases[] = {
        {"\\\\.\\ktest000", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},  // no kernel host installed
        {"C:\\KDIO\\etc\\bench.ini", OPEN_EXISTING, 0, ERROR_NOT_SUPPORTED},
        {"\\\\.\\", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\a\\b", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"\\\\.\\ktest000", 1 /* CREATE_NEW */, 0, ERROR_INVALID_PARAMETER},
        {"\\\\.\\ktest000", OPEN_EXISTING, 0x1, ERROR_INVALID_PARAMETER},
        {nullptr, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        // Cleared first, so the code read below comes from this open and not from the row before.
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.name, GENERIC_READ, 0, nullptr, c.creation, c.flags, nullptr), INVALID_HANDLE_VALUE)
            << (c.name ? c.name : "null");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.err)) << (c.name ? c.name : "null");
    }
}

TEST(DeviceClient, CallsOnOtherHandlesAreRefused) {
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    char buf[4];
    DWORD n = 0;
    OVERLAPPED ov{};
    // Three ways to be wrong: a live handle of another kind, a null handle, and a number that no
    // open call returned here.
    for (HANDLE h : {ev, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7777)}) {
        EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
        // The error code is read after this first call and again after the last one; the calls
        // between are checked by their FALSE return alone.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WriteFile(h, buf, sizeof buf, &n, nullptr));
        EXPECT_FALSE(DeviceIoControl(h, 0, buf, sizeof buf, buf, sizeof buf, &n, nullptr));
        EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
        EXPECT_FALSE(CancelIo(h));
        EXPECT_EQ(kdh_device_view(h, 1), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(ev);
}

TEST(DeviceClient, HostAddressFollowsTheRoot) {
    char a[128], b[128];
    UINT n = kdh_kernel_host_address(a, sizeof a);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof a);
    // The return value is the full length even when the buffer is too small, so a caller can
    // compare it with its size to detect a short buffer.
    EXPECT_EQ(kdh_kernel_host_address(a, 4), n);  // too small: the length, nothing written past it
    // Moves this process to a fresh root. The address has to change with it, so that processes
    // under different roots do not meet at the same host.
    kdio::test::use_root(kdio::test::make_root());
    ASSERT_LT(kdh_kernel_host_address(b, sizeof b), sizeof b);
    EXPECT_STRNE(a, b);
}

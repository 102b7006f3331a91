// Tests against the test driver loaded by its entry function.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ktest.h"
#include "ktest_ioctl.h"
#include "nthost/host.h"
#include "winhost/logs.h"

// Loads the driver's entry function in this process before each test and shuts the host down
// afterwards, so devices start fresh each time. The static helpers open a device and send it
// control requests.
class KTest : public ::testing::Test {
protected:
    // A failed load is fatal here, so the test body does not run.
    void SetUp() override { ASSERT_EQ(kh_load_driver_entry("ktest", ktest_driver_entry), STATUS_SUCCESS); }
    void TearDown() override { kh_shutdown(); }

    static kh_file *open(const char *name = "ktest000") {
        kh_file *f = nullptr;
        EXPECT_EQ(kh_create(name, &f), STATUS_SUCCESS) << name;
        return f;
    }
    static NTSTATUS ioctl_ulong(kh_file *f, ULONG code, ULONG in, ULONG *out = nullptr) {
        ULONG_PTR n = 0;
        ULONG o = 0;
        NTSTATUS s = kh_ioctl(f, code, &in, sizeof in, &o, sizeof o, &n, nullptr);
        // Stays 0 when the driver returns no output.
        if (out) *out = o;
        return s;
    }
    static ktest_stats stats(kh_file *f) {
        ktest_stats s{};
        ULONG_PTR n = 0;
        EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_STATS, nullptr, 0, &s, sizeof s, &n, nullptr), STATUS_SUCCESS);
        return s;
    }
};

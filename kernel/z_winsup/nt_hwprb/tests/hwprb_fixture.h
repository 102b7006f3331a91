// The hardware-check driver's tests: the kernel host in the test process
// over the simulated PC of the bench's machine (its serial ports, no
// bench file), the driver loaded by its entry as the service TovlHwcheck,
// and one handle of its device.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "hwc_driver.h"
#include "kdsim/pc.h"
#include "nt_hwprb/hwprb_records.h"
#include "nthost/host.h"

namespace hwprbtest {

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);
        ASSERT_EQ(kh_load_driver_entry("TovlHwcheck", hwprb_driver_entry), STATUS_SUCCESS);
        ASSERT_EQ(kh_create("HwcDev", &file), STATUS_SUCCESS);
    }
    void TearDown() override {
        if (file) kh_close(file);
        kh_shutdown();
        kdsim_pc_destroy(pc);
    }
    // One request with the record as input and output; its status, and
    // the bytes handed back in *info.
    template <class R>
    NTSTATUS request(ULONG code, R &record, ULONG_PTR *info = nullptr, ULONG in = sizeof(R),
                     ULONG out = sizeof(R)) {
        unsigned char buffer[64] = {};
        std::memcpy(buffer, &record, sizeof record);
        ULONG_PTR n = 0;
        NTSTATUS s = kh_ioctl(file, code, buffer, in, buffer, out, &n, nullptr);
        std::memcpy(&record, buffer, sizeof record);
        if (info) *info = n;
        return s;
    }

    kdsim_pc *pc = nullptr;
    kh_file *file = nullptr;
};

}  // namespace hwprbtest

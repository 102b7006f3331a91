// Sixteen processes writing to the store at once.
#include <gtest/gtest.h>
#include <string>

#include "reg_helpers.h"
#include "test_root.h"

using namespace regtest;

namespace {

constexpr int kBusyWriters = 16;
constexpr int kBusyWrites = 400;

// The exit codes tell the failures apart: 1 for no key, 2 for a store that could not be written, 3
// for any other error.
int busy_writer(void *arg) {
    int n = *static_cast<int *>(arg);
    HKEY k = create("SOFTWARE\\Busy");
    if (!k) return 1;
    for (int i = 0; i < kBusyWrites; ++i) {
        std::string name = "p" + std::to_string(n) + "v" + std::to_string(i);
        if (LONG r = set_sz(k, name.c_str(), name)) return r == ERROR_CANTWRITE ? 2 : 3;
    }
    RegCloseKey(k);
    return 0;
}

}  // namespace

TEST(RegistryProcesses, SixteenBusyWritersAllSucceedAndLoseNothing) {
    // Writers take turns: under this load none waits out its bound.
    int ids[kBusyWriters], pids[kBusyWriters];
    // Each writer gets a pointer to its own element, which keeps its value while the loop counter
    // moves on.
    for (int n = 0; n < kBusyWriters; ++n) {
        ids[n] = n;
        pids[n] = kdio::test::spawn(busy_writer, &ids[n]);
    }
    for (int n = 0; n < kBusyWriters; ++n) EXPECT_EQ(kdio::test::wait_child(pids[n]), 0) << "writer " << n;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Busy", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // The names p0v0 to p15v399 are all different, so 16 * 400 = 6400 values must be there, and
    // one lost update shows as a lower count.
    EXPECT_EQ(values, static_cast<DWORD>(kBusyWriters * kBusyWrites));
    // The count would not show wrong data, so each value is also read back and must hold its own
    // name.
    for (int n = 0; n < kBusyWriters; ++n)
        for (int i = 0; i < kBusyWrites; ++i) {
            std::string name = "p" + std::to_string(n) + "v" + std::to_string(i);
            ASSERT_EQ(get_sz(k, name.c_str()), name);
        }
    RegCloseKey(k);
}


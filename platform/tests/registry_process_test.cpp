// The store shared by several processes at once.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "reg_helpers.h"
#include "test_root.h"

using namespace regtest;

namespace {

constexpr int kWrites = 60;

int writer(void *arg) {
    const char *tag = static_cast<const char *>(arg);
    HKEY k = create("SOFTWARE\\Shared");
    if (!k) return 1;
    for (int i = 0; i < kWrites; ++i) {
        std::string n = std::string(tag) + std::to_string(i);
        if (set_sz(k, n.c_str(), n) != ERROR_SUCCESS) return 2;
    }
    RegCloseKey(k);
    return 0;
}

int reader(void *) {
    // Every read during the writes sees a whole store.
    for (int i = 0; i < 400; ++i) {
        HKEY k = nullptr;
        LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k);
        if (r == ERROR_FILE_NOT_FOUND) continue;
        if (r != ERROR_SUCCESS) return 3;
        DWORD values = 0;
        r = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
        RegCloseKey(k);
        if (r != ERROR_SUCCESS) return 4;
    }
    return 0;
}

constexpr int kBusyWriters = 16;
constexpr int kBusyWrites = 400;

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
    EXPECT_EQ(values, static_cast<DWORD>(kBusyWriters * kBusyWrites));
    for (int n = 0; n < kBusyWriters; ++n)
        for (int i = 0; i < kBusyWrites; ++i) {
            std::string name = "p" + std::to_string(n) + "v" + std::to_string(i);
            ASSERT_EQ(get_sz(k, name.c_str()), name);
        }
    RegCloseKey(k);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothingAndReadersNeverSeeATornFile) {
    char a[] = "a", b[] = "b";
    int pa = kdio::test::spawn(writer, a);
    int pb = kdio::test::spawn(writer, b);
    int pr = kdio::test::spawn(reader, nullptr);
    EXPECT_EQ(kdio::test::wait_child(pa), 0);
    EXPECT_EQ(kdio::test::wait_child(pb), 0);
    EXPECT_EQ(kdio::test::wait_child(pr), 0);

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
    for (const char *tag : {"a", "b"})
        for (int i = 0; i < kWrites; ++i) {
            std::string n = std::string(tag) + std::to_string(i);
            EXPECT_EQ(get_sz(k, n.c_str()), n);
        }
    RegCloseKey(k);
}

TEST(RegistryProcesses, TwoRootsNeverShareAStore) {
    HKEY k = create("SOFTWARE\\Mine");
    ASSERT_NE(k, nullptr);
    RegCloseKey(k);
    std::string other = kdio::test::make_root();
    kdio::test::use_root(other);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    kdio::test::use_root(kdio::test::root());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

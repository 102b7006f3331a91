// When a store write syncs the new file's data before its rename.
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "reg_helpers.h"
#include "winhost/paths.h"
#include "test_root.h"

using namespace regtest;

namespace {

std::atomic<int> data_syncs{0};

}  // namespace

// Counts the host layer's data syncs on their way to the C library.
extern "C" int fdatasync(int fd) {
    using Fn = int (*)(int);
    static Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fdatasync"));
    data_syncs.fetch_add(1);
    return next ? next(fd) : -1;
}

// Even where the file system orders a rename over an existing file after
// the new file's data, it does not for a file that is new: the first store
// file and one written after the store was deleted are synced.
TEST(RegistrySync, AStoreFileThatIsNewIsSyncedBeforeItsRename) {
    kdio::test::use_root(kdio::test::make_root());
    for (const char *when : {"new store", "store deleted"}) {
        SCOPED_TRACE(when);
        int before = data_syncs.load();
        HKEY k = create("SOFTWARE\\Synced");
        ASSERT_NE(k, nullptr);
        EXPECT_GT(data_syncs.load(), before);
        RegCloseKey(k);
        ASSERT_EQ(std::remove((std::string(kdh_root()) + "/registry.reg").c_str()), 0);
    }
    kdio::test::use_root(kdio::test::root());
}

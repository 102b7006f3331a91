// The test root's store with interfaces of the test driver, and the
// driver's control calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config_store.h"
#include "testdrv/testdrv.h"
#include "tovl.h"
#include "winhost/loader.h"

namespace tovltest {

inline void put(const std::string &section, const std::vector<std::pair<std::string, std::string>> &values) {
    HKEY key = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto &[n, v] : values)
        RegSetValueExA(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                       static_cast<DWORD>(v.size() + 1));
    RegCloseKey(key);
}

// INTF<n>: an interface of a driver (or an alias of one).
inline void interface(int n, int lu, const std::string &name, const std::string &kind, const std::string &location = "0",
                      const std::string &busaddr = "0", const std::string &arg = "") {
    put("INTF" + std::to_string(n),
        {{"LU", std::to_string(lu)}, {"Name", name}, {"Interface", kind}, {"Location", location}, {"BusAddr", busaddr},
         {"Arg1", arg}});
}

inline void params(const std::string &driver) {
    put("PARAMS", {{driver, "LU,Name,Interface,Location,BusAddr,Arg1"}});
}

// The test driver's control call by name (the same library TOVL loads).
template <class F>
F ctl(const char *name) {
    static HMODULE m = LoadLibraryA("tdrv32.dll");
    EXPECT_NE(m, nullptr);
    auto f = reinterpret_cast<F>(GetProcAddress(m, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

inline int count(int slot) { return ctl<tdrv_count_fn>("tdrv_count")(slot); }
inline tdrv_last last() {
    tdrv_last l{};
    ctl<tdrv_get_last_fn>("tdrv_get_last")(&l);
    return l;
}
inline void answer(int slot, int error) { ctl<tdrv_set_answer_fn>("tdrv_set_answer")(slot, error); }

// Two interfaces of the test driver: "gpib0" (lu 7, through the alias
// "TestBus") and "gpib1" (lu 8).
class Tovl : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KDIO_LIBPATH", TOVL_TEST_LIBPATH, 1);
        params("tdrv");
        put("Aliases", {{"TestBus", "tdrv"}});
        interface(0, 7, "gpib0", "TestBus", "3", "21", "fast");
        interface(1, 8, "gpib1", "tdrv");
    }
    void TearDown() override { _tovlcleanup(); }
};

}  // namespace tovltest

// A VXI interface of TOVL's test interface driver ("vxi", logical unit
// 16) with cards at logical addresses 24, 25 and 26, and the run time
// started.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config_store.h"
#include "kdqart.h"
#include "test_driver.h"
#include "testdrv/testdrv.h"
#include "tovl.h"
#include "winhost/loader.h"

namespace qartotest {

// Finds a function of the test driver by name; F must be its exact pointer type, as the cast
// checks nothing. The module is loaded at the first call for each F and kept. A failed expectation
// does not stop the function, so a missing name returns null.
template <class F>
F tdrv(const char *name) {
    static HMODULE m = LoadLibraryA("tdrv32.dll");
    EXPECT_NE(m, nullptr);
    auto f = reinterpret_cast<F>(GetProcAddress(m, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

// The assertion leaves only this function; SetUp carries on after a failed key. The stored size
// includes the closing NUL, as REG_SZ expects.
inline void store_value(const std::string &section, const char *name, const std::string &value) {
    HKEY key = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// The resource manager's numbers of a card (VORBA_CMD_VXI_RMDATA words).
inline void card(int la, uint16_t manufacturer, uint16_t model, uint16_t slot, uint16_t id_register) {
    uint16_t words[48] = {};
    words[0] = static_cast<uint16_t>(la);
    words[1] = manufacturer;
    words[2] = model;
    words[5] = 0x0101;  // bus
    words[6] = slot;
    tdrv<tdrv_set_rmdata_fn>("tdrv_set_rmdata")(la, words, sizeof words);
    tdrv<tdrv_set_registers_fn>("tdrv_set_registers")(la, &id_register, 2);
}

inline int tdrv_count(int slot) { return tdrv<tdrv_count_fn>("tdrv_count")(slot); }

class Vxi : public ::testing::Test {
protected:
    // The order matters: the library path comes before the first tdrv call loads the driver, and
    // settings and cards are in place before os_init starts the run time.
    void SetUp() override {
        setenv("KDIO_LIBPATH", KDQART_TEST_LIBPATH, 1);
        store_value("PARAMS", "tdrv", "LU,Name,Interface,Location,BusAddr,Arg1");
        store_value("INTF0", "LU", "16");
        store_value("INTF0", "Name", "vxi");
        store_value("INTF0", "Interface", "tdrv");
        tdrv<tdrv_set_vxi_fn>("tdrv_set_vxi")(1);
        // The low 12 bits of each identity register repeat the manufacturer, 0x4FFB for 0xFFB.
        // Cards 24 and 25 differ in model, card 26 in manufacturer too.
        card(24, 0xFFB, 0x0201, 3, 0x4FFB);
        card(25, 0xFFB, 0x0202, 4, 0x4FFB);
        card(26, 0xABC, 0x0300, 5, 0x4ABC);
        ASSERT_EQ(os_init(), 0);
    }
    void TearDown() override { _tovlcleanup(); }
};

}  // namespace qartotest

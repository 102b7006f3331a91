// TOVL with the gateway driver: a store whose interface "lan" (logical
// unit 30) is served by liblanlink31.so, a simulated gateway on a free
// port that the entry's fifth setting names, and TOVL's log in a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kdsim/lan_gateway.h"
#include "lan_driver_fixture.h"
#include "vorba.h"
#include "winhost/loader.h"

namespace lantest {

constexpr const char *kIdentity = "KDIO,SIM-GATEWAY,0,1.0";
constexpr const char *kDevice = "lan[127.0.0.1]:kdib7,5";
constexpr const char *kLanDevice = "lan[127.0.0.1]:lan_inst0";

class Lan : public lanfixture::DriverTest {
protected:
    void SetUp() override {
        use_driver(LANLINK_LIBDIR, "lanlink");
        gw = kdsim::LanGateway::start();
        ASSERT_TRUE(gw);
        gw->add_gpib("kdib7", 7, 5, kIdentity);
        gw->add_lan_device("lan_inst0", 30, "KDIO,SIM-LAN,0,1.0");
        write_interface("120", "25");
    }
    // Writes the interface entry with these two settings; a test that
    // changes them does so before its first TOVL call.
    void write_interface(const char *tovl_infinity, const char *lan_delta) {
        write_entry("30", "lan", "lanlink", tovl_infinity, lan_delta, gw->port());
    }

    // How many calls of proc the gateway received.
    size_t count(uint32_t proc) {
        size_t n = 0;
        for (const auto &c : gw->calls()) n += c.proc == proc;
        return n;
    }

    INST open_device(const char *address = kDevice) {
        INST id = iopen(address);
        EXPECT_NE(id, 0) << address << ": " << igeterrno();
        if (id) itimeout(id, 2000);
        return id;
    }

    int32_t cmd32(INST id, int32_t code, int32_t *out) { return icmd(id, code, 4, 4, out); }

    // Loads the driver by its Windows name and fills its table and info
    // record through lanlink_getentry, without TOVL.
    HMODULE load_driver(vorba_table &table, vorba_info &info) {
        HMODULE m = LoadLibraryA("lanlink31.dll");
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        auto getentry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(m, "lanlink_getentry"));
        EXPECT_NE(getentry, nullptr);
        if (getentry) getentry(&table, &info);
        return getentry ? m : nullptr;
    }

    // Opens the device kdib7,5 of the gateway through a table load_driver
    // filled, its core port in hwarg[4] (the other settings empty): the
    // session, or null.
    void *open_direct(const vorba_table &table, vorba_info &info) {
        port_text_ = std::to_string(gw->port());
        for (auto &h : info.hwarg) h = empty_;
        info.hwarg[4] = port_text_.data();
        void *s = nullptr;
        EXPECT_EQ(table.open(nullptr, -1, -1, 0, "127.0.0.1", "kdib7,5", &info, &s), 0);
        return s;
    }

    std::unique_ptr<kdsim::LanGateway> gw;

private:
    std::string port_text_;
    char empty_[1] = "";
};

}  // namespace lantest

// What the LAN drivers' TOVL tests share: TOVL finds its drivers in one
// build folder and logs to a file under the test's root, and the store
// holds the PARAMS template and the one interface entry INTF0 of a LAN
// driver whose fifth setting names the simulated server's port (so no
// port mapper is asked).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "store_fixture.h"
#include "test_root.h"
#include "tovl.h"

namespace lanfixture {

class DriverTest : public ::testing::Test {
protected:
    // TOVL loads its drivers from libdir and logs to tovl.log in the root;
    // the store holds the empty key and the PARAMS template of driver.
    void use_driver(const char *libdir, const char *driver) {
        setenv("KDIO_LIBPATH", libdir, 1);
        log_path = kdio::test::root() + "/tovl.log";
        setenv("KDIO_TOVL_LOG", log_path.c_str(), 1);
        storetest::put("", {});
        storetest::put("PARAMS",
                       {{driver, "LU,Name,Interface,Slot,BusAddr,tovl_infinity,lan_delta,sigio,log_errors,core_port"}});
    }

    // Writes INTF0: interface name (logical unit lu) served by driver, its
    // core program at core_port.
    static void write_entry(const char *lu, const char *name, const char *driver, const char *tovl_infinity,
                            const char *lan_delta, uint16_t core_port) {
        storetest::put("INTF0", {{"LU", lu},
                                 {"Name", name},
                                 {"Interface", driver},
                                 {"Slot", "0"},
                                 {"BusAddr", "0"},
                                 {"tovl_infinity", tovl_infinity},
                                 {"lan_delta", lan_delta},
                                 {"sigio", "0"},
                                 {"log_errors", "1"},
                                 {"core_port", std::to_string(core_port)}});
    }

    void TearDown() override { _tovlcleanup(); }

    // TOVL's log so far.
    std::string log() const {
        std::ifstream f(log_path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::string log_path;
};

}  // namespace lanfixture

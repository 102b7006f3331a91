// A test root laid out as the default installation (kdinstall's steps
// from the build folder), optionally without the bus driver's service; at
// the end the simulated mainframes' service is stopped if a request
// started it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kdsim/vxi_wire.h"
#include "layout.h"
#include "winhost/paths.h"
#include "winhost/winhost.h"

namespace kdio::test {

inline void lay_out_bus_root(bool with_bus_driver = true) {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_default_bench(), "");
    ASSERT_EQ(kdinstall::write_services(), "");
    if (!with_bus_driver) {
        ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Busward"), ERROR_SUCCESS);
    }
}

// Appends text to a file of the root (a Windows path).
inline void append_root_file(const char *winpath, const std::string &text) {
    char host[4096];
    ASSERT_EQ(kdh_host_path(winpath, host, sizeof host), 0);
    FILE *f = std::fopen(host, "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

inline void stop_vxi_service() { kdh_service_stop(kdsim::kVxiSimService, 10000); }

}  // namespace kdio::test

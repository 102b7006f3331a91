// A test root with the service kdvxisim and the bench's mainframe alone
// (the tests of kdvxisim and of libwnpapi32).
#pragma once

#include <gtest/gtest.h>

#include "kdsim/vxi_bench.h"
#include "layout.h"
#include "winhost/winhost.h"

namespace kdio::test {

inline void lay_out_vxi_root() {
    ASSERT_EQ(kdinstall::make_folders(), "");
    ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
    ASSERT_EQ(kdinstall::write_default_store(), "");
    ASSERT_EQ(kdinstall::write_vxi_service(), "");
    ASSERT_EQ(kdinstall::write_default_link_firmware(), "");
    for (const kdsim::VxiBenchSection &s : kdsim::vxi_default_bench())
        for (const auto &[key, value] : s.values)
            ASSERT_TRUE(WritePrivateProfileStringA(s.name.c_str(), key.c_str(), value.c_str(), kdinstall::kBenchFile));
}

}  // namespace kdio::test

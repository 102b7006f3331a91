// The link driver as TOVL loads it on the default installation, with
// fwservice and kdvxisim running as their services.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../../tools/vxisim/vxisim_root.h"
#include "ierrno.h"
#include "kdsim/vxi_client.h"
#include "mellowpath/link_service.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

std::string service_log() {
    char path[4096];
    if (kdh_host_path("C:\\WINDOWS\\SYSTEM32\\LOGFILES\\FWSERVICE.TXT", path, sizeof path) != ERROR_SUCCESS) return "";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LinkOverTovl : public ::testing::Test {
protected:
    void SetUp() override {
        kdio::test::lay_out_vxi_root();
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdh_service_start("kdvxisim", 10000), 0);
    }
    void TearDown() override {
        kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
        kdh_service_stop("kdvxisim", 10000);
    }
};

int32_t cmd32(INST id, int32_t code) {
    int32_t v = -7;
    return icmd(id, code, 4, 4, &v) ? -1 : v;
}

}  // namespace

// fwservice opens the unit in service mode: it keeps the interface of a
// unit that is off the bus, where a client-mode open would fail.  Once the
// unit is back, this process's opens are client sessions of one interface.
TEST_F(LinkOverTovl, TheServiceAttachesInServiceModeAndClientsOpenTheInterface) {
    kdsim::VxiClient unit;
    ASSERT_EQ(unit.fault(0, kdsim::VxiFault::OffBus), 0);
    ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
    EXPECT_EQ(service_log().find("Couldn't"), std::string::npos) << service_log();

    INST absent = iopen("vxi");
    EXPECT_EQ(absent, 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADADDR);  // no transport has the unit

    ASSERT_EQ(unit.fault(0, kdsim::VxiFault::None), 0);
    INST a = iopen("vxi");
    ASSERT_NE(a, 0) << igeterrno();
    INST b = iopen("vxi");
    ASSERT_NE(b, 0);
    EXPECT_EQ(cmd32(a, VORBA_CMD_SESSTYPE), 1);
    int type = 0, lu = 0;
    EXPECT_EQ(igetintftype(b, &type), 0);
    EXPECT_EQ(type, VORBA_INTF_VXI);
    EXPECT_EQ(igetlu(b, &lu), 0);
    EXPECT_EQ(lu, 16);
    // A device that is no servant of the unit (nothing granted yet).
    EXPECT_EQ(iopen("vxi,24"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_PARAM);
    EXPECT_EQ(iclose(a), 0);
    EXPECT_EQ(iclose(b), 0);
}

// The driver as TOVL loads it for "vxi1" on the default installation:
// TOVL -> velvxi32 -> vxibus32 -> busward.sys in the kernel host -> the
// simulated backplane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bus_root.h"
#include "ierrno.h"
#include "tovl.h"
#include "vorba.h"

namespace {

// The session's answer to "*IDN?" (5 s, line feed ends it), or what failed.
std::string identity(INST id) {
    uint32_t n = 0;
    char buf[128] = {};
    int reason = 0;
    if (itimeout(id, 5000) || itermchr(id, '\n') || isend(id, "*IDN?\n", 6, 1, &n))
        return "isend: " + std::to_string(igeterrno());
    if (irecv(id, buf, sizeof buf, &reason, &n)) return "irecv: " + std::to_string(igeterrno());
    return std::string(buf, n);
}

class VelvxiOverTovl : public ::testing::Test {
protected:
    void SetUp() override { kdio::test::lay_out_bus_root(); }
    void TearDown() override {
        _tovlcleanup();
        kdio::test::stop_vxi_service();
    }
};

// One test: TOVL keeps a driver it has loaded, so the refusal off NT
// comes first.
TEST_F(VelvxiOverTovl, TheIdentityQueryAndTheErrorsOfTheRoad) {
    ::setenv("KDIO_OS_VERSION", "95", 1);
    EXPECT_EQ(iopen("vxi1,24"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_NOINTF);
    ::unsetenv("KDIO_OS_VERSION");

    INST id = iopen("vxi1,24");
    ASSERT_NE(id, 0) << igeterrno();
    int type = 0, lu = 0;
    EXPECT_EQ(igetintftype(id, &type), 0);
    EXPECT_EQ(type, VORBA_INTF_VXI);
    EXPECT_EQ(igetlu(id, &lu), 0);
    EXPECT_EQ(lu, 17);
    EXPECT_EQ(identity(id), "KDIO,SIM-VXI-MSG,0,1.0\n");

    uint32_t n = 0;
    EXPECT_EQ(iopen("vxi1,40"), 0) << "no device there in the database";
    EXPECT_EQ(igeterrno(), I_ERR_INVLADDR);
    INST reg = iopen("vxi1,32");
    ASSERT_NE(reg, 0);
    EXPECT_EQ(isend(reg, "*IDN?\n", 6, 1, &n), I_ERR_NOTSUPP);
    INST intf = iopen("vxi1");
    ASSERT_NE(intf, 0);
    EXPECT_EQ(isend(intf, "x", 1, 1, &n), I_ERR_NOTSUPP);
    EXPECT_EQ(iclose(reg), 0);
    EXPECT_EQ(iclose(intf), 0);
    EXPECT_EQ(iclose(id), 0);
}

// Every controller kind the bench offers for an embedded controller loads
// the driver (the device database maps the A16 area through the kind's
// mappings) and reaches the message-based module at 24.  Each kind in a
// process of its own, as the controller is made when the kernel host
// starts.
class VelvxiKinds : public VelvxiOverTovl, public ::testing::WithParamInterface<const char *> {};

TEST_P(VelvxiKinds, TheMessageModuleAnswersItsIdentity) {
    ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME1", "Kind", GetParam(), kdinstall::kBenchFile));
    INST id = iopen("vxi1,24");
    ASSERT_NE(id, 0) << igeterrno();
    EXPECT_EQ(identity(id), "KDIO,SIM-VXI-MSG,0,1.0\n");
    EXPECT_EQ(iclose(id), 0);
}

INSTANTIATE_TEST_SUITE_P(Bench, VelvxiKinds, ::testing::Values("8", "14", "34", "128"));

}  // namespace

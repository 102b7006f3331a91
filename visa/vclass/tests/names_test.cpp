// Resource names: what the INSTR resources parse out of them and which
// TOVL sessions their sessions open.
#include <cstring>

#include "fixture.h"
#include "vclass_fixture.h"
#include "visa_fixture.h"

using namespace vclasstest;

namespace {

// Names the manager refuses to create, with the reason logged.
struct BadName {
    const char *name;
    const char *reason;
};

class Names : public ::testing::Test {};

TEST_F(Names, BadNamesAreRefusedWithTheirReason) {
    layOut();
    const BadName bad[] = {
        {"GPIB3::22", "No colon after primary address"},
        {"GPIB3::22:INSTR", "No second colon after primary address"},
        {"GPIB3::22::instr", "Bad resource type name"},
        {"GPIB3::X::INSTR", "Invalid primary address specified"},
        {"GPIB3::22::5", "No colon after secondary address"},
        {"GPIB3::22::5:INSTR", "No second colon after secondary address"},
        {"GPIB3:", "No second colon after interface name"},
        {"ASRL5::2::INSTR", "No secondary number is allowed"},
    };
    for (const BadName &b : bad) addInstr(b.name[0] == 'A' ? 1 : 0, b.name[0] == 'A' ? nullptr : "bad", b.name);
    // An interface type the library has no class for.
    visatest::addIntf(2, "USB0", "USB");
    addInstr(2, "dev1", "USB0::1::INSTR");
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    for (const BadName &b : bad) {
        EXPECT_TRUE(loggedLine(std::string("INSTR::parseAddr, parsing '") + b.name + "', " + b.reason) ||
                    loggedLine(std::string("INSTR:parseAddr, parsing '") + b.name + "', " + b.reason))
            << b.name;
        ViSession vi = 0;
        EXPECT_EQ(viOpen(rm, b.name, VI_NULL, VI_NULL, &vi), VI_ERROR_RSRC_NFOUND) << b.name;
    }
    EXPECT_TRUE(loggedLine("INSTR_newRsrc: USB0::1::INSTR"));
    // The good ones are there.
    ViFindList list = 0;
    ViUInt32 n = 0;
    char desc[256];
    ASSERT_EQ(viFindRsrc(rm, "?*INSTR", &list, &n, desc), VI_SUCCESS);
    EXPECT_EQ(n, 5u);
    viClose(rm);
}

class Addresses : public Vclass {};

TEST_F(Addresses, DeviceSessionsOpenTheirTovlAddress) {
    struct Case {
        const char *name;
        int primary, secondary;
        ViUInt16 intfType, intfNum;
        const char *instName;
    } cases[] = {
        {"GPIB3::7::INSTR", 7, -1, VI_INTF_GPIB, 3, "tgpib,7"},
        {"GPIB3::7::3::INSTR", 7, 3, VI_INTF_GPIB, 3, "tgpib,7,3"},
        {"ASRL5::INSTR", -1, -1, VI_INTF_ASRL, 5, "tser"},
    };
    for (const Case &c : cases) {
        ViSession vi = open(c.name);
        tdrv_last l = tovltest::last();
        EXPECT_EQ(l.primary, c.primary) << c.name;
        EXPECT_EQ(l.secondary, c.secondary) << c.name;
        ViUInt16 type = 0, num = 99;
        char inst[256] = {};
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
        EXPECT_EQ(type, c.intfType);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &num), VI_SUCCESS);
        EXPECT_EQ(num, c.intfNum);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, inst), VI_SUCCESS);
        EXPECT_STREQ(inst, c.instName);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_INTF_TYPE, 1), VI_ERROR_ATTR_READONLY);
        // The VISA handle is the TOVL id; the logical unit is the interface's.
        ViUInt16 id = 0, lu = 0;
        EXPECT_EQ(viGetAttribute(vi, VI_KDATTR_TOVL_ID, &id), VI_SUCCESS);
        EXPECT_EQ(id, vi);
        EXPECT_EQ(viGetAttribute(vi, VI_KDATTR_INTF_LU, &lu), VI_SUCCESS);
        EXPECT_EQ(lu, c.name[0] == 'A' ? 5 : 7);
        EXPECT_EQ(viSetAttribute(vi, VI_KDATTR_TOVL_ID, 3), VI_ERROR_ATTR_READONLY);
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

// The secondary address reaches the driver, which refuses 96.
TEST_F(Addresses, SecondaryAddressReachesTheDriver) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, "GPIB3::7::96::INSTR", VI_NULL, VI_NULL, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(tovltest::last().primary, 7);
    EXPECT_EQ(tovltest::last().secondary, 96);
    EXPECT_TRUE(loggedLine("TovlSession::initObject: TOVL Error = 3, 'Bad address'"));
}

TEST_F(Addresses, SerialSessionsSpeakAsrl488) {
    ViSession vi = open("ASRL5::INSTR");
    ViUInt16 prot = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_IO_PROT, &prot), VI_SUCCESS);
    EXPECT_EQ(prot, VI_ASRL488);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_NORMAL), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, 2), VI_ERROR_NSUP_ATTR_STATE);
    ViSession gpib = open("GPIB3::7::INSTR");
    EXPECT_EQ(viGetAttribute(gpib, VI_ATTR_IO_PROT, &prot), VI_SUCCESS);
    EXPECT_EQ(prot, VI_PROT_NORMAL);
    EXPECT_EQ(viSetAttribute(gpib, VI_ATTR_IO_PROT, VI_ASRL488), VI_ERROR_NSUP_ATTR_STATE);
}

// Interface command 18 tells the driver the session is VISA's; its
// failure neither fails the open nor reaches the application's handler.
int handlerCalls = 0;
void countingHandler(INST, int) { ++handlerCalls; }

TEST_F(Addresses, OpenTellsTheDriverQuietly) {
    tovltest::ctl<tdrv_clear_commands_fn>("tdrv_clear_commands")();
    tovltest::ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(VORBA_CMD_VISASESS, I_ERR_NOTSUPP);
    iseterrhandler(countingHandler);
    ViSession vi = open("GPIB3::9::INSTR");
    tdrv_cmd cmds[16];
    int n = tovltest::ctl<tdrv_commands_fn>("tdrv_commands")(cmds, 16);
    bool told = false;
    for (int i = 0; i < n; ++i) told = told || cmds[i].code == VORBA_CMD_VISASESS;
    EXPECT_TRUE(told);
    EXPECT_EQ(handlerCalls, 0);
    tovl_errhandler now = nullptr;
    igeterrhandler(&now);
    EXPECT_EQ(now, &countingHandler);
    iseterrhandler(nullptr);
    viClose(vi);
}

// TOVL is cleaned up after the process's last TOVL-backed session, and
// only then: a session the application opened on TOVL itself is gone
// after the second close, not after the first.
TEST_F(Addresses, TovlIsCleanedUpAfterTheLastSession) {
    ViSession a = open("GPIB3::7::INSTR");
    ViSession b = open("GPIB3::9::INSTR");
    INST own = iopen("tgpib,4");
    ASSERT_NE(own, 0);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(isend(own, "x", 1, 0, nullptr), 0);
    EXPECT_EQ(viClose(b), VI_SUCCESS);
    EXPECT_EQ(isend(own, "x", 1, 0, nullptr), I_ERR_BADID);
}

}  // namespace

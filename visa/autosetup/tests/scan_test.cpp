// The four entries over TOVL's test interface driver: the VXI scanner's
// walk of the resource manager's list, the refused interface types, the
// failures of a scanner's construction, and the default manager binding
// the library for an interface that asks for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "test_root.h"
#include "visa.h"
#include "visa_fixture.h"
#include "vorba.h"
#include "winhost/paths.h"

extern "C" {
ViStatus AUTOSETUP_autoConfigReset(char *intfName);
ViStatus AUTOSETUP_autoConfigNext(char *intfName, char *rsrcName, char *driver, char *prefix);
ViStatus AUTOSETUP_autoConfigNextDev(char *intfName, char *address);
ViStatus AUTOSETUP_autoConfigDone(char *intfName);
}

namespace {

char *text(const char *s) { return const_cast<char *>(s); }

// Everything the debugger output received.
std::string debugText() {
    std::ifstream in(kdio::test::root() + "/debug.txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Found {
    ViStatus status;
    std::string name, driver, prefix;
};

Found next() {
    char name[84] = "x", driver[84] = "x", prefix[84] = "";
    ViStatus s = AUTOSETUP_autoConfigNext(text("ignored"), name, driver, prefix);
    return {s, name, driver, prefix};
}

// The names Next gives up to the empty one (at most 300).
std::vector<std::string> allNames() {
    std::vector<std::string> out;
    for (int i = 0; i < 300; ++i) {
        Found f = next();
        EXPECT_EQ(f.status, VI_SUCCESS);
        if (f.status != VI_SUCCESS || f.name.empty()) break;
        EXPECT_EQ(f.driver, "vclass");
        EXPECT_EQ(f.prefix, "INSTR");
        out.push_back(f.name);
    }
    return out;
}

class Scan : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KDIO_LIBPATH", TOVL_TEST_LIBPATH, 1);
        tovltest::params("tdrv");
        visatest::setText(visatest::cfg("VISAInfo"), "Logging", "ODS");
        std::string file;
        ASSERT_TRUE(visatest::captureDebugOutput(&file));
    }
    void TearDown() override {
        AUTOSETUP_autoConfigDone(text(""));
        _tovlcleanup();
    }
};

// A VXI interface "tvxi" (VISA VXI3) whose resource manager knows 0, 24
// and 25: every other logical address fails.
void vxiInterface() {
    tovltest::interface(2, 16, "tvxi", "tdrv");
    visatest::addIntf(2, "VXI3", "VXI", "AUTOSETUP");
    tovltest::ctl<tdrv_set_vxi_fn>("tdrv_set_vxi")(1);
    for (uint32_t la = 0; la < 256; ++la)
        if (la != 0 && la != 24 && la != 25)
            tovltest::ctl<tdrv_set_word_answer_fn>("tdrv_set_word_answer")(VORBA_CMD_VXI_RMDATA, la, I_ERR_INVLADDR);
}

TEST_F(Scan, VxiGivesTheKnownAddressesButTheConfiguredOne) {
    vxiInterface();
    visatest::addRsrc(2, "VXI3::24", "VXI3::24::INSTR", "vclass", "INSTR");
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("VXI3")), VI_SUCCESS);
    EXPECT_EQ(allNames(), (std::vector<std::string>{"VXI3::0::INSTR", "VXI3::25::INSTR"}));
    // At the end name and driver stay empty.
    Found end = next();
    EXPECT_EQ(end.status, VI_SUCCESS);
    EXPECT_EQ(end.name, "");
    EXPECT_EQ(end.driver, "");
    EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);

    // NextDev gives the addresses alone; the scan asked TOVL once.
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("VXI3")), VI_SUCCESS);
    std::vector<std::string> devs;
    for (int i = 0; i < 4; ++i) {
        char address[84] = "x";
        ASSERT_EQ(AUTOSETUP_autoConfigNextDev(text(""), address), VI_SUCCESS);
        devs.push_back(address);
    }
    EXPECT_EQ(devs, (std::vector<std::string>{"VXI3::0", "VXI3::25", "", ""}));
}

// A GPIB interface "tgpib" (VISA GPIB3) of the test driver, whose bus
// status answers 2 to every request: the card's address is 2 and NDAC is
// always held, so every probe answers.
void gpibInterface() {
    tovltest::interface(0, 7, "tgpib", "tdrv");
    visatest::addIntf(0, "GPIB3", "GPIB", "AUTOSETUP");
    const uint16_t lines = 2;
    tovltest::ctl<tdrv_set_reply_fn>("tdrv_set_reply")(VORBA_CMD_GPIB_BUSSTATUS, 0, &lines, sizeof lines);
}

TEST_F(Scan, GpibSkipsTheCardAndTheExactDeviceEntriesAndHoldsTheLockUntilDone) {
    gpibInterface();
    visatest::addRsrc(0, "GPIB3::7", "GPIB3::7::INSTR", "vclass", "INSTR");
    visatest::addRsrc(0, "GPIB3::8::0", "GPIB3::8::0::INSTR", "vclass", "INSTR");
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("GPIB3")), VI_SUCCESS);
    EXPECT_EQ(tovltest::count(TDRV_LOCK), 1);
    std::vector<std::string> want;
    for (int p = 0; p <= 30; ++p)
        if (p != 2 && p != 7) want.push_back("GPIB3::" + std::to_string(p) + "::INSTR");
    EXPECT_EQ(allNames(), want);
    EXPECT_EQ(tovltest::count(TDRV_UNLOCK), 0);
    EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
    EXPECT_EQ(tovltest::count(TDRV_UNLOCK), 1);
    EXPECT_EQ(tovltest::count(TDRV_CLOSE), tovltest::count(TDRV_OPEN));
}

TEST_F(Scan, ALockThatFailsIsTheFirstNextsStatus) {
    gpibInterface();
    tovltest::answer(TDRV_LOCK, I_ERR_TIMEOUT);
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("GPIB3")), VI_SUCCESS);
    EXPECT_EQ(tovltest::count(TDRV_CLOSE), tovltest::count(TDRV_OPEN));  // the session is closed at once
    Found f = next();
    EXPECT_EQ(f.status, VI_ERROR_TMO);
    EXPECT_EQ(f.name, "");
    EXPECT_NE(debugText().find("GpibAutoConfig::GpibAutoConfig: ilock: TOVL Error = "), std::string::npos);
}

TEST_F(Scan, AFailureDuringTheWalkEndsItQuietly) {
    gpibInterface();
    tovltest::ctl<tdrv_set_code_answer_fn>("tdrv_set_code_answer")(VORBA_CMD_GPIB_SENDCMD, I_ERR_IO);
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("GPIB3")), VI_SUCCESS);
    Found f = next();
    EXPECT_EQ(f.status, VI_SUCCESS);
    EXPECT_EQ(f.name, "");
    EXPECT_NE(debugText().find("GpibAutoConfig::foundGpibDev: igpibsendcmd: TOVL Error = "), std::string::npos);
    // The failure closed the session: Done has nothing to unlock.
    EXPECT_EQ(tovltest::count(TDRV_CLOSE), tovltest::count(TDRV_OPEN));
    EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
    EXPECT_EQ(tovltest::count(TDRV_UNLOCK), 0);
}

TEST_F(Scan, TypesWithoutScannerAndMissingEntriesAreRefused) {
    tovltest::interface(1, 5, "tser", "tdrv");
    visatest::addIntf(1, "ASRL5", "ASRL", "AUTOSETUP");
    EXPECT_EQ(AUTOSETUP_autoConfigReset(text("ASRL5")), VI_ERROR_SYSTEM_ERROR);
    EXPECT_NE(debugText().find("AUTOSETUP_autoConfigNextDev: ASRL5: bad intfType"), std::string::npos);
    EXPECT_EQ(AUTOSETUP_autoConfigReset(text("GPIB9")), VI_ERROR_SYSTEM_ERROR);
    EXPECT_NE(debugText().find("AUTOSETUP_autoConfigNextDev: GPIB9: bad intfType"), std::string::npos);
    // No scan runs after a failed Reset: Next is refused with empty names.
    Found f = next();
    EXPECT_EQ(f.status, VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.driver, "");
    EXPECT_EQ(AUTOSETUP_autoConfigNext(text(""), nullptr, nullptr, nullptr), VI_ERROR_USER_BUF);
}

TEST_F(Scan, AConstructionFailureIsReturnedByTheFirstNext) {
    // The interface names a TOVL interface that does not exist.
    visatest::setText(visatest::cfg("INTF4"), "Name", "nosuch");
    visatest::addIntf(4, "GPIB4", "GPIB", "AUTOSETUP");
    visatest::setText(visatest::cfg("INTF5"), "Name", "nosuch");
    visatest::addIntf(5, "VXI4", "VXI", "AUTOSETUP");
    for (const char *name : {"GPIB4", "VXI4"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(AUTOSETUP_autoConfigReset(text(name)), VI_SUCCESS);
        Found f = next();
        EXPECT_LT(f.status, 0);
        EXPECT_EQ(f.name, "");
        EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
    }
    const std::string log = debugText();
    EXPECT_NE(log.find("GpibAutoConfig::GpibAutoConfig: iopen: TOVL Error = "), std::string::npos);
    EXPECT_NE(log.find("VxiAutoConfig::VxiAutoConfig: iopen: TOVL Error = "), std::string::npos);
}

// The default manager with the library in the VISA library folder: an
// ASRL interface asking for automatic configuration is skipped, and the
// VXI interface's scan runs (its names reach the class library, which
// this test does not install).
TEST_F(Scan, TheManagerSkipsAnInterfaceWhoseResetFails) {
    kdh_make_dirs("C:\\VXIPNP\\winnt\\kdvisa");
    char dir[4096];
    kdh_host_path("C:\\VXIPNP\\winnt\\kdvisa", dir, sizeof dir);
    ASSERT_EQ(::symlink(AUTOSETUP_LIB, (std::string(dir) + "/libautosetup32.so").c_str()), 0);
    tovltest::interface(1, 5, "tser", "tdrv");
    visatest::addIntf(1, "ASRL5", "ASRL", "AUTOSETUP");
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_NE(debugText().find("doRsrcAutoConfig: ASRL5: Auto Configuration Initialization Failed, skipping rest of "
                               "interface"),
              std::string::npos);
    viClose(rm);
}

}  // namespace

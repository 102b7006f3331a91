// The GPIB scanner on the default installation's GPIB0 (kdib7, the ISA
// card at bus address 21), end to end through TOVL, the in-process kernel
// host and the simulated card, whose bus monitor shows every command byte
// of the probes.  Each case lays out its root with kdinstall and runs the
// host's clock ten times faster.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config_store.h"
#include "kdsim/gpib_isa_card.h"
#include "kernel_support.h"
#include "test_root.h"
#include "tovl.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/profile.h"

extern "C" {
ViStatus AUTOSETUP_autoConfigReset(char *intfName);
ViStatus AUTOSETUP_autoConfigNext(char *intfName, char *rsrcName, char *driver, char *prefix);
ViStatus AUTOSETUP_autoConfigDone(char *intfName);
}

namespace {

char *text(const char *s) { return const_cast<char *>(s); }
constexpr const char *kBench = "C:\\KDIO\\etc\\bench.ini";
const std::string kGpib0 = "INTF1";  // the default store's section of GPIB0

std::string debugText() {
    std::ifstream in(kdio::test::root() + "/debug.txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class GpibScan : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KDIO_TIME_SCALE", timeScale, 1);
        ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
        ASSERT_EQ(kdio::test::run_kdinstall(KDIO_BIN_DIR), 0);
        visatest::setText(visatest::cfg("VISAInfo"), "Logging", "ODS");
        std::string file;
        ASSERT_TRUE(visatest::captureDebugOutput(&file));
        // GPIB0::22 and the command module's GPIB0::9::0 are configured.
        unconfigure("GPIB0::5");
        configure("GPIB0::22");
    }
    void TearDown() override {
        AUTOSETUP_autoConfigDone(text(""));
        _tovlcleanup();
        ::unsetenv("KDIO_KERNEL_HOST");
    }

    // The host clock's speed-up: the scan's waits are bounds it never
    // reaches, so the host runs ten times faster.
    const char *timeScale = "10";

    static void configure(const std::string &dev) {
        visatest::addRsrc(1, dev.c_str(), (dev + "::INSTR").c_str(), "vclass", "INSTR");
    }
    static void unconfigure(const std::string &dev, const std::string &section = kGpib0) {
        const std::string key = visatest::cfg(section + "\\VISADev\\" + dev);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (key + "\\" + dev + "::INSTR").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
    }
    // Brings the host and the card up; the card's bus, or null.
    static kdsim::GpibIsaCard *card() {
        INST id = iopen("kdib7");
        EXPECT_NE(id, 0) << igeterrno();
        if (id) iclose(id);
        return kdsim::GpibIsaCard::find("GPIB0");
    }
    // The names Next gives up to the empty one.
    static std::vector<std::string> scan() {
        std::vector<std::string> out;
        EXPECT_EQ(AUTOSETUP_autoConfigReset(text("GPIB0")), VI_SUCCESS);
        for (int i = 0; i < 40; ++i) {
            char name[84] = "x", driver[84] = "x", prefix[84] = "";
            EXPECT_EQ(AUTOSETUP_autoConfigNext(text(""), name, driver, prefix), VI_SUCCESS);
            if (!name[0]) {
                EXPECT_STREQ(driver, "");
                break;
            }
            EXPECT_STREQ(driver, "vclass");
            EXPECT_STREQ(prefix, "INSTR");
            out.push_back(name);
        }
        EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
        return out;
    }
};

// The command bytes on the bus, split into probes at each unlisten.
std::vector<std::vector<int>> probes(kdsim::GpibIsaCard *c) {
    std::vector<std::vector<int>> out;
    for (const kdsim::GpibEvent &e : c->bus().monitor()) {
        if (!e.note.empty() || !e.atn) continue;
        if (e.byte == 0x3F || out.empty()) out.emplace_back();
        out.back().push_back(e.byte);
    }
    return out;
}

TEST_F(GpibScan, FindsTheUnconfiguredDeviceAndProbesWithThreeOrFourBytes) {
    kdsim::GpibIsaCard *c = card();
    ASSERT_NE(c, nullptr);
    c->bus().clear_monitor();
    EXPECT_EQ(scan(), std::vector<std::string>{"GPIB0::5::INSTR"});
    // Every probe is UNL, the controller's talk address and the listen
    // address, with a secondary for the second try of a silent primary;
    // 21 (the card), 22 and 9 (configured) are never probed.
    std::vector<std::vector<int>> want;
    for (int p = 0; p <= 30; ++p) {
        if (p == 21 || p == 22) continue;
        want.push_back({0x3F, 0x40 + 21, 0x20 + p});
        if (p != 5 && p != 9) want.push_back({0x3F, 0x40 + 21, 0x20 + p, 0x60});
    }
    EXPECT_EQ(probes(c), want);
}

TEST_F(GpibScan, SecondariesAreTriedOnlyAfterSecondaryZeroAnswers) {
    kdsim::GpibIsaCard *c = card();
    ASSERT_NE(c, nullptr);
    configure("GPIB0::5");
    ASSERT_EQ(c->add_instrument(7, 3, "KDIO,SEC,7.3,1.0"), KDSIM_PC_OK);
    ASSERT_EQ(c->add_instrument(12, 0, "KDIO,SEC,12.0,1.0"), KDSIM_PC_OK);
    ASSERT_EQ(c->add_instrument(12, 1, "KDIO,SEC,12.1,1.0"), KDSIM_PC_OK);
    ASSERT_EQ(c->add_instrument(12, 2, "KDIO,SEC,12.2,1.0"), KDSIM_PC_OK);
    EXPECT_EQ(scan(), (std::vector<std::string>{"GPIB0::12::0::INSTR", "GPIB0::12::1::INSTR", "GPIB0::12::2::INSTR"}));
}

TEST_F(GpibScan, ABusWithoutDevicesGivesNothingAndSaysSo) {
    for (const char *key : {"Instrument1", "Instrument2", "CommandModule"})
        ASSERT_TRUE(WritePrivateProfileStringA("GPIB0", key, nullptr, kBench));
    EXPECT_EQ(scan(), std::vector<std::string>{});
    EXPECT_NE(debugText().find("GpibAutoConfig::getNext: no GPIB devices detected on this interface"),
              std::string::npos);
}

// The scan's lock keeps another session off the bus until Done; a second
// Reset ends the first scan, lock and all, before its own.
TEST_F(GpibScan, TheScanLocksTheBusUntilDone) {
    ASSERT_NE(card(), nullptr);
    INST dev = iopen("kdib7,22");
    ASSERT_NE(dev, 0);
    itimeout(dev, 300);
    uint32_t sent = 0;
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("GPIB0")), VI_SUCCESS);
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("GPIB0")), VI_SUCCESS);
    char name[84], driver[84], prefix[84];
    EXPECT_EQ(AUTOSETUP_autoConfigNext(text(""), name, driver, prefix), VI_SUCCESS);
    EXPECT_STREQ(name, "GPIB0::5::INSTR");
    EXPECT_NE(isend(dev, "*CLS\n", 5, 1, &sent), 0);
    EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
    EXPECT_EQ(isend(dev, "*CLS\n", 5, 1, &sent), 0);
    iclose(dev);
}

// The default manager scans GPIB0 when its entry asks for it, and the
// device found opens and answers like a configured one.
TEST_F(GpibScan, TheManagerOpensTheDeviceTheScanFound) {
    visatest::setByte(visatest::cfg(kGpib0), "VISAAutoConfig", 1);
    visatest::setText(visatest::cfg(kGpib0), "VISAAutoConfigDriver", "AUTOSETUP");
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char found[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(viFindRsrc(rm, text("GPIB0::?*INSTR"), &list, &count, found), VI_SUCCESS);
    std::set<std::string> names{found};
    for (ViUInt32 i = 1; i < count; ++i) {
        ASSERT_EQ(viFindNext(list, found), VI_SUCCESS);
        names.insert(found);
    }
    viClose(list);
    EXPECT_EQ(names, (std::set<std::string>{"GPIB0::5::INSTR", "GPIB0::22::INSTR", "GPIB0::9::0::INSTR"}));
    ASSERT_EQ(viOpen(rm, text("GPIB0::5::INSTR"), VI_NULL, 5000, &vi), VI_SUCCESS);
    char reply[128] = {};
    ASSERT_EQ(viQueryf(vi, text("*IDN?\n"), text("%t"), reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "KDIO,SIM-GPIB0,5,1.0\n");
    viClose(rm);
}

}  // namespace

namespace {

// A child process writes to GPIB0's device 22 through the kernel host
// daemon while the scan holds the bus: its write times out, and the same
// write after Done goes through.  Parent and child step each other over
// two pipes.
class GpibScanAcrossProcesses : public GpibScan {
  protected:
    void SetUp() override {
        GpibScan::SetUp();
        ::unsetenv("KDIO_KERNEL_HOST");
    }
};

int childWrites(int go, int result) {
    for (int round = 0; round < 2; ++round) {
        char c = 0;
        if (::read(go, &c, 1) != 1) return 1;
        INST dev = iopen("kdib7,22");
        if (!dev) return 2;
        itimeout(dev, 500);
        uint32_t sent = 0;
        const int err = isend(dev, "*CLS\n", 5, 1, &sent);
        iclose(dev);
        if (::write(result, &err, sizeof err) != sizeof err) return 3;
    }
    _tovlcleanup();
    return 0;
}

TEST_F(GpibScanAcrossProcesses, AnotherProcesssWriteWaitsUntilDone) {
    int go[2], result[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        ::close(result[0]);
        ::_exit(childWrites(go[0], result[1]));
    }
    ::close(go[0]);
    ::close(result[1]);
    auto childWrite = [&] {
        int err = -1;
        EXPECT_EQ(::write(go[1], "g", 1), 1);
        EXPECT_EQ(::read(result[0], &err, sizeof err), static_cast<ssize_t>(sizeof err));
        return err;
    };
    ASSERT_EQ(AUTOSETUP_autoConfigReset(text("GPIB0")), VI_SUCCESS);
    EXPECT_EQ(childWrite(), I_ERR_TIMEOUT);
    EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
    EXPECT_EQ(childWrite(), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(go[1]);
    ::close(result[0]);
}

}  // namespace

namespace {

// The GPIB-VXI interface of the default installation: the bench's
// command module at GPIB0 primary 9, whose backplane has devices at 0, 24
// and 32, reached through the command-module library the list file names.
class GpibVxiScan : public GpibScan {
  protected:
    void SetUp() override {
        // The module's identification query runs with the session's
        // default two seconds: on real time, so a loaded machine does not
        // make it time out.
        timeScale = "1";
        GpibScan::SetUp();
        for (const char *dev : {"GPIB-VXI0::0", "GPIB-VXI0::32"}) unconfigure(dev, "INTF10");
        configureVxi("GPIB-VXI0::24");
    }
    static void configureVxi(const std::string &dev) {
        visatest::addRsrc(10, dev.c_str(), (dev + "::INSTR").c_str(), "vclass", "INSTR");
    }
    static std::vector<std::string> scanVxi(ViStatus *first = nullptr) {
        std::vector<std::string> out;
        EXPECT_EQ(AUTOSETUP_autoConfigReset(text("GPIB-VXI0")), VI_SUCCESS);
        for (int i = 0; i < 300; ++i) {
            char name[84] = "x", driver[84] = "x", prefix[84] = "";
            const ViStatus s = AUTOSETUP_autoConfigNext(text(""), name, driver, prefix);
            if (i == 0 && first) *first = s;
            if (s != VI_SUCCESS || !name[0]) break;
            EXPECT_STREQ(driver, "vclass");
            out.push_back(name);
        }
        EXPECT_EQ(AUTOSETUP_autoConfigDone(text("")), VI_SUCCESS);
        return out;
    }
};

TEST_F(GpibVxiScan, GivesTheModulesDevicesButTheConfiguredOne) {
    EXPECT_EQ(scanVxi(), (std::vector<std::string>{"GPIB-VXI0::0::INSTR", "GPIB-VXI0::32::INSTR"}));
    // Done closed the module's session: the module is free for the next.
    configureVxi("GPIB-VXI0::0");
    EXPECT_EQ(scanVxi(), std::vector<std::string>{"GPIB-VXI0::32::INSTR"});
}

TEST_F(GpibVxiScan, AModuleTheListDoesNotNameIsTheFirstNextsFailure) {
    ASSERT_TRUE(WritePrivateProfileStringA("ENTRY0", "IDNStr", "NOBODY", "C:\\VXIPNP\\winnt\\bin\\_gpibvxi.ini"));
    ViStatus first = VI_SUCCESS;
    EXPECT_EQ(scanVxi(&first), std::vector<std::string>{});
    EXPECT_EQ(first, VI_ERROR_SYSTEM_ERROR);
    EXPECT_NE(debugText().find("getDllPrefixName: CmdMod Prefix not found."), std::string::npos);
}

}  // namespace

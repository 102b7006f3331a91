// The resource manager on the bench: `kdbench start` on the default
// installation starts fwservice, which runs the installed ibusrm for the
// link unit; kdbench returns once that run has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "config_store.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "rm_fixture.h"
#include "test_root.h"
#include "tovl.h"
#include "winhost/winhost.h"

namespace {

using namespace rmgr;

const std::string kDir = "C:\\KDIO\\etc\\vxi16";

struct Result {
    int rc;
    std::string out;  // standard output and error
};

Result run_program(const char *program, const char *arg) {
    const std::string file = kdio::test::root() + "/prog.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(arg), nullptr};
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return {-1, std::string("cannot run ") + program};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, text.str()};
}

Result kdbench(const char *command) { return run_program(KDBENCH, command); }

dev record_of(const std::string &db, int la) {
    dev d;
    record_unpack(reinterpret_cast<const uint8_t *>(db.data()) + static_cast<size_t>(la) * kRecordSize, la, d);
    return d;
}

class RmBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::write_default_bench(), "");
        ASSERT_EQ(kdinstall::write_vxi_service(), "");
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
        ASSERT_EQ(kdinstall::write_default_link_firmware(), "");
        // Only the VXI mainframe matters here; the LAN gateway would need
        // the machine's port mapper.
        for (const char *s : {"lan", "lan1"}) ASSERT_TRUE(WritePrivateProfileStringA(s, nullptr, nullptr, kdinstall::kBenchFile));
    }
    void TearDown() override { kdbench("stop"); }
};

TEST_F(RmBench, StartLeavesTheLinkUnitConfiguredInNormalOperation) {
    const Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("kdbench: Resource Manager completed successfully on interface 'vxi'!\n"), std::string::npos)
        << r.out;
    const std::string db = rmtest::read_file(kDir + "\\rsrcmgr.out");
    ASSERT_EQ(db.size(), kDatabaseSize);
    struct Want {
        int la;
        uint16_t cls;
        int16_t slot, commander;
    };
    for (const Want &w : {Want{0, kClassMessage, 0, -1}, Want{24, kClassMessage, 2, 0}, Want{32, kClassRegister, 3, 0}}) {
        const dev d = record_of(db, w.la);
        EXPECT_EQ(d.status, kStatusPassed) << w.la;
        EXPECT_EQ(d.devclass, w.cls) << w.la;
        EXPECT_EQ(d.man_id, 0x5D7) << w.la;
        EXPECT_EQ(d.model, w.la == 0 ? 0xA1 : w.la == 24 ? 0x101 : 0x102) << w.la;  // A16-only too
        EXPECT_EQ(d.bus, 0) << w.la;
        EXPECT_EQ(d.slot, w.slot) << w.la;
        EXPECT_EQ(d.commander, w.commander) << w.la;
        EXPECT_EQ(d.name, "LA_" + std::to_string(w.la)) << w.la;
    }
    int empty = 0;
    for (int la = 0; la < kAddresses; ++la) empty += record_of(db, la).status == kStatusNone;
    EXPECT_EQ(empty, 253);
    // Lines: the controller handles 1-7; LA 24 interrupts on its commander's first.
    const dev self = record_of(db, 0), msg = record_of(db, 24), reg = record_of(db, 32);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(self.handlers[k], k + 1) << k;
    EXPECT_EQ(msg.interrupters[0], 1);
    // Memory: the controller's 128 KB first, LA 32's 64 KB aligned after it.
    EXPECT_EQ(reg.memtype, kMemA24);
    EXPECT_EQ(reg.reqmem, 0x10000u);
    EXPECT_EQ(reg.membase % 0x10000, 0u);
    EXPECT_GE(reg.membase, 0x200000u);
    EXPECT_LE(reg.membase + reg.reqmem, 0xE00000u);
    EXPECT_TRUE(reg.membase >= self.membase + self.reqmem || reg.membase + reg.reqmem <= self.membase);

    // The link driver: the servant map, normal operation, the message-based module.
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 10000);
    int32_t flag = -1;
    EXPECT_EQ(icmd(intf, 0x10018, sizeof flag, 4, &flag), 0);
    EXPECT_EQ(flag, 1);
    uint8_t map[32] = {};
    ASSERT_EQ(icmd(intf, VORBA_CMD_VXI_SERVANTS, sizeof map, 4, map), 0);
    EXPECT_EQ(map[3], 0x01);  // 24
    EXPECT_EQ(map[4], 0x01);  // 32
    tovl_map a16 = imapx(intf, 0, 0, 1);
    ASSERT_NE(a16, 0u);
    uint16_t offset = 0;
    ASSERT_EQ(ifetchx16(intf, a16, 0xC000 + 64 * 32 + 6, &offset), 0);
    EXPECT_EQ(uint32_t(offset) << 8, reg.membase);
    iunmapx(intf, a16, 0, 0, 1);
    iclose(intf);
    INST dev = iopen("vxi,24");
    ASSERT_NE(dev, 0) << igeterrno();
    itimeout(dev, 5000);
    char idn[256] = {};
    EXPECT_EQ(iqueryf(dev, "*IDN?\n", "%255t", idn), 0);
    EXPECT_NE(std::string(idn).find("SIM-VXI-MSG"), std::string::npos) << idn;
    iclose(dev);

    const std::string log = rmtest::read_file(kDir + "\\rsrcmgr.err");
    EXPECT_NE(log.find("    BNO sent to top-level commander #0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("unexpected response"), std::string::npos) << log;
    const std::string last = "Resource Manager completed successfully on interface 'vxi'!\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    // The display names the three modules with kdinstall's name files.
    const Result shown = run_program(rmtest::host_of("C:\\KDIO\\bin\\rmshow").c_str(), kDir.c_str());
    EXPECT_EQ(shown.rc, 0) << shown.out;
    for (const char *name : {"SIM-VXI-LINK", "SIM-VXI-MSG", "SIM-VXI-REG"})
        EXPECT_NE(shown.out.find(name), std::string::npos) << name << shown.out;
    // A word-serial error of LA 24 at the next run's Read Protocol: the
    // error read with Read Protocol Error, LA 24 then a 1.2 device.
    kdsim::VxiClient unit;
    ASSERT_EQ(unit.fault(24, kdsim::VxiFault::WsError, 0xFFFC), 0);
    const Result again = run_program(rmtest::host_of("C:\\KDIO\\bin\\ibusrm").c_str(), "-Ivxi");
    EXPECT_NE(again.out.find("Word Serial error 0xfffc occured on device #24\n"), std::string::npos) << again.out;
    const std::string db2 = rmtest::read_file(kDir + "\\rsrcmgr.out");
    ASSERT_EQ(db2.size(), kDatabaseSize) << again.out;
    EXPECT_EQ(record_of(db2, 24).x_protocol, 0x3FF) << again.out;
    // The embedded controller's interface: its driver implements none of
    // the resource manager's requests; the run ends at the session.
    const Result embedded = run_program(rmtest::host_of("C:\\KDIO\\bin\\ibusrm").c_str(), "-Ivxi1");
    EXPECT_EQ(embedded.rc, 1) << embedded.out;
    EXPECT_NE(embedded.out.find("ERROR: vxi1: Operation not implemented\n"), std::string::npos) << embedded.out;
    const std::string warning = "WARNING:  Resource Manager failed on interface 'vxi1'!\n";
    ASSERT_GE(embedded.out.size(), warning.size()) << embedded.out;
    EXPECT_EQ(embedded.out.substr(embedded.out.size() - warning.size()), warning) << embedded.out;
}

// A failed module, one whose memory cannot be placed and the files'
// entries: the run ends with the warning line, yet in normal operation.
TEST_F(RmBench, FailuresAndFileEntriesEndWithTheWarningInNormalOperation) {
    for (const auto &[section, key, value] :
         {std::tuple{"MAINFRAME0.LA40", "Kind", "register"}, {"MAINFRAME0.LA40", "Slot", "3"},
          {"MAINFRAME0.LA40", "Passed", "0"}, {"MAINFRAME0.LA48", "Kind", "register"},
          {"MAINFRAME0.LA48", "Slot", "4"}, {"MAINFRAME0.LA48", "Memory", "A24,0x800000,0x800000"}})
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, kdinstall::kBenchFile));
    for (const auto &[name, text] :
         {std::pair{"vmedev.cf", "VMEDISK 0 7 a24 0x400000 0x100000\n"}, {"irq.cf", "3 0\n"},
          {"names.cf", "DMM logaddr 24\n"}, {"ttltrig.cf", "9 0\n"}, {"oride.cf", "100 0 1\n300 0 1\n"}})
        rmtest::write_file(kDir + "\\" + name, text);
    const Result r = kdbench("start");
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("kdbench: WARNING:  Resource Manager failed on interface 'vxi'!\n"), std::string::npos)
        << r.out;
    const std::string db = rmtest::read_file(kDir + "\\rsrcmgr.out");
    ASSERT_EQ(db.size(), kDatabaseSize);
    const dev failed = record_of(db, 40), big = record_of(db, 48), self = record_of(db, 0), dmm = record_of(db, 24);
    EXPECT_EQ(failed.status, kStatusFailed);
    EXPECT_STREQ(failed.name, "LA_40");
    EXPECT_EQ(big.status, kStatusPassed);
    EXPECT_EQ(big.memtype, kMemNone);
    EXPECT_EQ(self.handlers[0], 3);
    EXPECT_EQ(dmm.interrupters[0], 3);
    EXPECT_STREQ(dmm.name, "DMM");
    dev vme;
    record_unpack_vme(reinterpret_cast<const uint8_t *>(db.data()) + kDeviceBytes, vme);
    EXPECT_STREQ(vme.name, "VMEDISK");
    EXPECT_EQ(vme.status, kStatusPassed);
    EXPECT_EQ(vme.slot, 7);
    EXPECT_EQ(vme.membase, 0x400000u);
    EXPECT_EQ(vme.reqmem, 0x100000u);

    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 10000);
    int32_t flag = -1;
    EXPECT_EQ(icmd(intf, 0x10018, sizeof flag, 4, &flag), 0);
    EXPECT_EQ(flag, 1);
    uint8_t map[32] = {};
    ASSERT_EQ(icmd(intf, VORBA_CMD_VXI_SERVANTS, sizeof map, 4, map), 0);
    EXPECT_EQ(map[5], 0x00);  // 40: failed, not granted
    EXPECT_EQ(map[6], 0x01);  // 48
    iclose(intf);

    const std::string log = rmtest::read_file(kDir + "\\rsrcmgr.err");
    for (const char *line :
         {"    Putting device at logical addr 40 in SAFE state.\n", "            Can't get memory for device #48.\n",
          "Trigger line in file ttltrig.cf out of range, must be between 0 and 7, is 9\n",
          "        Unable to perform override: laddr: 100, offset: 6400\n", "Improper value in oride.cf: laddr: 300\n",
          "    BNO sent to top-level commander #0\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("(servant #40)"), std::string::npos) << log;
    const std::string last = "WARNING:  Resource Manager failed on interface 'vxi'!\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

// An MXI extender that is not interlocked at reset, with a bus behind it
// (a register-based module with memory and a dynamically configured one),
// two dynamically configured modules on the mainframe's own bus (one that
// dynamic.cf places, one of two addresses), and a second extender whose
// bus holds only a module of two addresses that its window cannot reach.
TEST_F(RmBench, ExtenderBusAndDynamicModulesAreConfigured) {
    for (const auto &[section, key, value] :
         {std::tuple{"MAINFRAME0.LA64", "Kind", "mxi-extender"}, {"MAINFRAME0.LA64", "Slot", "5"},
          {"MAINFRAME0.LA64", "Manufacturer", "0xFF6"}, {"MAINFRAME0.LA64", "Model", "232"},
          {"MAINFRAME0.LA64", "Interlocked", "0"},
          {"MAINFRAME0.LA72", "Kind", "register"}, {"MAINFRAME0.LA72", "Bus", "64"}, {"MAINFRAME0.LA72", "Slot", "4"},
          {"MAINFRAME0.LA72", "Model", "0x103"}, {"MAINFRAME0.LA72", "Memory", "A24,0x400000,0x10000"},
          {"MAINFRAME0.LA90", "Kind", "register"}, {"MAINFRAME0.LA90", "Bus", "64"}, {"MAINFRAME0.LA90", "Slot", "2"},
          {"MAINFRAME0.LA90", "Model", "0x104"}, {"MAINFRAME0.LA90", "Dynamic", "1"},
          {"MAINFRAME0.LA100", "Kind", "register"}, {"MAINFRAME0.LA100", "Slot", "6"},
          {"MAINFRAME0.LA100", "Model", "0x105"}, {"MAINFRAME0.LA100", "Dynamic", "1"},
          {"MAINFRAME0.LA110", "Kind", "register"}, {"MAINFRAME0.LA110", "Slot", "7"},
          {"MAINFRAME0.LA110", "Model", "0x106"}, {"MAINFRAME0.LA110", "Dynamic", "2"},
          {"MAINFRAME0.LA120", "Kind", "mxi-extender"}, {"MAINFRAME0.LA120", "Slot", "8"},
          {"MAINFRAME0.LA120", "Model", "0xE8"}, {"MAINFRAME0.LA130", "Kind", "register"},
          {"MAINFRAME0.LA130", "Bus", "120"}, {"MAINFRAME0.LA130", "Slot", "3"}, {"MAINFRAME0.LA130", "Dynamic", "2"}})
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, kdinstall::kBenchFile));
    rmtest::write_file(kDir + "\\dynamic.cf", "0 6 40\n0 3 24\n");
    rmtest::write_file(kDir + "\\ttltrig.cf", "2 72\n");
    const Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string db = rmtest::read_file(kDir + "\\rsrcmgr.out");
    ASSERT_EQ(db.size(), kDatabaseSize);
    const std::string log = rmtest::read_file(kDir + "\\rsrcmgr.err");
    struct Want {
        int la, bus, slot;
        uint16_t model;
    };
    // 40 where dynamic.cf put it; the two-address module at the first
    // power of two above the window's base; the one behind the extender
    // at the address after LA 72.
    for (const Want &w : {Want{64, 0, 5, 0xE8}, Want{72, 64, 4, 0x103}, Want{73, 64, 2, 0x104}, Want{40, 0, 6, 0x105},
                          Want{2, 0, 7, 0x106}, Want{3, 0, 7, 0x106}}) {
        const dev d = record_of(db, w.la);
        EXPECT_EQ(d.status, kStatusPassed) << w.la << log;
        EXPECT_EQ(d.bus, w.bus) << w.la;
        EXPECT_EQ(d.slot, w.slot) << w.la;
        EXPECT_EQ(d.model, w.model) << w.la;
    }
    EXPECT_EQ(record_of(db, 90).status, kStatusNone);
    for (int la : {128, 129, 130}) EXPECT_EQ(record_of(db, la).status, kStatusNone) << la;
    EXPECT_EQ(record_of(db, 255).status, kStatusNone);
    for (const char *line : {"    Performing dynamic configuration on bus# 0\n", "    Performing dynamic configuration on bus# 64\n",
                             "rsrcm: Setting non-interlocked MXI card, laddr: 64, to interlocked mode \n",
                             "    laddr window set to: 0x7800, bus: 64\n", "    laddr window set to: 0x7f48, bus: 64\n",
                             "rsrcm: Dynamic Config Error: slot: 3, laddr: 24\n   Can't configure device at laddr 24 on bus: 0\n",
                             // Bus 120: the run goes to 128, the window would reach down to 0.
                             " ERROR: Can't configure DC device,slot #3 at laddr #128\n",
                             "rsrcm: Disabling laddr window of empty bus# 120\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    const std::string last = "Resource Manager completed successfully on interface 'vxi'!\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;

    // The extender's registers hold what its record says.
    const dev ext = record_of(db, 64), behind = record_of(db, 72);
    EXPECT_EQ(ext.ext_slot, 0);  // its model below 256: its own bus's slot 0
    kdsim::VxiClient unit;
    auto reg = [&](int la, int offset) {
        uint32_t v = 0;
        EXPECT_EQ(unit.read(kdsim::VxiSpace::A16, 0xC000 + 64 * la + offset, 2, v), 0) << la << " " << offset;
        return static_cast<uint16_t>(v);
    };
    EXPECT_EQ(reg(64, 0x0A), 0x7F48);
    EXPECT_EQ(reg(120, 0x0A), 0x3800);  // disabled
    EXPECT_EQ(static_cast<uint16_t>(record_of(db, 120).la_window), 0x3800);
    EXPECT_EQ(record_of(db, 120).slot, 8);
    EXPECT_EQ(static_cast<uint16_t>(ext.la_window), 0x7F48);
    EXPECT_EQ(reg(64, 0x20) & 0x0400, 0x0400);  // interlocked
    EXPECT_EQ(reg(64, 0x18), 3);                // MXI control
    EXPECT_NE(ext.a24_window, -1);
    EXPECT_EQ(reg(64, 0x0E), static_cast<uint16_t>(ext.a24_window));
    // Interrupts: every handler (the controller's) outside the window;
    // triggers: line 2 goes to LA 72, inside it.
    EXPECT_EQ(static_cast<uint16_t>(ext.int_cnfg_reg), 0x7F00);
    EXPECT_EQ(reg(64, 0x12), 0x7F00);
    EXPECT_EQ(static_cast<uint16_t>(ext.ttltrg_cnfg_reg), 0xFFFB);
    EXPECT_EQ(reg(64, 0x14), 0xFFFB);
    // The memory behind it: placed, its offset register written.
    EXPECT_EQ(behind.memtype, kMemA24);
    EXPECT_EQ(uint32_t(reg(72, 6)) << 8, behind.membase);
    // ... inside the extender's A24 window (enabled, at least 128 KB,
    // base and size in 64 KB units).
    const uint16_t a24 = static_cast<uint16_t>(ext.a24_window);
    EXPECT_EQ(a24 & 0xC000, 0x4000);
    const uint32_t low = uint32_t(a24 & 0xFF) << 16, size = (1u << (8 - ((a24 >> 8) & 7))) << 16;
    EXPECT_GE(size, 0x20000u);
    EXPECT_GE(behind.membase, low);
    EXPECT_LE(behind.membase + behind.reqmem, low + size);
    const Result shown = run_program(rmtest::host_of("C:\\KDIO\\bin\\rmshow").c_str(), kDir.c_str());
    EXPECT_EQ(shown.rc, 0) << shown.out;
    EXPECT_NE(shown.out.find("   laddr window register: 0x7f48 range: 72 - 73\n"), std::string::npos) << shown.out;
    // The MODID lines of both buses are left clear.
    uint8_t irq = 0;
    bool sysfail = false, ready = false;
    uint16_t modid = 0xFFFF;
    ASSERT_EQ(unit.bus_status(irq, sysfail, ready, modid), 0);
    EXPECT_EQ(modid, 0);

    // A run without SYSRESET finds the window already set.
    const Result again = run_program(rmtest::host_of("C:\\KDIO\\bin\\ibusrm").c_str(), "-Ivxi");
    EXPECT_EQ(again.rc, 1) << again.out;
    EXPECT_NE(again.out.find("rsrcm: Laddr window incorrect, laddr: 64\n     Try SYSRESET before Resource Manager\n"),
              std::string::npos)
        << again.out;
}

// An extender of another maker that is not interlocked ends the run.
TEST_F(RmBench, AnExtenderThatIsNotInterlockedEndsTheRun) {
    for (const auto &[key, value] : {std::pair{"Kind", "mxi-extender"}, {"Slot", "5"}, {"Interlocked", "0"}})
        ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME0.LA64", key, value, kdinstall::kBenchFile));
    const Result r = kdbench("start");
    EXPECT_EQ(r.rc, 1) << r.out;
    const std::string log = rmtest::read_file(kDir + "\\rsrcmgr.err");
    EXPECT_NE(log.find("rsrcm: MXI card not interlocked!, laddr: 64\n     Exiting.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Setting non-interlocked"), std::string::npos) << log;
    const std::string last = "WARNING:  Resource Manager failed on interface 'vxi'!\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

// A static device at logical address 255 leaves dynamically configured
// modules where they are; the window of a bus with one device still
// spans two addresses.
TEST_F(RmBench, AStaticDeviceAt255PreventsDynamicConfiguration) {
    for (const auto &[section, key, value] :
         {std::tuple{"MAINFRAME0.LA255", "Kind", "register"}, {"MAINFRAME0.LA255", "Slot", "8"},
          {"MAINFRAME0.LA64", "Kind", "mxi-extender"}, {"MAINFRAME0.LA64", "Slot", "5"},
          {"MAINFRAME0.LA64", "Model", "0xE8"}, {"MAINFRAME0.LA72", "Kind", "register"},
          {"MAINFRAME0.LA72", "Bus", "64"}, {"MAINFRAME0.LA72", "Slot", "4"},
          {"MAINFRAME0.LA100", "Kind", "register"}, {"MAINFRAME0.LA100", "Slot", "6"},
          {"MAINFRAME0.LA100", "Dynamic", "1"}})
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, kdinstall::kBenchFile));
    const Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string db = rmtest::read_file(kDir + "\\rsrcmgr.out");
    ASSERT_EQ(db.size(), kDatabaseSize);
    EXPECT_EQ(record_of(db, 255).status, kStatusPassed);
    EXPECT_EQ(record_of(db, 255).slot, 8);
    int found = 0;
    for (int la = 0; la < kAddresses; ++la) found += record_of(db, la).status != kStatusNone;
    EXPECT_EQ(found, 6);  // 0, 24, 32, 64, 72, 255
    EXPECT_EQ(record_of(db, 72).slot, 4);
    const std::string log = rmtest::read_file(kDir + "\\rsrcmgr.err");
    EXPECT_EQ(log.find("Performing dynamic configuration on bus#"), std::string::npos) << log;
    EXPECT_NE(log.find("    laddr window set to: 0x7f48, bus: 64\n"), std::string::npos) << log;
}

}  // namespace

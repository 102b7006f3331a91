// The link driver as TOVL loads it on the default installation, with
// fwservice and kdvxisim running as their services.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../../../tools/vxisim/vxisim_root.h"
#include "config_store.h"
#include "eventually.h"
#include "layout.h"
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

namespace {

std::atomic<int> g_srqs{0};
std::atomic<int32_t> g_reason{-1}, g_value{-1};
void on_srq(INST) { ++g_srqs; }
void on_intr(INST, int32_t reason, int32_t value) {
    g_value = value;
    g_reason = reason;
}

// Marks a device a servant of the unit in fwservice's unit block, as the
// resource manager's grant does.
void mark_servant(int la, uint32_t dev_class) {
    char name[128];
    linksvc_unit_block_name("vxi", name, sizeof name);
    HANDLE block = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    ASSERT_NE(block, nullptr);
    auto *servants = static_cast<linksvc_servant *>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(servants, nullptr);
    servants[la] = {LINKSVC_STATE_CONFIGURED, dev_class, 1, {}};
    UnmapViewOfFile(servants);
    CloseHandle(block);
}

// A session on the message-based device at la that answered *IDN? with the
// bench module's identity; 0 (with the failure noted) otherwise.
INST open_and_identify(int la) {
    INST dev = iopen(("vxi," + std::to_string(la)).c_str());
    EXPECT_NE(dev, 0) << igeterrno();
    if (!dev) return 0;
    itimeout(dev, 5000);
    char idn[128] = {};
    EXPECT_EQ(iqueryf(dev, "*IDN?\n", "%t", idn), 0) << igeterrno();
    EXPECT_STREQ(idn, "KDIO,SIM-VXI-MSG,0,1.0\n");
    return dev;
}

}  // namespace

// The whole road with the service running: a message to LA 24 and its
// answer; the device's service request travels unit -> fwservice -> its
// pipes -> this process's handler; a trigger reaches the interface's
// interrupt handler.
TEST_F(LinkOverTovl, MessagesServiceRequestsAndTriggersTravelTheLink) {
    ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
    mark_servant(24, 2);
    kdsim::VxiClient unit;
    ASSERT_EQ(unit.set_state(true), 0);

    INST dev = open_and_identify(24);
    ASSERT_NE(dev, 0);

    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    ASSERT_EQ(iprintf(dev, "*SRE 16\n"), 0);
    ASSERT_EQ(iprintf(dev, "*IDN?\n"), 0);
    EXPECT_TRUE(kdio::test::eventually([] { return g_srqs.load() > 0; })) << service_log();
    char idn[128] = {};
    ASSERT_EQ(iscanf(dev, "%t", idn), 0);

    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0);
    ASSERT_EQ(ionintr(intf, on_intr), 0);
    ASSERT_EQ(isetintr(intf, I_INTR_TRIG, 0x1000), 0);
    const char *trigger[] = {KDVXISIM, "trigger", "ttl", "0", nullptr};
    DWORD pid = 0, code = 99;
    ASSERT_EQ(kdh_start_process(KDVXISIM, trigger, 0, &pid, nullptr), 0);
    ASSERT_EQ(kdh_wait_process(pid, 20000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(kdio::test::eventually([] { return g_reason.load() == I_INTR_TRIG; })) << service_log();
    EXPECT_EQ(g_value.load(), 0x1000);
    iclose(intf);
    iclose(dev);
}

namespace {

constexpr int32_t kRsrcMgr = 0x10007, kBnoFlag = 0x10018;

int32_t bno_flag(INST id) {
    int32_t flag = -1;
    return icmd(id, kBnoFlag, sizeof flag, 4, &flag) ? -1 : flag;
}

uint16_t rm_command(INST id, uint16_t command, int *result) {
    uint16_t word = command;
    *result = icmd(id, kRsrcMgr, sizeof word, 2, &word);
    return word;
}

// Puts the tests' resource-manager stand-in in "<BaseDir>\\bin\\ibusrm"
// and starts fwservice, which runs it on the unconfigured unit.
void start_service_with_test_rm() {
    const std::string bin = std::string(get_base_dir()) + "\\bin";
    ASSERT_EQ(kdh_make_dirs(bin.c_str()), 0);
    char dir[4096];
    ASSERT_EQ(kdh_host_path(bin.c_str(), dir, sizeof dir), 0);
    std::remove((std::string(dir) + "/ibusrm").c_str());
    ASSERT_EQ(symlink(FWLINK_TEST_RM, (std::string(dir) + "/ibusrm").c_str()), 0);
    ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
}

}  // namespace

// The resource manager's road: fwservice finds the unit unconfigured and
// runs "<BaseDir>\bin\ibusrm" (here the tests' stand-in, which grants the
// two modules and begins normal operation through this driver in its own
// process); after an interface clear the bus reset brings fwservice to run
// it again.
TEST_F(LinkOverTovl, TheResourceManagerConfiguresTheUnitThroughTheLink) {
    start_service_with_test_rm();

    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 10000);
    EXPECT_TRUE(kdio::test::eventually([&] { return bno_flag(intf) == 1; })) << service_log();
    uint8_t map[32] = {};
    ASSERT_EQ(icmd(intf, VORBA_CMD_VXI_SERVANTS, sizeof map, 4, map), 0);
    uint8_t want[32] = {};
    want[3] = 0x01;  // 24
    want[4] = 0x01;  // 32
    EXPECT_EQ(std::memcmp(map, want, sizeof map), 0);
    uint16_t record[VORBA_VXI_RMDATA_SIZE / 2] = {24};
    ASSERT_EQ(icmd(intf, VORBA_CMD_VXI_RMDATA, sizeof record, 2, record), 0);
    EXPECT_EQ(record[0], 24);
    EXPECT_EQ(record[1], 0x5D7);

    int r = -1;
    EXPECT_EQ(rm_command(intf, 0xC9FF, &r), 0xFFFE);  // ENO
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bno_flag(intf), 0);
    EXPECT_EQ(rm_command(intf, 0xBF18, &r), 0);  // still our servant
    EXPECT_EQ(r, I_ERR_PARAM);
    EXPECT_EQ(rm_command(intf, 0xFCFF, &r), 0xFFFE);  // BNO
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bno_flag(intf), 1);

    INST dev = open_and_identify(24);
    ASSERT_NE(dev, 0);
    iclose(dev);

    // Clear: the system reset (its 5 s on a faster clock here), the bus
    // reset, fwservice's check, the resource manager again.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 50), 0);
    EXPECT_EQ(idevclr(intf), 0);
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1), 0);
    EXPECT_TRUE(kdio::test::eventually([&] { return bno_flag(intf) == 1; })) << service_log();
    dev = iopen("vxi,24");
    EXPECT_NE(dev, 0) << igeterrno();
    if (dev) iclose(dev);
    iclose(intf);
}

namespace {

// The output of a kdvxisim command run as its own process.
std::string kdvxisim_output(const std::string &args) {
    std::string out;
    if (FILE *p = popen((std::string(KDVXISIM) + " " + args).c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

}  // namespace

// Maps through TOVL: LA 24's ID register through an A16 window; a store
// into LA 32's A24 memory read back by the simulator in another process.
TEST_F(LinkOverTovl, MapsReachVxiMemoryThroughTheLink) {
    ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 30000), 0);
    kdsim::VxiClient unit;
    ASSERT_EQ(unit.set_state(true), 0);
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 5000);
    tovl_map a16 = imapx(intf, 0, 0, 1);
    ASSERT_NE(a16, 0u) << igeterrno();
    uint16_t id = 0;
    ASSERT_EQ(ifetchx16(intf, a16, 0xC600, &id), 0);
    EXPECT_EQ(id, 0xB5D7);  // message-based, A16 only, manufacturer 0x5D7
    // The resource manager that fwservice ran places LA 32's 64 KB: its
    // offset register x 256 is the base.
    EXPECT_TRUE(kdio::test::eventually([&] { return bno_flag(intf) == 1; })) << service_log();
    uint16_t offset = 0;
    ASSERT_EQ(ifetchx16(intf, a16, 0xC000 + 64 * 32 + 6, &offset), 0);
    const uint32_t base = uint32_t(offset) << 8;
    ASSERT_EQ(base % 0x10000, 0u);
    tovl_map a24 = imapx(intf, 1, static_cast<int32_t>(base >> 16), 1);
    ASSERT_NE(a24, 0u) << igeterrno();
    ASSERT_EQ(istorex16(intf, a24, 0x10, 0x1234), 0);
    char peek[64];
    std::snprintf(peek, sizeof peek, "peek A24 0x%x 16", base + 0x10);
    EXPECT_EQ(kdvxisim_output(peek), "0x1234\n");
    uint32_t back[4] = {};
    const uint32_t out[4] = {1, 2, 3, 0xFFFFFFFF};
    ASSERT_EQ(iblockmovex(intf, 0, reinterpret_cast<uintptr_t>(out), 32, 1, a24, 0x100, 32, 1, 4, 0), 0);
    ASSERT_EQ(iblockmovex(intf, a24, 0x100, 32, 1, 0, reinterpret_cast<uintptr_t>(back), 32, 1, 4, 0), 0);
    EXPECT_EQ(std::memcmp(back, out, sizeof out), 0);
    EXPECT_EQ(iunmapx(intf, a24, 1, 32, 1), 0);
    EXPECT_EQ(iunmapx(intf, a16, 0, 0, 1), 0);
    iclose(intf);
}

// An out-of-date unit (A.01.00 on the bench, B.00.01 installed): the
// service's attach loads main, boot and internal images in that order; a
// client's open meanwhile waits for it and finds the unit up to date.
TEST_F(LinkOverTovl, TheServiceUpdatesAnOutOfDateUnitOnce) {
    kdh_service_stop("kdvxisim", 10000);
    ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME0", "Firmware", "A.01.00", kdinstall::kBenchFile));
    ASSERT_EQ(kdinstall::write_link_firmware("B.00.01", 0x420001), "");
    ASSERT_EQ(kdh_service_start("kdvxisim", 10000), 0);
    const LONG started = kdh_service_start(LINKSVC_SERVICE_NAME, 0);  // not waiting for its attach
    ASSERT_TRUE(started == 0 || started == ERROR_SERVICE_REQUEST_TIMEOUT) << started;
    // The open comes once the service's update has begun, and waits for
    // it on this process's own clock: a faster clock here would shorten
    // that wait, not the service's update.
    kdsim::VxiClient unit;
    auto loaded_lines = [&unit] {
        std::vector<std::string> log, loaded;
        if (unit.unit_log(log) == 0)
            for (const std::string &line : log)
                if (line.rfind("firmware area", 0) == 0) loaded.push_back(line);
        return loaded;
    };
    kdio::test::eventually([&] { return !loaded_lines().empty(); });
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno() << service_log();
    itimeout(intf, 5000);
    uint32_t read[3] = {0xFFFF, 0xE9000000, 0};
    ASSERT_EQ(icmd(intf, 0x70005, sizeof read, 4, read), 0);
    EXPECT_EQ(read[2], 0x420001u);
    std::vector<std::string> log;
    ASSERT_EQ(unit.unit_log(log), 0);
    EXPECT_EQ(loaded_lines(), (std::vector<std::string>{"firmware area 0xe1020000 loaded", "firmware area 0xe1000000 loaded",
                                                "firmware area 0xe0000000 loaded"}))
        << service_log();
    iclose(intf);
}

namespace {

DWORD service_pid(const char *name) {
    DWORD state = 0, pid = 0;
    return kdh_service_status(name, &state, &pid) == 0 && state == SERVICE_RUNNING ? pid : 0;
}

void kill_service(const char *name) {
    const DWORD pid = service_pid(name);
    ASSERT_NE(pid, 0u) << name;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(kdio::test::eventually([&] { return !kdh_process_alive(pid); })) << name;
}

// A new simulator, and the unit in normal operation again (the resource
// manager ran).
bool comes_back(INST intf, DWORD before) {
    return kdio::test::eventually([&] {
        const DWORD now = service_pid("kdvxisim");
        return now != 0 && now != before && bno_flag(intf) == 1;
    });
}

}  // namespace

// kdvxisim killed in the middle of a query: the query fails within its
// timeout; the link library in fwservice finds the simulator again (it
// starts it), which to the service's driver is a bus reset of a unit that
// came back unconfigured: fwservice runs the resource manager again, and
// LA 24 is a servant that answers once more.
TEST_F(LinkOverTovl, AKilledSimulatorComesBackAndTheServiceConfiguresTheUnitAgain) {
    start_service_with_test_rm();
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 5000);
    ASSERT_TRUE(kdio::test::eventually([&] { return bno_flag(intf) == 1; })) << service_log();
    INST dev = open_and_identify(24);
    ASSERT_NE(dev, 0);

    ASSERT_EQ(iprintf(dev, "*IDN?\n"), 0);
    const DWORD before = service_pid("kdvxisim");
    kill_service("kdvxisim");
    const DWORD killed = GetTickCount();
    char idn[128] = {};
    EXPECT_NE(iscanf(dev, "%t", idn), 0);
    EXPECT_LT(GetTickCount() - killed, 5000u + 2000u);  // within the session's timeout
    iclose(dev);

    // Back: a new simulator, the unit in normal operation again (the
    // resource manager ran), LA 24 answering a new session.
    EXPECT_TRUE(comes_back(intf, before)) << service_log();
    dev = open_and_identify(24);
    if (dev) iclose(dev);
    iclose(intf);
}

// Killed while nobody here asks anything of the unit: no request of this
// process starts it again, so it is the link library in fwservice, waiting
// for the bus's next event, that brings back the simulator that died.
TEST_F(LinkOverTovl, AKilledSimulatorIsStartedAgainByTheServiceAlone) {
    start_service_with_test_rm();
    INST intf = iopen("vxi");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 5000);
    ASSERT_TRUE(kdio::test::eventually([&] { return bno_flag(intf) == 1; })) << service_log();
    const DWORD before = service_pid("kdvxisim");
    kill_service("kdvxisim");
    EXPECT_TRUE(comes_back(intf, before)) << service_log();
    iclose(intf);
}

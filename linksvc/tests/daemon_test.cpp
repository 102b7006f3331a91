// fwservice as the service of an installation laid out by kdinstall: its
// key, its channels while it runs, none after it stopped; its command
// line; its unit checks over the simulated link unit after bus resets.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.h"
#include "config_store.h"
#include "kdsim/vxi_client.h"
#include "mellowpath/link_service.h"
#include "mellowpath/pipem.h"
#include "test_root.h"
#include "tovl.h"
#include "winhost/filemap.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace {

const char *const kPipes[] = {LINKSVC_STATE_PIPE, LINKSVC_OCCURRED_PIPE, LINKSVC_DATA_PIPE};
constexpr const char *kRsrcMgrLog = "C:\\KDIO\\etc\\vxi16\\rsrcmgr.err";
constexpr const char *kProgram = "C:\\KDIO\\bin\\fwservice";
constexpr uint32_t kLu = 16;
constexpr int32_t kCmdBusReset = 0x70007;

std::string service_value(const char *name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\fwservice", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
        return "";
    char buf[4096] = {};
    DWORD type = 0, size = sizeof buf - 1;
    RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(k);
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD *>(buf));
    return buf;
}

std::string host_path(const char *winpath) {
    char path[4096];
    return kdh_host_path(winpath, path, sizeof path) == 0 ? path : "";
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (bounded) for the final line of the link unit's resource manager
// run in its log; the log's text.
std::string rsrc_mgr_log() {
    const std::string path = host_path(kRsrcMgrLog);
    std::string text;
    const bool ended = kdio::test::eventually([&] {
        text = read_file(path);
        return text.find("Resource Manager completed") != std::string::npos ||
               text.find("Resource Manager failed") != std::string::npos;
    });
    return ended ? text : "";
}

struct ProgramRun {
    int code;
    std::string out;
};

struct Child {
    std::string program, out;
    std::vector<std::string> args, env;
};

// Starts the installed fwservice with args and the environment variables
// env ("NAME=value"), its standard output going to c.out; its pid.
int start_fwservice(Child &c) {
    std::fflush(stdout);  // not a second time from the child
    return kdio::test::spawn(
        [](void *p) {
            auto *c = static_cast<Child *>(p);
            if (!std::freopen(c->out.c_str(), "w", stdout)) return 90;
            for (std::string &e : c->env) putenv(e.data());
            std::vector<char *> argv{const_cast<char *>(c->program.c_str())};
            for (std::string &a : c->args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(c->program.c_str(), argv.data());
            return 91;
        },
        &c);
}

Child child(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return {host_path(kProgram), kdio::test::root() + "/fwservice.out", std::move(args), std::move(env)};
}

// Runs it to its end.
ProgramRun fwservice(std::vector<std::string> args, std::vector<std::string> env = {}) {
    Child c = child(std::move(args), std::move(env));
    const int code = kdio::test::wait_child(start_fwservice(c));
    return {code, read_file(c.out)};
}

const char kUsage[] =
    "FWSERVICE -install          to install the service\n"
    "FWSERVICE -remove           to remove the service\n"
    "FWSERVICE -console <params> to run as a console app (Windows 95 Only)\n"
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";
const char kOneInstance[] = "Can not run more than one instance of the KD T5291 Resource Manager.\nAccess Denied\n";

class FwserviceDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        const char *argv[] = {"kdinstall", KDIO_BUILD_DIR, nullptr};
        DWORD code = 1;
        ASSERT_EQ(kdh_start_process(KDINSTALL, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
        ASSERT_EQ(code, 0u);
        pipem_set_message_fn([](const char *) {});
    }
    void TearDown() override {
        kdh_service_stop(LINKSVC_SERVICE_NAME, 10000);
        kdh_service_stop("kdvxisim", 10000);  // the link unit's service, started by the service's open
        pipem_set_message_fn(nullptr);
    }
    // Starts the service and waits for its start-up run of the resource
    // manager.
    void start() {
        ASSERT_EQ(kdh_service_start(LINKSVC_SERVICE_NAME, 10000), 0);
        ASSERT_NE(rsrc_mgr_log(), "");
    }
};

}  // namespace

TEST_F(FwserviceDaemon, RunsAsTheServiceWithItsChannelsUntilItsStopEvent) {
    EXPECT_EQ(service_value("ImagePath"), kProgram);
    for (const char *p : kPipes) EXPECT_EQ(OpenNamedPipeM(p), nullptr) << p;
    start();
    DWORD state = 0, pid = 0;
    ASSERT_EQ(kdh_service_status(LINKSVC_SERVICE_NAME, &state, &pid), 0);
    EXPECT_EQ(state, SERVICE_RUNNING);
    for (const char *p : kPipes) {
        PipeM *pipe = OpenNamedPipeM(p);
        EXPECT_NE(pipe, nullptr) << p;
        CloseNamedPipeM(pipe);
    }

    // Another copy: one instance per installation, and the host runs the
    // service in one process only.
    ProgramRun console = fwservice({"-console"});
    EXPECT_EQ(console.code, 1);
    EXPECT_EQ(console.out, std::string("KD T5291 Resource Manager Console Mode for Windows NT...\n") + kOneInstance);
    ProgramRun win95 = fwservice({}, {"KDIO_OS_VERSION=95"});
    EXPECT_EQ(win95.code, 1);
    EXPECT_EQ(win95.out, std::string("KD T5291 Resource Manager Console Mode for Windows 95...\n") + kOneInstance);
    ProgramRun daemon = fwservice({"fwservice"});
    EXPECT_EQ(daemon.code, 1);
    EXPECT_EQ(daemon.out,
              std::string(kUsage) + "StartServiceCtrlDispatcher failed for KD T5291 Resource Manager Service.\n");

    // It still answers: a data request for a unit the installation does
    // not have.
    PipeM *data = OpenNamedPipeM(LINKSVC_DATA_PIPE);
    ASSERT_NE(data, nullptr);
    linksvc_data_request req{GetCurrentProcessId(), 99};
    linksvc_data_reply reply{};
    EXPECT_EQ(CallNamedPipeM(data, &req, sizeof req, &reply, sizeof reply, 10000), 0);
    EXPECT_EQ(reply.status, LINKSVC_DATA_NO_UNIT);
    CloseNamedPipeM(data);

    // Another process sets the stop event.
    HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, "StopFwservice");
    ASSERT_NE(stop, nullptr);
    SetEvent(stop);
    CloseHandle(stop);
    kdio::test::eventually([&] { return !kdh_process_alive(pid); });
    ASSERT_EQ(kdh_service_status(LINKSVC_SERVICE_NAME, &state, nullptr), 0);
    EXPECT_EQ(state, SERVICE_STOPPED);
    const std::string log = read_file(host_path("C:\\WINDOWS\\SYSTEM32\\LOGFILES\\FWSERVICE.TXT"));
    EXPECT_EQ(log.rfind(kUsage, 0), 0u) << log;  // the service's usage lines went to its log
    EXPECT_NE(log.find("Stopping Fwservice...\n"), std::string::npos);
    // Its pipes go with it; their names can outlast its process by a
    // moment, so the test waits for that.
    kdio::test::eventually([] {
        for (const char *p : kPipes)
            if (PipeM *open = OpenNamedPipeM(p)) {
                CloseNamedPipeM(open);
                return false;
            }
        return true;
    });
    for (const char *p : kPipes) EXPECT_EQ(OpenNamedPipeM(p), nullptr) << p;
}

TEST_F(FwserviceDaemon, RemoveStopsTheRunningServiceAndInstallWritesItsKeyAgain) {
    start();
    ProgramRun removed = fwservice({"-remove"}, {"KDIO_TIME_SCALE=20"});  // the dots' seconds
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out.rfind("Stopping KD T5291 Resource Manager.", 0), 0u) << removed.out;
    const std::string tail = "\nKD T5291 Resource Manager stopped.\nKD T5291 Resource Manager removed.\n";
    ASSERT_GE(removed.out.size(), tail.size());
    EXPECT_EQ(removed.out.substr(removed.out.size() - tail.size()), tail) << removed.out;
    DWORD state = 0;
    EXPECT_EQ(kdh_service_status(LINKSVC_SERVICE_NAME, &state, nullptr), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(fwservice({"/REMOVE"}).out,
              "OpenService failed - The specified service does not exist as an installed service. (0x424)\n");

    ProgramRun installed = fwservice({"-install"});
    EXPECT_EQ(installed.code, 0);
    EXPECT_EQ(installed.out, "KD T5291 Resource Manager installed.\n");
    EXPECT_EQ(service_value("ImagePath"), kProgram);  // started below the root: its Windows path
    EXPECT_EQ(service_value("Start"), std::to_string(SERVICE_AUTO_START));
    EXPECT_EQ(service_value("DisplayName"), "KD T5291 Resource Manager");
    EXPECT_EQ(fwservice({"-install"}).out, "CreateService failed - The specified service already exists. (0x431)\n");
}

// Ctrl+C (SIGINT) ends a console run as the stop event does.
TEST_F(FwserviceDaemon, ConsoleRunServesUntilInterrupted) {
    Child c = child({"-console"});
    const int pid = start_fwservice(c);
    PipeM *data = nullptr;
    kdio::test::eventually([&] { return (data = OpenNamedPipeM(LINKSVC_DATA_PIPE)) != nullptr; });
    ASSERT_NE(data, nullptr);
    linksvc_data_request req{GetCurrentProcessId(), 99};
    linksvc_data_reply reply{};
    EXPECT_EQ(CallNamedPipeM(data, &req, sizeof req, &reply, sizeof reply, 10000), 0);
    EXPECT_EQ(reply.status, LINKSVC_DATA_NO_UNIT);
    CloseNamedPipeM(data);
    ::kill(pid, SIGINT);
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    const std::string out = read_file(c.out);
    EXPECT_EQ(out.rfind("KD T5291 Resource Manager Console Mode for Windows NT...\n", 0), 0u) << out;
    const std::string last = "Stopping Fwservice...\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    EXPECT_EQ(OpenNamedPipeM(LINKSVC_DATA_PIPE), nullptr);
}

TEST_F(FwserviceDaemon, ConsoleRunWithoutLinkUnitsEnds) {
    ASSERT_TRUE(generic_delete_interface_entry("INTF7"));
    ProgramRun console = fwservice({"/console"});
    EXPECT_EQ(console.code, 0);
    EXPECT_EQ(console.out,
              "KD T5291 Resource Manager Console Mode for Windows NT...\n"
              "KD T5291 Resource Manager found no t5291 cards.\n"
              "Re-Run Portwright and make sure the KD T5291A Interface is configured\n"
              "Stopping Fwservice...\n");
}

// The unit check at the start and after 1394 bus resets, by the state of
// servant entry 0 in the unit block and the unit's normal-operation flag.
TEST_F(FwserviceDaemon, StartUpAndBusResetsRunTheChecksTable) {
    // The start-up run names the renamed link interface: -L logs to the
    // unit's folder, -I names the interface.
    ASSERT_TRUE(update_tovl_config("INTF7", "Name", "vxilink"));
    start();
    const std::string log = rsrc_mgr_log();
    const std::string last = "Resource Manager completed successfully on interface 'vxilink'!\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;

    kdsim::VxiClient vxi;
    std::string reply;
    ASSERT_EQ(vxi.query(24, "*ESE 1;*ESE?", reply), 0);
    EXPECT_EQ(reply.substr(0, 1), "1");

    // A client that takes reason 17 (a process of its own: this one's link
    // driver speaks for this process).
    kdio::test::IdleChildren client(1);
    const uint32_t cpid = static_cast<uint32_t>(client.pid(0));
    PipeM *state_pipe = OpenNamedPipeM(LINKSVC_STATE_PIPE), *data_pipe = OpenNamedPipeM(LINKSVC_DATA_PIPE);
    ASSERT_TRUE(state_pipe && data_pipe);
    linksvc_state_msg m{};
    m.pid = cpid;
    m.logical_unit = kLu;
    m.enable[17] = 1;
    int32_t status = 99;
    ASSERT_EQ(CallNamedPipeM(state_pipe, &m, sizeof m, &status, sizeof status, 10000), 0);
    auto records = [&] {
        std::vector<int32_t> reasons;
        for (;;) {
            linksvc_data_request req{cpid, kLu};
            linksvc_data_reply r{};
            if (CallNamedPipeM(data_pipe, &req, sizeof req, &r, sizeof r, 10000) != 0 || r.status != 0) break;
            reasons.push_back(r.reason);
        }
        return reasons;
    };

    INST intf = iopen("vxilink");
    ASSERT_NE(intf, 0) << igeterrno();
    itimeout(intf, 10000);
    char name[128];
    linksvc_unit_block_name("vxilink", name, sizeof name);
    HANDLE block = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    ASSERT_NE(block, nullptr);
    auto *servants = static_cast<linksvc_servant *>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(servants, nullptr);
    EXPECT_EQ(servants[0].state, 3u);
    const std::string log_path = host_path(kRsrcMgrLog);

    // (yes, yes): nothing.  Then (yes, no): the entries start again, the
    // client hears reason 17 once (none came from the first), ibusrm runs
    // and no system reset was sent.
    ASSERT_EQ(icmd(intf, kCmdBusReset, 0, 1, nullptr), 0);
    ASSERT_EQ(unlink(log_path.c_str()), 0);
    ASSERT_EQ(vxi.set_state(false), 0);
    ASSERT_EQ(icmd(intf, kCmdBusReset, 0, 1, nullptr), 0);
    ASSERT_NE(rsrc_mgr_log(), "");
    EXPECT_EQ(records(), std::vector<int32_t>{17});
    EXPECT_EQ(servants[0].state, 3u);  // normal operation again
    ASSERT_EQ(vxi.query(24, "*ESE?", reply), 0);
    EXPECT_EQ(reply.substr(0, 1), "1");

    // (no, yes): a device clear (a system reset: *ESE reads 0), then a run.
    ASSERT_EQ(unlink(log_path.c_str()), 0);
    servants[0].state = 1;
    ASSERT_EQ(icmd(intf, kCmdBusReset, 0, 1, nullptr), 0);
    ASSERT_NE(rsrc_mgr_log(), "");
    EXPECT_EQ(records(), std::vector<int32_t>{17});
    EXPECT_EQ(servants[0].state, 3u);
    ASSERT_EQ(vxi.query(24, "*ESE?", reply), 0);
    EXPECT_EQ(reply.substr(0, 1), "0");

    UnmapViewOfFile(servants);
    CloseHandle(block);
    iclose(intf);
    CloseNamedPipeM(state_pipe);
    CloseNamedPipeM(data_pipe);
}

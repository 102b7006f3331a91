// kdbench on a laid-out root: start, status, the instrument's answer
// through TOVL at the device the store names, stop, and what is left.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "config_store.h"
#include "eventually.h"
#include "kdsim/lan_gateway.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "test_root.h"
#include "tovl.h"
#include "winhost/winhost.h"

extern char **environ;

namespace {

struct Result {
    int rc;
    std::string out;  // standard output and error
};

// Runs a program with one argument; a daemon it starts shares the output
// file until it runs.
Result run_program(const char *program, const char *arg) {
    const std::string file = kdio::test::root() + "/kdbench.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(arg), nullptr};
    pid_t pid = 0;
    int err = posix_spawn(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return {-1, std::string("cannot run ") + program};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

Result kdbench(const char *command) { return run_program(KDBENCH, command); }

std::string device_of(const char *port) {
    char buf[256];
    read_tovl_config("SerialDevices", port, "", buf, sizeof buf);
    return buf;
}

DWORD daemon_pid() {
    DWORD state = 0, pid = 0;
    kdh_service_status("KdBench", &state, &pid);
    return state == SERVICE_RUNNING ? pid : 0;
}

// The instrument's answer to *IDN? through TOVL on COM1.
std::string ask_idn() {
    INST dev = iopen("COM1,488");
    if (!dev) return std::string("iopen: ") + igeterrstr(igeterrno());
    itimeout(dev, 2000);
    char idn[256] = {};
    int err = iqueryf(dev, "*IDN?\n", "%255t", idn);
    iclose(dev);
    _tovlcleanup();
    return err ? std::string("iqueryf: ") + igeterrstr(err) : std::string(idn);
}

class Bench : public ::testing::Test {
protected:
    void SetUp() override {
        lay_out();
        write_bench_without_lan();
    }
    // The default bench without its LAN gateways: they need the machine's
    // one port mapper, which only the LAN cases below hold.
    static void write_bench_without_lan() {
        ASSERT_EQ(kdinstall::write_default_bench(), "");
        ASSERT_TRUE(WritePrivateProfileStringA("lan", nullptr, nullptr, kdinstall::kBenchFile));
        ASSERT_TRUE(WritePrivateProfileStringA("lan1", nullptr, nullptr, kdinstall::kBenchFile));
    }
    // Never leaves a daemon behind, whatever failed.
    void TearDown() override { kdbench("stop"); }

    // The default installation in the selected root.
    static void lay_out() {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::write_default_bench(), "");
        ASSERT_EQ(kdinstall::write_vxi_service(), "");  // the bench's VXI mainframe
        ASSERT_EQ(kdinstall::write_services(), "");  // the link service and its resource manager
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
        ASSERT_EQ(kdinstall::write_default_link_firmware(), "");
    }

    static void remove_bench() {
        char path[4096];
        ASSERT_EQ(kdh_host_path(kdinstall::kBenchFile, path, sizeof path), ERROR_SUCCESS);
        ASSERT_EQ(std::remove(path), 0);
    }
    static void set_bench(const char *section, const char *key, const char *value) {
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, kdinstall::kBenchFile));
    }
};

// The answer to *IDN? on a TOVL address.
std::string idn_of(const char *address) {
    INST dev = iopen(address);
    if (!dev) return std::string("iopen: ") + igeterrstr(igeterrno());
    itimeout(dev, 2000);
    char idn[128] = {};
    int err = iqueryf(dev, "*IDN?\n", "%127t", idn);
    iclose(dev);
    return err ? std::string("iqueryf: ") + igeterrstr(err) : std::string(idn);
}

// Runs a shell command line; its exit code and output.
Result shell(const std::string &line) {
    std::string out;
    FILE *p = popen((line + " 2>&1").c_str(), "r");
    if (!p) return {-1, "cannot run " + line};
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

#define EXPECT_OUTPUT(result, text) EXPECT_NE((result).out.find(text), std::string::npos) << (result).out

TEST_F(Bench, StartsAnswersStopsAndLeavesNothing) {
    Result r = kdbench("stop");
    EXPECT_EQ(r.rc, 0);
    EXPECT_OUTPUT(r, "not running");
    r = kdbench("status");
    EXPECT_EQ(r.rc, 3);
    EXPECT_OUTPUT(r, "kdbench: stopped");
    EXPECT_OUTPUT(r, "COM1: serial-488");

    r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    DWORD pid = daemon_pid();
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(kdh_process_alive(pid), 1);
    const std::string device = device_of("COM1");
    EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    r = kdbench("status");
    EXPECT_EQ(r.rc, 0);
    EXPECT_OUTPUT(r, "kdbench: running (pid " + std::to_string(pid) + ")");
    EXPECT_OUTPUT(r, "COM1: serial-488 \"KDIO,SIM-SERIAL,0,1.0\" on the pseudo-terminal " + device);
    EXPECT_EQ(ask_idn(), "KDIO,SIM-SERIAL,0,1.0\n");

    r = kdbench("start");  // already running: says so, same daemon
    EXPECT_EQ(r.rc, 0);
    EXPECT_OUTPUT(r, "already running (pid " + std::to_string(pid) + ")");
    EXPECT_EQ(daemon_pid(), pid);

    r = kdbench("stop");
    EXPECT_EQ(r.rc, 0);
    EXPECT_OUTPUT(r, "the bench stopped");
    EXPECT_EQ(kdh_process_alive(pid), 0);
    EXPECT_EQ(kdbench("status").rc, 3);
    EXPECT_EQ(device_of("COM1"), "");  // there was no value before the bench
    EXPECT_EQ(kdbench("stop").rc, 0);
}

// The processes other than this one whose environment names the root.
std::vector<int> processes_of_root() {
    const std::string mine = "KDIO_ROOT=" + kdio::test::root();
    std::vector<int> pids;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const int pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream in(e.path() / "environ");
        for (std::string var; std::getline(in, var, '\0');)
            if (var == mine) pids.push_back(pid);
    }
    return pids;
}

// kdbench stop ends what a first open started without the bench (the
// mainframe's kdvxisim) and the interpreter's server of a session.
TEST_F(Bench, StopLeavesNoProcessOfTheRootAlsoWithoutTheBench) {
    Result r = shell(std::string(KDIO_BUILD_DIR) + "/bin/kdvxisim list");  // starts kdvxisim on demand
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_FALSE(processes_of_root().empty());
    r = kdbench("stop");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_OUTPUT(r, "the bench is not running");
    EXPECT_EQ(processes_of_root(), std::vector<int>{});

    r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out.find("StartServiceCtrlDispatcher"), std::string::npos) << r.out;  // fwservice's, in its log
    EXPECT_EQ(idn_of("scpi,32"), "KORVANE-DULCETT,SIMCARD,0,1.0\n");  // SCPISERVER serves it, and stays
    _tovlcleanup();
    r = kdbench("stop");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(kdbench("status").rc, 3);
    EXPECT_EQ(processes_of_root(), std::vector<int>{});
}

// Without the link service's key (fwservice -remove) nothing configures
// the link unit: the start says so and starts nothing.
TEST_F(Bench, StartWithoutTheLinkServiceSaysWhatToRun) {
    Result r = shell(std::string(KDIO_BUILD_DIR) + "/bin/fwservice -remove");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = kdbench("start");
    EXPECT_EQ(r.rc, 1);
    EXPECT_OUTPUT(r, "kdbench: the link service fwservice is not installed (fwservice -remove deletes it), so the "
                     "resource manager cannot configure the link unit: run fwservice -install (or kdinstall) and "
                     "start the bench again\n");
    EXPECT_EQ(kdbench("status").rc, 3);
    EXPECT_EQ(processes_of_root(), std::vector<int>{});
    ASSERT_EQ(shell(std::string(KDIO_BUILD_DIR) + "/bin/fwservice -install").rc, 0);
    r = kdbench("start");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_OUTPUT(r, "Resource Manager completed successfully");
}

TEST_F(Bench, PutsBackTheDeviceValueAlsoAfterAKilledDaemon) {
    ASSERT_TRUE(update_tovl_config("SerialDevices", "COM1", "/dev/ttyS7"));
    ASSERT_EQ(kdbench("start").rc, 0);
    DWORD pid = daemon_pid();
    ASSERT_NE(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);  // leaves its pty's path in the store
    kdio::test::eventually([&] { return !kdh_process_alive(pid); });
    ASSERT_EQ(kdbench("status").rc, 3);
    EXPECT_EQ(device_of("COM1").rfind("/dev/pts/", 0), 0u);

    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(ask_idn(), "KDIO,SIM-SERIAL,0,1.0\n");
    ASSERT_EQ(kdbench("stop").rc, 0);
    EXPECT_EQ(device_of("COM1"), "/dev/ttyS7");
}

TEST_F(Bench, ALineTransportStartsNothing) {
    set_bench("COM1", "Transport", "line");
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = kdbench("status");
    EXPECT_EQ(r.rc, 0);
    EXPECT_OUTPUT(r, "COM1: serial-488 \"KDIO,SIM-SERIAL,0,1.0\" on the simulated line sim:COM1, in-process");
    EXPECT_EQ(device_of("COM1"), "");
}

TEST_F(Bench, StartFailsClearlyAndLeavesNothing) {
    struct Case {
        const char *section, *key, *value;  // the change to the default bench
        const char *message;
    } cases[] = {
        {"COM1", "Transport", "usb", "[COM1]: unknown Transport \"usb\""},
        {"COM2", "Instrument", "scope-9", "[COM2]: nothing the bench can start (Instrument=scope-9)"},
        {"COM5", "Instrument", "serial-488", "[COM5] does not answer: no RS-232 interface is configured on COM5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        write_bench_without_lan();
        set_bench(c.section, c.key, c.value);
        Result r = kdbench("start");
        EXPECT_EQ(r.rc, 1);
        EXPECT_OUTPUT(r, c.message);
        EXPECT_OUTPUT(r, "did not come up");
        EXPECT_EQ(kdbench("status").rc, 3);
        EXPECT_EQ(device_of("COM1"), "");
        EXPECT_EQ(device_of("COM5"), "");
        remove_bench();
    }
    // The reasons are in the event log too.
    char path[4096];
    ASSERT_GT(kdh_event_log_path(path, sizeof path), 0u);
    std::ifstream log(path);
    std::stringstream text;
    text << log.rdbuf();
    for (const Case &c : cases) EXPECT_NE(text.str().find(c.message), std::string::npos) << c.message;

    Result r = kdbench("start");  // no bench file
    EXPECT_EQ(r.rc, 1);
    EXPECT_OUTPUT(r, "run kdinstall first");
    r = kdbench("restart");
    EXPECT_EQ(r.rc, 2);
    EXPECT_OUTPUT(r, "usage: kdbench start|stop|status");
}

// Kill tests: a part of the bench killed in the middle of a client's
// work.  The client gets an error within its timeout, `kdbench status`
// names the part (and exits 4) until it is back, and the next client
// works.  The part's program is moved away while it is dead, so the window
// in which status names it does not depend on how fast it comes back.
class BenchKill : public Bench {
protected:
    // The whole bench but its LAN parts: the kernel host's cards, the VXI
    // mainframe with its link unit, the link service and the resource
    // manager it runs.
    void SetUp() override {
        Bench::SetUp();
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
        ASSERT_EQ(kdinstall::write_default_link_firmware(), "");
    }
    void TearDown() override {
        if (!hidden_.empty()) show_program();
        Bench::TearDown();
    }
    // Moves BaseDir\bin\<name> aside, so nothing can start it.
    void hide_program(const std::string &name) {
        hidden_ = program_path(name);
        ASSERT_EQ(std::rename(hidden_.c_str(), (hidden_ + ".away").c_str()), 0) << hidden_;
    }
    void show_program() {
        ASSERT_EQ(std::rename((hidden_ + ".away").c_str(), hidden_.c_str()), 0) << hidden_;
        hidden_.clear();
    }
    static std::string program_path(const std::string &name) {
        char path[4096];
        EXPECT_EQ(kdh_host_path((std::string(get_base_dir()) + "\\bin\\" + name).c_str(), path, sizeof path),
                  ERROR_SUCCESS);
        return path;
    }
    static DWORD service_pid(const char *name) {
        DWORD state = 0, pid = 0;
        return kdh_service_status(name, &state, &pid) == ERROR_SUCCESS && state == SERVICE_RUNNING ? pid : 0;
    }
    static void kill_and_wait(DWORD pid) {
        ASSERT_NE(pid, 0u);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(until([&] { return !kdh_process_alive(pid); }, 5000));
    }
    // Polls a condition every 10 ms for at most ms.
    template <class Done>
    static bool until(Done done, DWORD ms) {
        const DWORD begun = GetTickCount();
        while (!done()) {
            if (GetTickCount() - begun >= ms) return false;
            Sleep(10);
        }
        return true;
    }
    // Status names the part (exit 4); then, with its program back, it
    // comes back and status is clean again (at most 10 s).
    void expect_down_until_back(const char *part) {
        Result r = kdbench("status");
        EXPECT_EQ(r.rc, 4) << r.out;
        EXPECT_OUTPUT(r, std::string("kdbench: ") + part + " is down (pid ");
        show_program();
    }

private:
    std::string hidden_;
};

TEST_F(BenchKill, AKilledVxiSimulatorIsNamedUntilTheBenchStartsItAgain) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    kdsim::VxiClient bus(true);
    std::vector<std::string> lines;
    ASSERT_EQ(bus.list(lines), 0);
    const DWORD pid = service_pid("kdvxisim");
    hide_program("kdvxisim");
    kill_and_wait(pid);
    const DWORD killed = GetTickCount();
    EXPECT_NE(bus.list(lines), 0);  // its connection went with it
    EXPECT_LT(GetTickCount() - killed, 10000u);
    expect_down_until_back("the VXI simulator kdvxisim");
    EXPECT_TRUE(until([] { return kdbench("status").rc == 0; }, 10000)) << kdbench("status").out;
    const DWORD back = GetTickCount();
    kdsim::VxiClient next(false);
    lines.clear();
    EXPECT_EQ(next.list(lines), 0);
    EXPECT_FALSE(lines.empty());
    EXPECT_LT(GetTickCount() - back, 5000u);
    EXPECT_NE(service_pid("kdvxisim"), pid);
}

TEST_F(BenchKill, AKilledKernelHostIsNamedUntilTheNextOpenStartsIt) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    INST dev = iopen("kdib7,5");
    ASSERT_NE(dev, 0) << igeterrno();
    itimeout(dev, 2000);
    char idn[128] = {};
    ASSERT_EQ(iqueryf(dev, "*IDN?\n", "%127t", idn), 0);
    ASSERT_EQ(iprintf(dev, "*IDN?\n"), 0);
    const DWORD pid = service_pid("kdkernelhost");
    hide_program("kdkernelhost");
    kill_and_wait(pid);
    const DWORD killed = GetTickCount();
    EXPECT_NE(iscanf(dev, "%127t", idn), 0);
    EXPECT_LT(GetTickCount() - killed, 2000u + 2000u);
    iclose(dev);
    _tovlcleanup();
    expect_down_until_back("the kernel host kdkernelhost");
    // It comes back with the next open.
    const DWORD back = GetTickCount();
    const std::string answer = idn_of("kdib7,5");
    EXPECT_TRUE(answer.rfind("iopen", 0) == std::string::npos && answer.rfind("iqueryf", 0) == std::string::npos)
        << answer;
    _tovlcleanup();
    EXPECT_LT(GetTickCount() - back, 5000u);
    r = kdbench("status");
    EXPECT_EQ(r.rc, 0) << r.out;
}

TEST_F(BenchKill, AKilledLinkServiceIsNamedUntilTheBenchStartsItAgain) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(idn_of("vxi,24"), "KDIO,SIM-VXI-MSG,0,1.0\n");
    // This process holds the link service's pipes, so they outlive it.
    INST held = iopen("vxi");
    ASSERT_NE(held, 0) << igeterrno();
    const DWORD pid = service_pid("fwservice");
    hide_program("fwservice");
    kill_and_wait(pid);
    // A new process's open of a device finds the pipes but no
    // service behind them: its registration fails at once, not after
    // its 20 s bound.
    const DWORD begun = GetTickCount();
    r = run_program(KDIO_BUILD_DIR "/bin/idevclr", "vxi,24");
    EXPECT_LT(GetTickCount() - begun, 5000u) << r.out;
    expect_down_until_back("the link service fwservice");
    EXPECT_TRUE(until([] { return kdbench("status").rc == 0; }, 10000)) << kdbench("status").out;
    const DWORD back = GetTickCount();
    EXPECT_EQ(idn_of("vxi,24"), "KDIO,SIM-VXI-MSG,0,1.0\n");
    INST intf = iopen("vxi");
    EXPECT_NE(intf, 0) << igeterrno();
    if (intf) iclose(intf);
    EXPECT_LT(GetTickCount() - back, 5000u);
    EXPECT_NE(service_pid("fwservice"), pid);
    iclose(held);
    _tovlcleanup();
}

}  // namespace

// The default bench with its LAN gateway: kdlansim registered with the
// port mapper, the device answering through the LAN driver, and nothing
// left after the stop.  These cases hold the port mapper for themselves
// (one gateway per host can be registered).
class BenchLan : public Bench {
protected:
    void SetUp() override {
        Bench::SetUp();
        std::string why;
        if (!kdsim::ensure_port_mapper(why)) GTEST_SKIP() << why;
        ASSERT_EQ(kdinstall::write_default_bench(), "");  // the [lan] and [lan1] sections again
    }
};

TEST_F(BenchLan, GatewayAnswersThroughTheLanDriverAndGoesWithTheBench) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(kdsim::registered_gateway_port(), 0);
    r = kdbench("status");
    EXPECT_OUTPUT(r, "lan: LAN gateway on 127.0.0.1 serving kdib7,5 \"KDIO,SIM-GATEWAY,0,1.0\"");

    INST dev = iopen("lan[127.0.0.1]:kdib7,5");
    ASSERT_NE(dev, 0) << igeterrno();
    itimeout(dev, 2000);
    char idn[64] = {};
    ASSERT_EQ(iqueryf(dev, "*IDN?\n", "%63t", idn), 0);
    EXPECT_STREQ(idn, "KDIO,SIM-GATEWAY,0,1.0\n");
    struct Case {
        int32_t code, length;
        int32_t want[2];
    } cases[] = {{6, 4, {1, 0}}, {7, 4, {2, 0}}, {8, 8, {5, -1}}, {13, 4, {9, 0}}};
    for (const auto &c : cases) {
        int32_t v[2] = {};
        ASSERT_EQ(icmd(dev, c.code, c.length, 4, v), 0) << c.code;
        EXPECT_EQ(v[0], c.want[0]) << c.code;
        if (c.length == 8) {
            EXPECT_EQ(v[1], c.want[1]) << c.code;
        }
    }
    iclose(dev);
    _tovlcleanup();

    r = kdbench("stop");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(kdsim::registered_gateway_port(), 0);  // kdlansim withdrew it and ended
}

// kdlansim killed between a query and its answer: the read fails within
// the session's timeout, status names kdlansim until the daemon has it
// running again, and the next session gets the gateway's answer.
TEST_F(BenchLan, AKilledLanSimulatorIsNamedUntilTheBenchStartsItAgain) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KdBench\\Parameters\\Processes",
                            0, KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD pid = 0, size = sizeof pid;
    ASSERT_EQ(RegQueryValueExA(k, "kdlansim", nullptr, nullptr, reinterpret_cast<BYTE *>(&pid), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(kdh_process_alive(pid), 1);

    INST dev = iopen("lan[127.0.0.1]:kdib7,5");
    ASSERT_NE(dev, 0) << igeterrno();
    itimeout(dev, 2000);
    ASSERT_EQ(iprintf(dev, "*IDN?\n"), 0);
    char path[4096];
    ASSERT_EQ(kdh_host_path((std::string(get_base_dir()) + "\\bin\\kdlansim").c_str(), path, sizeof path), 0);
    const std::string away = std::string(path) + ".away";
    ASSERT_EQ(std::rename(path, away.c_str()), 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    const DWORD killed = GetTickCount();
    char idn[64] = {};
    EXPECT_NE(iscanf(dev, "%63t", idn), 0);
    EXPECT_LT(GetTickCount() - killed, 2000u + 2000u);
    iclose(dev);
    for (int i = 0; i < 500 && kdh_process_alive(pid); ++i) Sleep(10);
    r = kdbench("status");
    EXPECT_EQ(r.rc, 4) << r.out;
    EXPECT_OUTPUT(r, "kdbench: the LAN simulator kdlansim is down (pid " + std::to_string(pid) + " ended");
    ASSERT_EQ(std::rename(away.c_str(), path), 0);
    const DWORD begun = GetTickCount();
    while ((r = kdbench("status")).rc != 0 && GetTickCount() - begun < 10000) Sleep(10);
    EXPECT_EQ(r.rc, 0) << r.out;
    const DWORD back = GetTickCount();
    EXPECT_EQ(idn_of("lan[127.0.0.1]:kdib7,5"), "KDIO,SIM-GATEWAY,0,1.0\n");
    EXPECT_LT(GetTickCount() - back, 5000u);
    _tovlcleanup();
    EXPECT_EQ(kdbench("stop").rc, 0);
}

namespace {
std::atomic<int> srq_runs{0};
std::atomic<INST> srq_id{0};
HANDLE srq_ran = CreateEventA(nullptr, FALSE, FALSE, nullptr);
void on_srq(INST id) {
    srq_id = id;
    ++srq_runs;
    SetEvent(srq_ran);
}
// Bounded, so a handler that never runs fails the case.
bool srq_runs_reach(int n) {
    while (srq_runs < n)
        if (WaitForSingleObject(srq_ran, 10000) != WAIT_OBJECT_0) return false;
    return true;
}
}  // namespace

TEST_F(BenchLan, ServiceRequestsComeBackThroughTheCallbackService) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    char idn[64] = {};
    INST dev = iopen("lan[127.0.0.1]:kdib7,5");
    ASSERT_NE(dev, 0) << igeterrno();
    itimeout(dev, 2000);
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    ASSERT_EQ(iprintf(dev, "*SRE 16\n"), 0);
    ASSERT_EQ(iqueryf(dev, "*IDN?\n", "%63t", idn), 0);  // the queued reply asks for service
    ASSERT_TRUE(srq_runs_reach(1));
    EXPECT_EQ(srq_id, dev);

    ASSERT_EQ(iholdintr(), 0);
    ASSERT_EQ(iqueryf(dev, "*IDN?\n", "%63t", idn), 0);  // its callback came before the reply
    EXPECT_EQ(srq_runs, 1);
    ASSERT_EQ(ireleaseintr(), 0);
    ASSERT_TRUE(srq_runs_reach(2));

    // The LAN device's service requests reach the LAN interface session.
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0) << igeterrno();
    ASSERT_EQ(ionsrq(intf, on_srq), 0);
    INST lan_dev = iopen("lan[127.0.0.1]:lan_inst0");
    ASSERT_NE(lan_dev, 0) << igeterrno();
    itimeout(lan_dev, 2000);
    ASSERT_EQ(iprintf(lan_dev, "*SRE 16\n"), 0);
    ASSERT_EQ(iqueryf(lan_dev, "*IDN?\n", "%63t", idn), 0);
    ASSERT_TRUE(srq_runs_reach(3));
    EXPECT_EQ(srq_id, intf);
    for (INST id : {lan_dev, intf, dev}) iclose(id);
    _tovlcleanup();
    EXPECT_EQ(kdbench("stop").rc, 0);
}

TEST_F(BenchLan, ABadLanSectionFailsTheStartClearly) {
    set_bench("lan", "Device", "99");
    Result r = kdbench("start");
    EXPECT_EQ(r.rc, 1);
    EXPECT_OUTPUT(r, "[lan]: kdlansim ended (1): kdlansim: [lan]: Device=99 is not a GPIB address 0-30");
    EXPECT_EQ(daemon_pid(), 0u);
}


TEST_F(BenchLan, Vxi11InstrumentsAnswerThroughTheInstrumentDriver) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = kdbench("status");
    EXPECT_OUTPUT(r, "lan1: VXI-11 server on 127.0.0.1 serving inst0 and gpib0 \"KDIO,SIM-VXI11,0,1.0\"");
    EXPECT_EQ(idn_of("lan1[127.0.0.1]:inst0"), "KDIO,SIM-VXI11,0,1.0\n");
    EXPECT_EQ(idn_of("lan1[127.0.0.1]:gpib0,5"), "KDIO,SIM-VXI11-GPIB,0,1.0\n");
    EXPECT_EQ(idn_of("lan[127.0.0.1]:kdib7,5"), "KDIO,SIM-GATEWAY,0,1.0\n");  // the gateway beside it
    _tovlcleanup();
    EXPECT_EQ(kdbench("stop").rc, 0);
}

// Clients nobody here wrote reach the bench's VXI-11 server through the
// port mapper: PyVISA-py gets the identity and reads TEST:DATA? answers of
// L-1, L and L+1 bytes (L = ReplyChunk) whole, lxi gets the identity; and
// the server serves TOVL sessions again after they have gone.
TEST_F(BenchLan, IndependentVxi11ClientsGetTheIdentity) {
    // The system's interpreter, where its packages are.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const bool pyvisa = shell(python + " -c 'import pyvisa, pyvisa_py'").rc == 0;
    const bool lxi = shell("command -v lxi").rc == 0;
    if (!pyvisa && !lxi) GTEST_SKIP() << "neither PyVISA-py (python3-pyvisa-py) nor lxi (lxi-tools) is installed";
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    if (pyvisa) {
        const char *script =
            "import pyvisa\n"
            "rm = pyvisa.ResourceManager('@py')\n"
            "i = rm.open_resource('TCPIP0::127.0.0.1::inst0::INSTR')\n"
            "i.timeout = 5000\n"
            "print(i.query('*IDN?').strip())\n"
            "for n in (1023, 1024, 1025):\n"
            "    i.write('TEST:DATA? %d' % n)\n"
            "    d = i.read_raw()\n"
            "    print(n, len(d), d.endswith(b'\\n'))\n"
            "i.close()\n";
        const std::string path = kdio::test::root() + "/pyvisa_check.py";
        std::ofstream(path) << script;
        r = shell(python + " " + path);
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_OUTPUT(r, "KDIO,SIM-VXI11,0,1.0\n1023 1023 True\n1024 1024 True\n1025 1025 True\n");
    } else {
        std::printf("PyVISA-py (python3-pyvisa-py) is not installed: its part is left out\n");
    }
    if (lxi) {
        r = shell("lxi scpi -a 127.0.0.1 '*IDN?'");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_OUTPUT(r, "KDIO,SIM-VXI11,0,1.0");
    } else {
        std::printf("lxi (lxi-tools) is not installed: its part is left out\n");
    }
    EXPECT_EQ(idn_of("lan1[127.0.0.1]:inst0"), "KDIO,SIM-VXI11,0,1.0\n");
    _tovlcleanup();
    EXPECT_EQ(idn_of("lan1[127.0.0.1]:inst0"), "KDIO,SIM-VXI11,0,1.0\n");
    _tovlcleanup();
    EXPECT_EQ(kdbench("stop").rc, 0);
}

// Two installations on one machine share its port mapper: the second
// bench's start fails naming the first's server and takes nothing, and
// its stop leaves the first bench whole.
TEST_F(BenchLan, ASecondBenchOnTheMachineLeavesTheFirstsRegistrations) {
    Result r = kdbench("start");
    ASSERT_EQ(r.rc, 0) << r.out;
    const uint16_t gateway = kdsim::registered_gateway_port();
    ASSERT_NE(gateway, 0);

    const std::string first = kdio::test::root();
    kdio::test::use_root(kdio::test::make_root());
    lay_out();
    r = kdbench("start");
    EXPECT_EQ(r.rc, 1);
    EXPECT_OUTPUT(r, "kdlansim: [lan]: the port mapper gives the gateway's core program (");
    EXPECT_OUTPUT(r, ") to a running server on 127.0.0.1:" + std::to_string(gateway) +
                         ", another bench on this machine: stop that bench first");
    EXPECT_EQ(kdbench("status").rc, 3);
    EXPECT_EQ(kdbench("stop").rc, 0);
    kdio::test::use_root(first);

    EXPECT_EQ(kdsim::registered_gateway_port(), gateway);
    EXPECT_EQ(idn_of("lan[127.0.0.1]:kdib7,5"), "KDIO,SIM-GATEWAY,0,1.0\n");
    EXPECT_EQ(idn_of("lan1[127.0.0.1]:inst0"), "KDIO,SIM-VXI11,0,1.0\n");
    _tovlcleanup();
    EXPECT_EQ(kdbench("stop").rc, 0);
    EXPECT_EQ(kdsim::registered_gateway_port(), 0);
}

// The link service in the test process over the test interface driver
// fwlink: its start-up, the three pipes as clients see them, the client
// filter, pruning, interrupt forwarding and the configuration check.
// Clients are real processes (children that wait until the test ends) or
// ended ones; the test sends their messages for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config_store.h"
#include "fwlink_test.h"
#include "ierrno.h"
#include "link_service.h"
#include "service_program.h"
#include "winhost/registry.h"
#include "winhost/wintime.h"
#include "test_root.h"
#include "winhost/clock_wait.h"
#include "winhost/filemap.h"
#include "winhost/loader.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/threads.h"

namespace {

constexpr uint32_t kLu = 16;
constexpr int32_t kSetupInterrupts = 0x70006;
constexpr int32_t kBnoStatus = 0x10018;
constexpr uint32_t kWaitMs = 5000;

std::mutex g_lines_mutex;
std::condition_variable g_lines_cv;
std::vector<std::string> g_lines;

void keep_line(const char *line) {
    std::lock_guard l(g_lines_mutex);
    g_lines.push_back(line);
    g_lines_cv.notify_all();
}

// Whether a line that begins with text was printed, waiting for it at
// most ms.
bool printed(const std::string &text, uint32_t ms = 0) {
    std::unique_lock l(g_lines_mutex);
    const uint32_t begun = GetTickCount();
    for (;;) {
        for (const std::string &s : g_lines)
            if (s.rfind(text, 0) == 0) return true;
        const uint32_t spent = GetTickCount() - begun;
        if (spent >= ms) return false;
        kdh::wait_ms(g_lines_cv, l, ms - spent);
    }
}

template <typename F>
F drv(const char *name) {
    static HMODULE m = LoadLibraryA("fwlink32");
    return m ? reinterpret_cast<F>(GetProcAddress(m, name)) : nullptr;
}

void put(const std::string &section, const std::vector<std::pair<std::string, std::string>> &values) {
    for (const auto &[n, v] : values) ASSERT_TRUE(update_tovl_config(section.c_str(), n.c_str(), v.c_str()));
}

// Live client processes (forked after the service's threads started, so
// they do nothing but wait).
class LiveClients {
public:
    explicit LiveClients(int n) : children_(n) {}
    uint32_t operator[](int i) const { return static_cast<uint32_t>(children_.pid(i)); }

private:
    kdio::test::IdleChildren children_;
};

uint32_t ended_process() {
    int pid = kdio::test::spawn([](void *) { return 0; }, nullptr);
    kdio::test::wait_child(pid);
    return static_cast<uint32_t>(pid);
}

class LinkServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KDIO_LIBPATH", LINKSVC_TEST_LIBPATH, 1);
        args_path_ = kdio::test::root() + "/ibusrm.args";
        setenv("LINKSVC_TEST_ARGS", args_path_.c_str(), 1);
        HKEY root = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(root);
        put("", {{"BaseDir", "C:\\KDIO"}});
        put("PARAMS", {{"fwlink",
                        "LU,Name,Interface,NotUsed,NotUsed,CageIdHi,CageIdLo,RsrcMngrDelay,VmeBto,VmeBusReqLvl,"
                        "ExtClockEnable,ExtTrigOutPolarity,ExtTrigInLevel,ExtTrigInPolarity, UseAllExtendedMem"}});
        put("Aliases", {{"kdt5291", "fwlink"}});
        put("INTF0", {{"LU", std::to_string(kLu)},
                      {"Name", "fw0"},
                      {"Interface", "kdt5291"},
                      {"RsrcMngrDelay", "5"},
                      {"UseAllExtendedMem", "True"}});
        ran_ = CreateEventA(nullptr, TRUE, FALSE, "fake ibusrm ran");
        linksvc::set_line_sink(keep_line);
        ASSERT_NE(drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno"), nullptr);
    }

    void TearDown() override {
        if (runner_.joinable()) {
            SetEvent(stop_);
            runner_.join();
        }
        service_.stop();
        for (PipeM *p : {state_, occurred_, data_}) CloseNamedPipeM(p);
        if (stop_) CloseHandle(stop_);
        CloseHandle(ran_);
        linksvc::set_line_sink(nullptr);
    }

    void install_rsrc_mgr() {
        ASSERT_EQ(kdh_make_dirs("C:\\KDIO\\bin"), 0);
        char dir[4096];
        ASSERT_EQ(kdh_host_path("C:\\KDIO\\bin", dir, sizeof dir), 0);
        std::filesystem::create_symlink(FAKE_IBUSRM, std::string(dir) + "/ibusrm");
    }

    // Starts the service with the unit's normal-operation flag bno and
    // waits for its first unit check.
    void start(int32_t bno = 1) {
        drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno")(bno, 0);
        ASSERT_TRUE(service_.start());
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        runner_ = std::thread([this] { service_.run(stop_); });
        state_ = OpenNamedPipeM(LINKSVC_STATE_PIPE);
        occurred_ = OpenNamedPipeM(LINKSVC_OCCURRED_PIPE);
        data_ = OpenNamedPipeM(LINKSVC_DATA_PIPE);
        ASSERT_TRUE(state_ && occurred_ && data_);
        ASSERT_TRUE(wait_cmd(kBnoStatus, 1));
        // With the flag set and the block new, the check clears the device.
        if (bno == 1) {
            ASSERT_TRUE(wait_cmd(0, 1));
        }
    }

    bool wait_cmd(int32_t code, int count, fwlink_test_cmd *out = nullptr) {
        return drv<fwlink_test_wait_cmd_fn>("fwlink_test_wait_cmd")(code, count, kWaitMs, out) == 1;
    }

    int32_t state(uint32_t pid, std::map<int, uint32_t> words, uint8_t srq = 0, uint8_t reset = 0,
                  uint32_t lu = kLu) {
        linksvc_state_msg m{};
        m.pid = pid;
        m.logical_unit = lu;
        m.reset = reset;
        m.srq = srq;
        for (auto [reason, word] : words) m.enable[reason] = word;
        int32_t status = 99;
        EXPECT_EQ(CallNamedPipeM(state_, &m, sizeof m, &status, sizeof status, kWaitMs), 0);
        return status;
    }

    int32_t occurred(int32_t reason, int32_t secval, uint8_t was_srq = 0, uint32_t lu = kLu) {
        linksvc_occurred_msg m{};
        m.logical_unit = lu;
        m.was_srq = was_srq;
        m.reason = reason;
        m.secval = secval;
        int32_t status = 99;
        EXPECT_EQ(CallNamedPipeM(occurred_, &m, sizeof m, &status, sizeof status, kWaitMs), 0);
        return status;
    }

    linksvc_data_reply fetch(uint32_t pid, uint32_t lu = kLu) {
        linksvc_data_request r{pid, lu};
        linksvc_data_reply reply{99, 0, {}, 0, 0};
        EXPECT_EQ(CallNamedPipeM(data_, &r, sizeof r, &reply, sizeof reply, kWaitMs), 0);
        return reply;
    }

    // Every record queued for pid, oldest first, as {was_srq, reason, secval}.
    std::vector<std::vector<int32_t>> drain(uint32_t pid) {
        std::vector<std::vector<int32_t>> out;
        for (linksvc_data_reply r = fetch(pid); r.status == 0; r = fetch(pid)) out.push_back({r.was_srq, r.reason, r.secval});
        return out;
    }

    linksvc_servant *map_block(HANDLE &h) {
        char name[128];
        linksvc_unit_block_name("fw0", name, sizeof name);
        h = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
        return h ? static_cast<linksvc_servant *>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    }

    std::string args_path_;
    HANDLE ran_ = nullptr, stop_ = nullptr;
    linksvc::LinkService service_;
    std::thread runner_;
    PipeM *state_ = nullptr, *occurred_ = nullptr, *data_ = nullptr;
};

}  // namespace

TEST_F(LinkServiceTest, StartUpMakesTheBlockTheOwnRecordAndTheServiceModeSession) {
    start();
    HANDLE h = nullptr;
    linksvc_servant *servants = map_block(h);
    ASSERT_NE(servants, nullptr);
    const std::vector<unsigned char> zeros(LINKSVC_UNIT_BLOCK_SIZE, 0);
    EXPECT_EQ(std::memcmp(servants, zeros.data(), zeros.size()), 0);
    UnmapViewOfFile(servants);
    CloseHandle(h);

    char event[128];
    linksvc_event_name(kLu, GetCurrentProcessId(), event, sizeof event);
    HANDLE own = OpenEventA(SYNCHRONIZE, FALSE, event);
    EXPECT_NE(own, nullptr) << event;
    if (own) CloseHandle(own);

    char bracket[64];
    int32_t reason17 = 0;
    drv<fwlink_test_last_open_fn>("fwlink_test_last_open")(bracket, sizeof bracket, &reason17);
    EXPECT_STREQ(bracket, "FWSERVICE");
    EXPECT_EQ(reason17, 1);

    // The union of the service's own word 17 and two clients' wishes.
    LiveClients c(2);
    EXPECT_EQ(state(c[0], {{1, 0x10}, {3, 0x1}}), 0);
    EXPECT_EQ(state(c[1], {{3, 0x6}, {20, 1}}, 1), 0);
    fwlink_test_cmd cmd;
    ASSERT_TRUE(wait_cmd(kSetupInterrupts, 2, &cmd));
    EXPECT_EQ(cmd.length, 132);
    EXPECT_EQ(cmd.width, 4);
    uint32_t words[LINKSVC_REASONS];
    std::memcpy(words, cmd.data, sizeof words);
    uint32_t expect[LINKSVC_REASONS] = {};
    expect[1] = 0x10;
    expect[3] = 0x7;
    expect[17] = 1;
    expect[20] = 1;
    EXPECT_EQ(std::memcmp(words, expect, sizeof words), 0);
    EXPECT_EQ(drv<fwlink_test_srq_installed_fn>("fwlink_test_srq_installed")(), 1);
    EXPECT_EQ(state(c[1], {{3, 0x6}}), 0);  // no client wants SRQ any more
    EXPECT_EQ(drv<fwlink_test_srq_installed_fn>("fwlink_test_srq_installed")(), 0);
}

TEST_F(LinkServiceTest, DataRequestsOfStrangersAndOfUnknownUnitsFail) {
    start();
    LiveClients c(1);
    EXPECT_EQ(fetch(c[0]).status, LINKSVC_DATA_NO_CLIENT);
    EXPECT_TRUE(printed("There is no process " + std::to_string(c[0]) + " in this logical unit 16\n"));
    EXPECT_EQ(fetch(c[0], 5).status, LINKSVC_DATA_NO_UNIT);
    EXPECT_TRUE(printed("Logical Unit 5 not found in list...\n\n"));
    // An unknown unit in the other messages is printed and answered 0.
    EXPECT_EQ(state(c[0], {{1, 1}}, 0, 0, 6), 0);
    EXPECT_EQ(occurred(1, 0, 0, 7), 0);
    EXPECT_TRUE(printed("Logical Unit 6 not found in list...\n\n"));
    EXPECT_TRUE(printed("Logical Unit 7 not found in list...\n\n"));
    EXPECT_EQ(state(c[0], {{1, 1}}), 0);
    EXPECT_EQ(fetch(c[0]).status, LINKSVC_DATA_NONE);
}

TEST_F(LinkServiceTest, ResetFlagDropsWhatIsQueuedForTheProcess) {
    start();
    LiveClients c(2);
    EXPECT_EQ(state(c[0], {{1, 1}}), 0);
    EXPECT_EQ(state(c[1], {{1, 1}}), 0);
    EXPECT_EQ(occurred(1, 0), 0);
    EXPECT_EQ(occurred(1, 0), 0);
    EXPECT_EQ(state(c[0], {{1, 1}}, 0, 1), 0);
    EXPECT_EQ(fetch(c[0]).status, LINKSVC_DATA_NONE);
    EXPECT_EQ(drain(c[1]).size(), 2u);  // another process keeps its records
}

// The client filter, a notice at a time over five clients' wishes.
TEST_F(LinkServiceTest, OccurredMessagesReachTheClientsWhoseFilterTakesThem) {
    start();
    LiveClients c(5);
    state(c[0], {{1, 1}});                  // reason 1
    state(c[1], {{3, 0x4}, {19, 1}});       // trigger line 2; 19 is never taken
    state(c[2], {}, 1);                     // service requests
    state(c[3], {{16, 1}, {29, 1}, {0, 1}}); // 16 and 29; reason 0 is never taken
    state(c[4], {{2, 1}, {30, 1}, {4, 1}}); // 2; 30 and 4 are never taken
    struct Case {
        int32_t reason, secval;
        uint8_t was_srq;
        std::vector<int> reached;
    } cases[] = {
        {1, 0, 0, {0}},     {19, 0, 0, {}},    {3, 0x4, 0, {1}}, {3, 0x3, 0, {}},
        {0, 0, 1, {2}},     {16, 7, 0, {3}},   {29, 0, 0, {3}},  {0, 0, 0, {}},
        {30, 0, 0, {}},     {4, 0, 0, {}},     {2, 0, 0, {4}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << k.reason << " secval " << k.secval << " srq "
                                        << int(k.was_srq));
        EXPECT_EQ(occurred(k.reason, k.secval, k.was_srq), 0);
        for (int i = 0; i < 5; ++i) {
            bool reached = std::find(k.reached.begin(), k.reached.end(), i) != k.reached.end();
            const auto want = reached ? std::vector<std::vector<int32_t>>{{k.was_srq, k.reason, k.secval}}
                                      : std::vector<std::vector<int32_t>>{};
            EXPECT_EQ(drain(c[i]), want) << "client " << i;
        }
    }
}

// The client resets its event before each request; the service sets it
// again while records remain.
TEST_F(LinkServiceTest, ThreeQueuedRecordsAreFetchedOnePerSettingOfTheEvent) {
    start();
    LiveClients c(1);
    state(c[0], {{1, 1}, {2, 1}});
    char name[128];
    linksvc_event_name(kLu, c[0], name, sizeof name);
    HANDLE ev = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    occurred(1, 10);
    occurred(2, 20);
    occurred(1, 30);
    for (int32_t secval : {10, 20, 30}) {
        ASSERT_EQ(WaitForSingleObject(ev, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
        ResetEvent(ev);
        linksvc_data_reply r = fetch(c[0]);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.secval, secval);
    }
    EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(fetch(c[0]).status, LINKSVC_DATA_NONE);
    CloseHandle(ev);
}

TEST_F(LinkServiceTest, EveryEleventhStateMessagePrunesEndedProcesses) {
    start();
    LiveClients c(1);
    const uint32_t gone = ended_process(), gone_later = ended_process();
    state(gone, {{1, 1}});  // message 1
    for (int i = 2; i <= 10; ++i) state(c[0], {{1, 1}});
    EXPECT_EQ(fetch(gone).status, LINKSVC_DATA_NONE);  // still a client after 10
    state(gone_later, {{1, 1}});                       // message 11 prunes
    EXPECT_EQ(fetch(gone).status, LINKSVC_DATA_NO_CLIENT);
    EXPECT_EQ(fetch(gone_later).status, LINKSVC_DATA_NO_CLIENT);
    state(gone, {{1, 1}});  // message 12 does not
    EXPECT_EQ(fetch(gone).status, LINKSVC_DATA_NONE);
    EXPECT_EQ(fetch(c[0]).status, LINKSVC_DATA_NONE);  // the living stay
}

TEST_F(LinkServiceTest, InterruptsOfTheServicesSessionAreForwarded) {
    start();
    LiveClients c(2);
    state(c[0], {{1, 0x3}}, 1);
    state(c[1], {{2, 1}});
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(1, 0x2);
    drv<fwlink_test_raise_srq_fn>("fwlink_test_raise_srq")();
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(2, 5);
    drv<fwlink_test_flush_fn>("fwlink_test_flush")();
    // TOVL's handler thread queues them: wait for the last one.
    char name[128];
    linksvc_event_name(kLu, c[1], name, sizeof name);
    HANDLE ev = OpenEventA(SYNCHRONIZE, FALSE, name);
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(WaitForSingleObject(ev, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(ev);
    EXPECT_EQ(drain(c[0]), (std::vector<std::vector<int32_t>>{{0, 1, 0x2}, {1, 0, 0}}));
    EXPECT_EQ(drain(c[1]), (std::vector<std::vector<int32_t>>{{0, 2, 5}}));
}

// A bus reset with the flag 0 while entry 0 is in normal operation: the
// table starts again, the clients hear reason 17 and ibusrm runs.
TEST_F(LinkServiceTest, BusResetOfAConfiguredSystemRunsTheResourceManager) {
    install_rsrc_mgr();
    start();
    LiveClients c(1);
    state(c[0], {{17, 1}});
    HANDLE h = nullptr;
    linksvc_servant *servants = map_block(h);
    ASSERT_NE(servants, nullptr);
    for (int la = 0; la < LINKSVC_SERVANTS; ++la) servants[la] = {la == 0 ? 3u : 2u, 2, 1, {}};
    drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno")(0, 0);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    ASSERT_EQ(WaitForSingleObject(ran_, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    for (int la = 0; la < LINKSVC_SERVANTS; ++la) {
        EXPECT_EQ(servants[la].state, 1u) << la;
        EXPECT_EQ(servants[la].dev_class, 0u) << la;
        EXPECT_EQ(servants[la].is_servant, 0) << la;
    }
    UnmapViewOfFile(servants);
    CloseHandle(h);
    EXPECT_EQ(drain(c[0]), (std::vector<std::vector<int32_t>>{{0, 17, 0}}));
    // The service's own record (this process) takes reason 17 but keeps no
    // queue: nobody would fetch it.
    EXPECT_EQ(fetch(GetCurrentProcessId()).status, LINKSVC_DATA_NONE);
    std::ifstream in(args_path_);
    std::vector<std::string> argv;
    for (std::string line; std::getline(in, line);) argv.push_back(line);
    EXPECT_EQ(argv, (std::vector<std::string>{"C:\\KDIO\\bin\\ibusrm", "-t5", "-L", "-M", "-Ifw0"}));
}

TEST_F(LinkServiceTest, AMissingResourceManagerIsPrinted) {
    start(0);
    fwlink_test_cmd cmd;
    ASSERT_TRUE(wait_cmd(kBnoStatus, 1, &cmd));
    EXPECT_TRUE(printed("Couldn't run Resource Manager for fw0\n", kWaitMs));
}

// The flag is asked 10 more times after a failure; the last answer counts.
TEST_F(LinkServiceTest, NormalOperationFlagIsAskedElevenTimesAtMost) {
    start();
    const int before = drv<fwlink_test_count_fn>("fwlink_test_count")(kBnoStatus);
    drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno")(0, 10);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    // The eleventh answer came and led to a run (none is installed).
    EXPECT_TRUE(printed("Couldn't run Resource Manager for fw0\n", kWaitMs));
    EXPECT_EQ(drv<fwlink_test_count_fn>("fwlink_test_count")(kBnoStatus), before + 11);

    drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno")(1, 11);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    ASSERT_TRUE(wait_cmd(kBnoStatus, before + 22));
    const std::string line = "Error " + std::to_string(I_ERR_IO) + " '" + igeterrstr(I_ERR_IO) +
                             "' detecting BNO status of the hardware (id = ";
    EXPECT_TRUE(printed(line, kWaitMs)) << line;
    EXPECT_EQ(drv<fwlink_test_count_fn>("fwlink_test_count")(0), 1);  // the start-up check's
}

// A device clear that finds the same state at the next check waits for a
// resource manager's run before it is sent again.
TEST_F(LinkServiceTest, NoSecondDeviceClearBeforeAResourceManagerRunEnded) {
    install_rsrc_mgr();
    start();  // (no, yes): the start-up check's device clear
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    ASSERT_TRUE(wait_cmd(kBnoStatus, 2));
    drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno")(0, 0);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    ASSERT_EQ(WaitForSingleObject(ran_, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(drv<fwlink_test_count_fn>("fwlink_test_count")(0), 1);
    // The run has ended: the same state clears the device again.
    drv<fwlink_test_set_bno_fn>("fwlink_test_set_bno")(1, 0);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    EXPECT_TRUE(wait_cmd(0, 2));
}

// A run that outlasts its delay and 600 s is ended; the check goes on.
TEST_F(LinkServiceTest, AResourceManagerRunIsEndedAfterItsLimit) {
    install_rsrc_mgr();
    setenv("LINKSVC_TEST_HANG", "1", 1);
    start(0);
    ASSERT_EQ(WaitForSingleObject(ran_, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    // The run's 600 s pass in 0.6.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1000), 0);
    const bool ended = printed("Couldn't run Resource Manager for fw0\n", kWaitMs * 1000);
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1), 0);
    unsetenv("LINKSVC_TEST_HANG");
    EXPECT_TRUE(ended);
    // The configuration thread is free for the next check.
    ResetEvent(ran_);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    EXPECT_EQ(WaitForSingleObject(ran_, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
}

// The service's stop ends a run that is still going.
TEST_F(LinkServiceTest, TheStopEndsARunningResourceManager) {
    install_rsrc_mgr();
    setenv("LINKSVC_TEST_HANG", "1", 1);
    start(0);
    ASSERT_EQ(WaitForSingleObject(ran_, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    unsetenv("LINKSVC_TEST_HANG");
    std::ifstream in(args_path_ + ".pid");
    DWORD pid = 0;
    in >> pid;
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(kdh_process_alive(pid), 1);
    SetEvent(stop_);
    runner_.join();
    service_.stop();
    EXPECT_EQ(kdh_process_alive(pid), 0);
}

// A client's queue keeps its newest 1024 records, with one line for the
// client however many are dropped.
TEST_F(LinkServiceTest, AFullQueueDropsItsOldestRecords) {
    start();
    LiveClients c(1);
    state(c[0], {{1, 1}});
    for (int i = 0; i < 1030; ++i) occurred(1, i);
    const auto records = drain(c[0]);
    ASSERT_EQ(records.size(), linksvc::kQueueMax);
    EXPECT_EQ(records.front()[2], 6);
    EXPECT_EQ(records.back()[2], 1029);
    const std::string line = "Interrupt queue of process " + std::to_string(c[0]) + " on logical unit 16 is full";
    std::lock_guard l(g_lines_mutex);
    EXPECT_EQ(std::count_if(g_lines.begin(), g_lines.end(),
                            [&](const std::string &s) { return s.rfind(line, 0) == 0; }),
              1);
}

// Without bus resets the unit is still served; error 10 names the
// interface.
TEST_F(LinkServiceTest, AFailedBusResetEnableKeepsTheUnit) {
    drv<fwlink_test_fail_setintr_fn>("fwlink_test_fail_setintr")(I_ERR_NOINTF);
    start();
    drv<fwlink_test_fail_setintr_fn>("fwlink_test_fail_setintr")(0);
    EXPECT_TRUE(printed("isetintr failed, error " + std::to_string(I_ERR_NOINTF) +
                        " (interface = fw0 not found).\nRe-run Portwright and/or make sure the card cage is ON and "
                        "the 1394 cables\nare plugged in.\n"));
    LiveClients c(1);
    EXPECT_EQ(state(c[0], {{1, 1}}), 0);
    EXPECT_EQ(occurred(1, 4), 0);
    EXPECT_EQ(drain(c[0]), (std::vector<std::vector<int32_t>>{{0, 1, 4}}));
}

TEST(RsrcMgrArgv, DelayAndExtendedMemoryFromTheHardwareArguments) {
    char empty[] = "", delay[] = "12", junk[] = "x3", yes[] = "True", lower[] = "true";
    vorba_info info{};
    info.logical_unit = 16;
    std::snprintf(info.synname, sizeof info.synname, "fw0");
    for (char *&a : info.hwarg) a = empty;
    info.hwarg[2] = delay;
    info.hwarg[9] = yes;
    EXPECT_EQ(linksvc::rsrc_mgr_argv("C:\\KDIO", info),
              (std::vector<std::string>{"C:\\KDIO\\bin\\ibusrm", "-t12", "-L", "-M", "-Ifw0"}));
    info.hwarg[2] = junk;
    info.hwarg[9] = lower;
    EXPECT_EQ(linksvc::rsrc_mgr_argv("D:\\X", info),
              (std::vector<std::string>{"D:\\X\\bin\\ibusrm", "-t0", "-L", "-Ifw0"}));
}

TEST(CheckAction, StateOfEntryZeroAndTheFlag) {
    using linksvc::CheckAction;
    EXPECT_EQ(linksvc::check_action(true, true), CheckAction::Nothing);
    EXPECT_EQ(linksvc::check_action(false, true), CheckAction::DeviceClear);
    EXPECT_EQ(linksvc::check_action(true, false), CheckAction::RunResourceManager);
    EXPECT_EQ(linksvc::check_action(false, false), CheckAction::RunResourceManager);
}

// A symbolic name from the store that is not a plain file name names no
// object: the unit is dropped with its line, and the service still runs.
TEST_F(LinkServiceTest, AUnitWhoseNameIsNoPlainFileNameIsDropped) {
    put("INTF0", {{"Name", "fw/x"}});
    ASSERT_TRUE(service_.start());
    EXPECT_TRUE(printed("Couldn't create shared memory block for fw/x\n"));
    EXPECT_EQ(drv<fwlink_test_count_fn>("fwlink_test_count")(kBnoStatus), 0);
    PipeM *p = OpenNamedPipeM(LINKSVC_DATA_PIPE);
    EXPECT_NE(p, nullptr);
    CloseNamedPipeM(p);
}

// The whole run: one instance, the stop event another process may set,
// and a store without link units.
class LinkServiceRun : public LinkServiceTest {
protected:
    void run_in_thread() {
        runner_ = std::thread([this] { result_ = linksvc::run_link_service([] { SetEvent(running_event()); }); });
    }
    static HANDLE running_event() {
        static HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return e;
    }
    void TearDown() override {
        if (runner_.joinable()) {
            linksvc::request_stop();
            runner_.join();
        }
        ResetEvent(running_event());
        LinkServiceTest::TearDown();
    }
    int result_ = -1;
};

TEST_F(LinkServiceRun, OneInstanceStoppedThroughItsNamedStopEvent) {
    run_in_thread();
    ASSERT_EQ(WaitForSingleObject(running_event(), kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(linksvc::run_link_service(nullptr), 1);
    EXPECT_TRUE(printed("Can not run more than one instance of the KD T5291 Resource Manager.\nAccess Denied\n"));
    PipeM *p = OpenNamedPipeM(LINKSVC_DATA_PIPE);
    EXPECT_NE(p, nullptr);  // the first one still serves
    CloseNamedPipeM(p);

    HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, "StopFwservice");
    ASSERT_NE(stop, nullptr);
    SetEvent(stop);
    CloseHandle(stop);
    runner_.join();
    EXPECT_EQ(result_, 0);
    EXPECT_TRUE(printed("Stopping Fwservice...\n"));
    EXPECT_EQ(OpenNamedPipeM(LINKSVC_DATA_PIPE), nullptr);
}

TEST_F(LinkServiceRun, AStopAskedForBeforeTheStartStopsTheRun) {
    linksvc::request_stop();
    EXPECT_EQ(linksvc::run_link_service(nullptr), 0);
    EXPECT_TRUE(printed("Stopping Fwservice...\n"));
}

TEST_F(LinkServiceRun, NoLinkUnitInTheStoreEndsTheRun) {
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    HKEY intf = nullptr;
    ASSERT_EQ(RegOpenKeyExA(root, "INTF0", 0, KEY_ALL_ACCESS, &intf), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(intf, "Interface"), ERROR_SUCCESS);
    RegCloseKey(intf);
    RegCloseKey(root);
    EXPECT_EQ(linksvc::run_link_service(nullptr), 0);
    EXPECT_TRUE(printed("KD T5291 Resource Manager found no t5291 cards.\n"
                        "Re-Run Portwright and make sure the KD T5291A Interface is configured\n"));
    EXPECT_TRUE(printed("Stopping Fwservice...\n"));
}

TEST(FwserviceCommandLine, OptionsWithEitherLeadInAnyCase) {
    using linksvc::Mode;
    const struct {
        std::vector<const char *> args;
        Mode mode;
    } cases[] = {
        {{"fwservice", "-install"}, Mode::Install},  {{"fwservice", "/INSTALL"}, Mode::Install},
        {{"fwservice", "-Remove"}, Mode::Remove},    {{"fwservice", "/remove", "x"}, Mode::Remove},
        {{"fwservice", "-console"}, Mode::Console},  {{"fwservice", "/CoNsOlE"}, Mode::Console},
        {{"fwservice"}, Mode::Dispatcher},           {{"fwservice", "fwservice"}, Mode::Dispatcher},
        {{"fwservice", "-consoles"}, Mode::Dispatcher}, {{"fwservice", "install"}, Mode::Dispatcher},
        {{"fwservice", ""}, Mode::Dispatcher},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = c.args;
        argv.push_back(nullptr);
        EXPECT_EQ(linksvc::mode_of(static_cast<int>(c.args.size()), argv.data()), c.mode) << c.args.back();
    }
    // Windows 95 has no services: every run is a console run.
    setenv("KDIO_OS_VERSION", "95", 1);
    const char *install[] = {"fwservice", "-install", nullptr};
    EXPECT_EQ(linksvc::mode_of(2, install), Mode::Console);
    unsetenv("KDIO_OS_VERSION");
}

TEST(FwserviceCommandLine, SystemErrorTexts) {
    EXPECT_EQ(linksvc::error_text(ERROR_SERVICE_EXISTS), "The specified service already exists. (0x431)");
    EXPECT_EQ(linksvc::error_text(0x12345), "");
}

// As a daemon each line also goes to TOVL's log, at most 255 characters of
// it; the console keeps the whole line.
TEST(FwserviceLines, TheDaemonsLinesAlsoGoToTovlsLog) {
    const std::string log = kdio::test::root() + "/tovl.log";
    setenv("KDIO_TOVL_LOG", log.c_str(), 1);
    linksvc::set_line_sink(keep_line);
    const std::string long_line(300, 'a');
    linksvc::print("console only\n");
    linksvc::set_tovl_log(true);
    linksvc::print("%s\n", long_line.c_str());
    linksvc::set_tovl_log(false);
    linksvc::print("console again\n");
    linksvc::set_line_sink(nullptr);
    unsetenv("KDIO_TOVL_LOG");
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{long_line.substr(0, linksvc::kLogLineMax)});
    EXPECT_TRUE(printed(long_line + "\n"));
    EXPECT_TRUE(printed("console again\n"));
}

// A normal-operation query that hangs holds the stop no longer than the
// close of the unit's session takes: the stop ends the call and asks no
// more (not eleven times the session's 20 s).
TEST_F(LinkServiceTest, AHungNormalOperationQueryHoldsTheStopOnlyBriefly) {
    start();
    const int before = drv<fwlink_test_count_fn>("fwlink_test_count")(kBnoStatus);
    drv<fwlink_test_hang_bno_fn>("fwlink_test_hang_bno")(1);
    drv<fwlink_test_raise_intr_fn>("fwlink_test_raise_intr")(17, 1);
    ASSERT_TRUE(wait_cmd(kBnoStatus, before + 1));
    HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([&] {
        SetEvent(stop_);
        runner_.join();
        service_.stop();
        SetEvent(stopped);
    });
    const DWORD waited = WaitForSingleObject(stopped, kWaitMs);
    drv<fwlink_test_hang_bno_fn>("fwlink_test_hang_bno")(0);  // a stop still held is let go
    stopper.join();
    CloseHandle(stopped);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(drv<fwlink_test_count_fn>("fwlink_test_count")(kBnoStatus), before + 1);
}

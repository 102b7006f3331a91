// The server on the default installation: kdbench start brings the VXI
// mainframe up and runs the resource manager, and a client that maps the
// blocks as the interface lays them out talks to scpiserver running the
// installed SIMCARD driver on the register-based card at logical address
// 32.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "client_io.h"
#include "eventually.h"
#include "layout.h"
#include "objects.h"
#include "test_root.h"
#include "tovl.h"
#include "visa.h"
#include "vorba.h"
#include "winhost/winhost.h"

namespace {

// Runs kdbench with one command: its exit code, and its standard output
// in out when given.
int kdbench(const char *command, std::string *out = nullptr) {
    char *argv[] = {const_cast<char *>(KDBENCH), const_cast<char *>(command), nullptr};
    int fds[2] = {-1, -1};
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int err = posix_spawn(&pid, KDBENCH, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        close(fds[1]);
        char buf[512];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;)
            if (n > 0) out->append(buf, static_cast<size_t>(n));
            else if (errno != EINTR) break;
        close(fds[0]);
    }
    if (err != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Whether kdbench status names the interpreter server of the block.
bool status_names_server(const char *block, int &rc, std::string &out) {
    out.clear();
    rc = kdbench("status", &out);
    return out.find(std::string("the interpreter server of ") + block) != std::string::npos;
}

class ScpiBench : public ::testing::Test {
protected:
    orbel::GlobalAttach global;
    orbel::BlockAttach block;
    DWORD pid = 0;

    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::link_installed(KDIO_BUILD_DIR), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        ASSERT_EQ(kdinstall::write_default_bench(), "");
        ASSERT_EQ(kdinstall::write_vxi_service(), "");
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
        ASSERT_EQ(kdinstall::write_default_link_firmware(), "");
        for (const char *s : {"lan", "lan1"}) ASSERT_TRUE(WritePrivateProfileStringA(s, nullptr, nullptr, kdinstall::kBenchFile));
        ASSERT_EQ(kdbench("start"), 0);
    }
    // Starts scpiserver with the installed SIMCARD driver on the card at 32
    // behind LU 40's record and its instrument block, as a client would.
    void start_server() {
        // The client's part: the global block, LU 40's record, the instrument
        // block of the card at 32.
        ASSERT_EQ(orbel::global_attach(global, true), 0u);
        orbel::LuRecord &lu = global.g->lus[0];
        lu.lu = 40;
        lu.lock_owner = -1;
        for (int32_t &id : lu.session_ids) id = -1;
        std::strcpy(lu.names[0], "ORBELD_40_32");
        ASSERT_EQ(orbel::block_attach(block, "ORBELD_40_32", true), 0u);
        orbel::InstrumentBlock &b = *block.b;
        b.lock_owner = -1;
        for (int32_t &id : b.session_ids) id = -1;
        b.sessions = 1;
        std::strcpy(b.name, "ORBELD_40_32");
        b.first_la = 32;
        b.cards = 1;
        b.card_las[0] = 32;
        b.lu_index = 0;

        char driver[4096];
        ASSERT_EQ(kdh_host_path("C:\\VXIPNP\\winnt\\bin\\libkdsimcard32.so", driver, sizeof driver), 0);
        const char *argv[] = {"SCPISERVER.EXE", driver, "VXI::32", "ORBELD_40_32", nullptr};
        ASSERT_EQ(kdh_start_process("C:\\KDIO\\bin\\scpiserver", argv, 0, &pid, nullptr), 0);
        bool alive = true;
        kdio::test::eventually([&] { return !(alive = kdh_process_alive(pid)) || (b.running == 1 && b.server_pid); });
        ASSERT_TRUE(alive);
        ASSERT_EQ(b.running, 1);
    }

    // One message and its answer through the rings.
    std::string query(const char *message) {
        uint32_t actual = 0;
        if (orbel::client_write(block, message, static_cast<uint32_t>(std::strlen(message)), true, 5000, &actual) != 0)
            return "write failed";
        char buf[128];
        int reason = 0;
        if (orbel::client_read(block, buf, sizeof buf, -1, 5000, &actual, &reason) != 0) return "read failed";
        return std::string(buf, actual);
    }
    void TearDown() override {
        if (pid && kdh_process_alive(pid) && block.b) {
            SetEvent(block.event(orbel::EVENT_END));
            SetEvent(block.event(orbel::EVENT_WATCHER));
            kdh_wait_process(pid, 5000, nullptr);
        }
        orbel::block_detach(block);
        orbel::global_detach(global);
        kdbench("stop");
    }
};

}  // namespace

TEST_F(ScpiBench, IdnOfTheSimcardThroughTheRings) {
    start_server();
    if (HasFatalFailure()) return;
    uint32_t actual = 0;
    ASSERT_EQ(orbel::client_write(block, "*IDN?\n", 6, true, 5000, &actual), 0);
    char buf[128];
    int reason = 0;
    ASSERT_EQ(orbel::client_read(block, buf, sizeof buf, -1, 5000, &actual, &reason), 0);
    EXPECT_EQ(std::string(buf, actual), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    EXPECT_EQ(reason, I_TERM_END);
    // The card's own registers through the driver.
    ASSERT_EQ(orbel::client_write(block, "REG 8,1234;REG? 8\n", 18, true, 5000, &actual), 0);
    ASSERT_EQ(orbel::client_read(block, buf, sizeof buf, -1, 5000, &actual, &reason), 0);
    EXPECT_EQ(std::string(buf, actual), "+1234\n");
}

// The driver's register commands reach the card through a VISA session of
// the server: what they write is seen over VISA in the mainframe, and while
// another session holds the card's exclusive VISA lock they are refused and
// the register keeps its value.
TEST_F(ScpiBench, RegisterAccessOfTheDriverGoesThroughVisa) {
    start_server();
    if (HasFatalFailure()) return;
    ViSession rm = VI_NULL, card = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, const_cast<char *>("VXI::32::INSTR"), VI_NULL, VI_NULL, &card), VI_SUCCESS);
    ViUInt16 value = 0;

    EXPECT_EQ(query("REG 10,4321;REG? 10\n"), "+4321\n");
    ASSERT_EQ(viIn16(card, VI_A16_SPACE, 10, &value), VI_SUCCESS);
    EXPECT_EQ(value, 4321);

    ASSERT_EQ(viLock(card, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(query("REG 10,77;SYST:ERR?\n").substr(0, 5), "-240,");
    EXPECT_EQ(query("REG? 10;SYST:ERR?\n").substr(0, 5), "-240,");
    ASSERT_EQ(viIn16(card, VI_A16_SPACE, 10, &value), VI_SUCCESS);
    EXPECT_EQ(value, 4321);
    ASSERT_EQ(viUnlock(card), VI_SUCCESS);

    EXPECT_EQ(query("REG? 10\n"), "+4321\n");
    ASSERT_EQ(viOut16(card, VI_A16_SPACE, 12, 555), VI_SUCCESS);
    EXPECT_EQ(query("REG? 12\n"), "+555\n");
    // A register outside the card's device registers.
    EXPECT_EQ(query("REG 7,1;SYST:ERR?\n").substr(0, 5), "-222,");
    viClose(card);
    viClose(rm);
}

namespace {
std::atomic<int> g_srqs{0};
void on_srq(INST) { ++g_srqs; }

// True while a server runs for the card at la (an instrument block the
// global block names).
bool a_server_runs(int la) {
    const std::string tail = "_" + std::to_string(la);
    orbel::GlobalAttach global;
    if (orbel::global_attach(global, false)) return false;
    bool runs = false;
    for (const orbel::LuRecord &lu : global.g->lus)
        for (const char *slot : lu.names) {
            orbel::BlockAttach b;
            const std::string name = slot;
            if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0 ||
                orbel::block_attach(b, slot, false))
                continue;
            runs = runs || b.b->running;
            orbel::block_detach(b);
        }
    orbel::global_detach(global);
    return runs;
}
}  // namespace

// Through TOVL on the default installation: "scpi,32" finds the card, the
// installed SIMCARD driver and starts scpiserver.
TEST_F(ScpiBench, ScpiSessionsThroughTovl) {
    const std::string log = kdio::test::root() + "/tovl.log";
    setenv("KDIO_TOVL_LOG", log.c_str(), 1);
    INST id = iopen("scpi,32");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, 5000);
    uint32_t actual = 0;
    ASSERT_EQ(isend(id, "*IDN?\n", 6, 1, &actual), 0);
    char buf[128];
    int reason = 0;
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &actual), 0);
    EXPECT_EQ(std::string(buf, actual), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    EXPECT_EQ(reason, I_TERM_END);
    // The card asks for service: the handler runs.
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    ASSERT_EQ(isend(id, "*ESE 1;*SRE 32;SERV\n", 20, 1, &actual), 0);
    kdio::test::eventually([] { return g_srqs.load() != 0; });
    EXPECT_GE(g_srqs.load(), 1);
    ionsrq(id, nullptr);
    // 0x40000000 ends the server; the next read gives 6.
    EXPECT_EQ(icmd(id, 0x40000000, 0, 0, nullptr), 0);
    kdio::test::eventually([] { return !a_server_runs(32); });
    EXPECT_NE(irecv(id, buf, sizeof buf, &reason, &actual), 0);
    EXPECT_EQ(igeterrno(), I_ERR_NOCONN);
    iclose(id);
    // A logical address past 255.
    EXPECT_EQ(iopen("scpi,300"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_INVLADDR);
    _tovlcleanup();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("scpi <40> DEVICE ADDRESS <300> OUT OF RANGE"), std::string::npos) << text.str();
}

namespace {

std::string idn_through(INST id) {
    uint32_t actual = 0;
    if (isend(id, "*IDN?\n", 6, 1, &actual) != 0) return "isend: " + std::to_string(igeterrno());
    char buf[128];
    int reason = 0;
    if (irecv(id, buf, sizeof buf, &reason, &actual) != 0) return "irecv: " + std::to_string(igeterrno());
    return std::string(buf, actual);
}

}  // namespace

// The interpreter server killed between a query and its answer: the read
// ends with I_ERR_NOCONN within the session's timeout, and the next open
// starts a new server that answers.
TEST_F(ScpiBench, AKilledServerFailsTheReadAndTheNextOpenStartsAnother) {
    INST id = iopen("scpi,32");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, 5000);
    ASSERT_EQ(idn_through(id), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    ASSERT_EQ(orbel::block_attach(block, "ORBELD_40_32", false), 0u);
    const DWORD server = block.b->server_pid;
    ASSERT_NE(server, 0u);
    orbel::block_detach(block);

    uint32_t actual = 0;
    ASSERT_EQ(isend(id, "*IDN?\n", 6, 1, &actual), 0);
    ::kill(static_cast<pid_t>(server), SIGKILL);
    const DWORD killed = GetTickCount();
    char buf[128];
    int reason = 0;
    EXPECT_NE(irecv(id, buf, sizeof buf, &reason, &actual), 0);
    EXPECT_EQ(igeterrno(), I_ERR_NOCONN);
    EXPECT_LT(GetTickCount() - killed, 5000u + 2000u);
    kdio::test::eventually([&] { return !kdh_process_alive(server); });
    // Its block still names it, so status names it as down.
    int rc = 0;
    std::string out;
    EXPECT_TRUE(status_names_server("ORBELD_40_32", rc, out)) << out;
    EXPECT_NE(out.find("pid " + std::to_string(server) + " ended without being stopped"), std::string::npos) << out;
    EXPECT_EQ(rc, 4) << out;
    iclose(id);

    const DWORD again = GetTickCount();
    id = iopen("scpi,32");
    ASSERT_NE(id, 0) << igeterrno();
    itimeout(id, 5000);
    EXPECT_EQ(idn_through(id), "KORVANE-DULCETT,SIMCARD,0,1.0\n");
    EXPECT_LT(GetTickCount() - again, 5000u);
    ASSERT_EQ(orbel::block_attach(block, "ORBELD_40_32", false), 0u);
    EXPECT_NE(block.b->server_pid, server);
    orbel::block_detach(block);
    EXPECT_FALSE(status_names_server("ORBELD_40_32", rc, out)) << out;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(icmd(id, 0x40000000, 0, 0, nullptr), 0);  // ends the new server
    iclose(id);
    _tovlcleanup();
}

// kdvxisim across processes: the service started on first use, its
// commands in their own processes, a client in this one, the bench's
// start and stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ierrno.h"
#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_client.h"
#include "layout.h"
#include "test_root.h"
#include "vxisim_root.h"
#include "winhost/winhost.h"

// POSIX leaves the declaration of environ to the program. run passes it on, so a spawned command
// sees the environment of this process as it stands at that moment.
extern char **environ;

namespace {

struct Result {
    int rc;
    std::string out;  // standard output and error
};

// Runs program to its end. The output goes to a file and not a pipe: a pipe would stay open as
// long as a service started by the command held its end, and a reader waiting for end of file
// would hang. Each run truncates the same file, so runs must not overlap.
Result run(const char *program, std::vector<std::string> args) {
    const std::string file = kdio::test::root() + "/run.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open, so that descriptor 2 shares the file and its offset with descriptor 1.
    // Two separate opens would write over each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // posix_spawn does not fill in argv[0]. The insert must come before argv is built, because it
    // moves the strings that the pointers refer to.
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // An exit status lies in 0 to 255, so -1 cannot be mistaken for one.
    if (err != 0) return {-1, std::string("cannot run ") + program};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // A death by signal is reported as shells do, 128 plus the signal number: SIGSEGV (11) gives
    // 139.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

Result kdvxisim(std::vector<std::string> args) { return run(KDVXISIM, std::move(args)); }

// A status query that fails counts as not running.
bool service_running() {
    DWORD state = 0, pid = 0;
    return kdh_service_status("kdvxisim", &state, &pid) == 0 && state == SERVICE_RUNNING;
}

class VxiSim : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, but TearDown still runs.
    void SetUp() override { kdio::test::lay_out_vxi_root(); }
    // Stops the bench first and then the service itself, since a test may have started the service
    // by first use without kdbench. The results are ignored: a test may end with both already
    // stopped.
    void TearDown() override {
        run(KDBENCH, {"stop"});
        kdh_service_stop("kdvxisim", 10000);
    }

    static constexpr const char *kBench = kdinstall::kBenchFile;
};

TEST_F(VxiSim, TwoProcessesSeeOneBackplane) {
    EXPECT_FALSE(service_running());
    Result r = kdvxisim({"list"});  // starts the service
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out,
              "LA 0 slot 0 class message manufacturer 0x5d7 model 0xa1\n"
              "LA 24 slot 2 class message manufacturer 0x5d7 model 0x101\n"
              "LA 32 slot 3 class register manufacturer 0x5d7 model 0x102\n");
    EXPECT_TRUE(service_running());
    // This client lives in the test process and the peek below in another, so the value can only
    // agree if both reach the same memory in the service.
    kdsim::VxiClient bus;
    ASSERT_EQ(bus.write(kdsim::VxiSpace::A24, 0x200000, 4, 0xCAFE1234), 0);
    r = kdvxisim({"peek", "A24", "0x200000", "32"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "0xcafe1234\n");
    r = kdvxisim({"poke", "A24", "0x200004", "16", "0xbeef"});
    EXPECT_EQ(r.rc, 0) << r.out;
    uint32_t v = 0;
    ASSERT_EQ(bus.read(kdsim::VxiSpace::A24, 0x200004, 2, v), 0);
    EXPECT_EQ(v, 0xBEEFu);
    // Block moves cross as one request each.
    std::vector<uint8_t> block(4096), back(4096);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    uint32_t moved = 0;
    // Written with width 4 by one client and read with width 2 by another: the bytes must come
    // back in the same order whatever the width.
    ASSERT_EQ(bus.block_write(0x39, 0x201000, 4, true, block.data(), 4096, &moved), 0);
    kdsim::VxiClient other;
    ASSERT_EQ(other.block_read(0x39, 0x201000, 2, true, back.data(), 4096, &moved), 0);
    EXPECT_EQ(moved, 4096u);
    EXPECT_EQ(block, back);
}

// A direct block transfer of the largest size goes whole both ways.
TEST_F(VxiSim, BlockMovesOfTheLargestSizeGoWhole) {
    // Makes the module's window 0x200000 to 0x27FFFF (512 KiB). It has to be set before the
    // client's first call, which starts the service on this bench.
    ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME0.LA32", "Memory", "A24,0x200000,0x80000", kBench));
    std::vector<uint8_t> block(kdsim::kVxiMaxBlock), back(kdsim::kVxiMaxBlock);
    // The i >> 16 term shifts the pattern by one in each 64 KiB: byte 0 is 0 and byte 65536 is 1,
    // so exchanged or repeated 64 KiB pieces show up.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13 + (i >> 16));
    kdsim::VxiClient bus;
    uint32_t moved = 0;
    ASSERT_EQ(bus.block_write(0x39, 0x200000, 4, true, block.data(), kdsim::kVxiMaxBlock, &moved), 0);
    EXPECT_EQ(moved, kdsim::kVxiMaxBlock);
    ASSERT_EQ(bus.block_read(0x39, 0x200000, 4, true, back.data(), kdsim::kVxiMaxBlock, &moved), 0);
    EXPECT_EQ(moved, kdsim::kVxiMaxBlock);
    EXPECT_TRUE(block == back);
}

TEST_F(VxiSim, CommandsQueryPeekAndFault) {
    // The A16 addresses are 0xC000 + LA * 0x40: LA 24 gives 0xC600 and LA 100, where the bench has
    // no module, gives 0xD900. The 8-bit peek at 0xC600 returns 0xb5, the high byte of 0xb5d7, as
    // the bus is big-endian. Exit code 1 is a bus error or a refusal, 2 an argument the command
    // does not take.
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char *out;
    } cases[] = {
        {{"query", "24", "*IDN?"}, 0, "KDIO,SIM-VXI-MSG,0,1.0\n"},
        {{"peek", "A16", "0xC600", "16"}, 0, "0xb5d7\n"},
        {{"peek", "A16", "0xD900", "16"}, 1, "bus error\n"},  // LA 100
        {{"fault", "24", "missing"}, 0, ""},
        {{"peek", "A16", "0xC600", "16"}, 1, "bus error\n"},
        {{"query", "24", "*IDN?"}, 1, "kdvxisim: bus error\n"},
        {{"fault", "24", "none"}, 0, ""},
        {{"peek", "A16", "0xC600", "8"}, 0, "0xb5\n"},
        {{"state", "normal"}, 0, ""},
        {{"peek", "A16", "0xC004", "16"}, 0, "0xc00c\n"},  // the unit's ready bit, its memory active
        {{"trigger", "ttl", "7"}, 0, ""},
        {{"fault", "100", "missing"}, 1, "kdvxisim: refused (no such module or a bad value)\n"},
        {{"peek", "A20", "0", "16"}, 2, nullptr},
        {{"poke", "A16", "0xC600", "8", "0x100"}, 2, nullptr},
        {{"fault", "24", "wserror"}, 2, nullptr},
        {{"trigger", "ecl", "2"}, 2, nullptr},
    };
    // The order of the cases matters, as they share one service: the fault set on LA 24 turns the
    // next peek and query into bus errors until "none" lifts it.
    for (const Case &c : cases) {
        Result r = kdvxisim(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args[0] << " " << c.args[1] << ": " << r.out;
        // A null out leaves the wording of the message open and checks the exit code alone.
        if (c.out) {
            EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        }
    }
}

TEST_F(VxiSim, StopEndsTheServiceAndTheNextUseStartsItAgain) {
    ASSERT_EQ(kdvxisim({"list"}).rc, 0);
    kdsim::VxiClient bus;
    // Opens the connection that the stop below breaks, and leaves a value that a fresh service
    // must not show.
    ASSERT_EQ(bus.write(kdsim::VxiSpace::A24, 0x200000, 1, 0x5A), 0);
    EXPECT_EQ(kdvxisim({"stop"}).rc, 0);
    EXPECT_FALSE(service_running());
    uint32_t v = 0;
    // The old connection is gone; the client's next call reconnects to a
    // fresh service, whose memory is the bench's again.
    EXPECT_EQ(bus.read(kdsim::VxiSpace::A24, 0x200000, 1, v), I_ERR_NOCONN);
    ASSERT_EQ(bus.read(kdsim::VxiSpace::A24, 0x200000, 1, v), 0);
    EXPECT_EQ(v, 0u);
    // Built with false, this client does not start the service: its first call comes after the
    // stop and fails, where a default client would bring the service up.
    kdsim::VxiClient no_start(false);
    EXPECT_EQ(kdvxisim({"stop"}).rc, 0);
    EXPECT_EQ(no_start.read(kdsim::VxiSpace::A24, 0x200000, 1, v), I_ERR_NOCONN);
}

// An installation whose bench kdbench starts: the link unit's service and
// its resource manager's files too.
class VxiSimBench : public VxiSim {
protected:
    // The base lays out the folders and the store first; the two writers here add to that root.
    void SetUp() override {
        VxiSim::SetUp();
        ASSERT_EQ(kdinstall::write_services(), "");
        ASSERT_EQ(kdinstall::write_rm_defaults(), "");
    }
};

TEST_F(VxiSimBench, TheBenchStartsAndStopsIt) {
    Result r = run(KDBENCH, {"start"});
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(service_running());
    r = run(KDBENCH, {"status"});
    EXPECT_NE(r.out.find("MAINFRAME0: VXI mainframe behind the 1394 link unit 0x0000A0B1/0x00000501 (kdvxisim)"),
              std::string::npos)
        << r.out;
    // A command in its own process finds the service that the bench started.
    EXPECT_EQ(kdvxisim({"query", "24", "*IDN?"}).out, "KDIO,SIM-VXI-MSG,0,1.0\n");
    r = run(KDBENCH, {"stop"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_FALSE(service_running());
}

TEST_F(VxiSimBench, ABadBenchKeyFailsTheStartInOneLine) {
    // Written before the start, so that the service meets the unknown key when it reads its bench.
    ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME0.LA24", "Colour", "red", kBench));
    Result r = run(KDBENCH, {"start"});
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("[MAINFRAME0.LA24]: unknown keys Colour"), std::string::npos) << r.out;
    EXPECT_FALSE(service_running());
}

}  // namespace

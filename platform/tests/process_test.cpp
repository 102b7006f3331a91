// Starting programs, waiting for them and asking whether they run.
#include <gtest/gtest.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.h"
#include "test_root.h"
#include "winhost/winhost.h"

namespace {

std::string out_file(const char *name) { return kdio::test::root() + "/" + name; }

// Splits the file at its NUL bytes. Each NUL ends one argument, so an empty argument survives as
// an empty string: "a", NUL, NUL gives "a" and "". Text after the last NUL would be left out.
std::vector<std::string> read_args(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> v;
    std::string cur;
    for (char c : all) {
        if (c) cur += c;
        else v.push_back(cur), cur.clear();
    }
    return v;
}

}  // namespace

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
    // The first entry is the name the child sees as argv[0], separate from the program path passed
    // below. The third is the file that is read back, and the comparison covers the whole list,
    // these entries included.
    std::string out = out_file("args");
    std::vector<std::string> args = {"helper name", "argv", out,  "two words", "\"quoted\"", "it's",
                                     "$HOME",       "a;b|c", "*", "",          " lead",    "back\\slash"};
    std::vector<const char *> argv;
    // The pointers refer to the strings in args, so args must not change until the process has
    // been started. The null pushed afterwards ends the list.
    for (auto &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    DWORD pid = 0, code = 99;
    // With KDH_PROCESS_WAIT the call returns only after the child has ended, so the file is
    // complete when it is read. The 99 in code shows whether an exit code was really stored.
    ASSERT_EQ(kdh_start_process(KDH_HELPER, argv.data(), KDH_PROCESS_WAIT, &pid, &code), ERROR_SUCCESS);
    EXPECT_NE(pid, 0u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(read_args(out), args);
}

TEST(Process, WaitAliveAndExitCodes) {
    const char *argv[] = {"kdh_helper", "exit", "7", nullptr};
    DWORD pid = 0, code = 0;
    ASSERT_EQ(kdh_start_process(KDH_HELPER, argv, 0, &pid, nullptr), ERROR_SUCCESS);
    // A successful wait reaps the child and uses up its exit code, so the second wait on the same
    // pid below fails.
    EXPECT_EQ(kdh_wait_process(pid, 10000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(kdh_process_alive(pid), 0);
    EXPECT_EQ(kdh_wait_process(pid, 0, &code), WAIT_FAILED);  // reaped already
    EXPECT_EQ(kdh_process_alive(GetCurrentProcessId()), 1);
    EXPECT_EQ(kdh_process_alive(0), 0);

    // A child that runs on: the wait times out after its time.
    const char *sleeper[] = {"sleep", "5", nullptr};
    ASSERT_EQ(kdh_start_process("/bin/sleep", sleeper, 0, &pid, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(kdh_process_alive(pid), 1);
    // A timeout leaves the child unreaped, so the same pid can be waited for again after the kill.
    EXPECT_EQ(kdh_wait_process(pid, 100, &code), WAIT_TIMEOUT);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_EQ(kdh_wait_process(pid, 10000, &code), WAIT_OBJECT_0);
    // Death by a signal is reported as 128 plus the signal number: SIGKILL is 9, which gives 137.
    EXPECT_EQ(code, 128u + SIGKILL);
}

TEST(Process, TerminateEndsOnlyOwnChildren) {
    const char *sleeper[] = {"sleep", "5", nullptr};
    DWORD pid = 0, code = 0;
    ASSERT_EQ(kdh_start_process("/bin/sleep", sleeper, 0, &pid, nullptr), ERROR_SUCCESS);
    // Terminating does not reap: the wait that follows still collects the exit code, and only then
    // is the pid refused.
    EXPECT_EQ(kdh_terminate_process(pid), ERROR_SUCCESS);
    EXPECT_EQ(kdh_wait_process(pid, 10000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 128u + SIGKILL);
    EXPECT_EQ(kdh_terminate_process(pid), ERROR_INVALID_PARAMETER);  // reaped
    EXPECT_EQ(kdh_terminate_process(GetCurrentProcessId()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(kdh_terminate_process(0), ERROR_INVALID_PARAMETER);
    // One that ended by itself keeps its exit code for the wait.
    const char *argv[] = {"kdh_helper", "exit", "7", nullptr};
    ASSERT_EQ(kdh_start_process(KDH_HELPER, argv, 0, &pid, nullptr), ERROR_SUCCESS);
    // Waits until the child has ended without collecting its code. The liveness check must leave
    // that code for kdh_wait_process.
    kdio::test::eventually([&] { return !kdh_process_alive(pid); });
    // Ending a child that has already exited counts as success and must not replace its code: the
    // wait gives 7, not 137.
    EXPECT_EQ(kdh_terminate_process(pid), ERROR_SUCCESS);
    EXPECT_EQ(kdh_wait_process(pid, 10000, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 7u);
}

TEST(Process, ProgramFileIsTheOneThisProgramWasStartedBy) {
    char path[4096];
    ASSERT_EQ(kdh_program_file(path, sizeof path), ERROR_SUCCESS);
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(kdh_path_exists(path)) << path;
    char small[2] = "x";
    // Two bytes hold one character and the NUL, too little for this path.
    EXPECT_EQ(kdh_program_file(small, sizeof small), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(kdh_program_file(nullptr, 10), ERROR_INVALID_PARAMETER);
}

// Out of descriptors, a timed wait for a child still ends at its time.
TEST(Process, TimedWaitKeepsItsTimeWithoutFreeDescriptors) {
    // Runs in a process of its own, because the lowered descriptor limit would otherwise hold for
    // the whole test program. The return values 1, 2 and 3 tell which step failed.
    int pid = kdio::test::spawn(
        [](void *) {
            const char *argv[] = {"sleep", "3", nullptr};
            DWORD child = 0;
            if (kdh_start_process("/bin/sleep", argv, 0, &child, nullptr) != 0) return 1;
            // dup returns the lowest free descriptor. Making that number the soft limit leaves
            // none to open: with 0 to 4 in use it returns 5, and a limit of 5 allows only 0 to 4.
            int lowest = ::dup(0);
            ::close(lowest);
            rlimit lim{};
            ::getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = static_cast<rlim_t>(lowest);
            ::setrlimit(RLIMIT_NOFILE, &lim);
            DWORD t0 = GetTickCount();
            DWORD r = kdh_wait_process(child, 100, nullptr);
            // Unsigned subtraction gives the right span even if the tick count wraps in between.
            DWORD took = GetTickCount() - t0;
            ::kill(static_cast<pid_t>(child), SIGKILL);
            if (r != WAIT_TIMEOUT) return 2;
            // The wait asks for 100 ms. The bound leaves room for a slow machine but stays well
            // below the sleeper's 3 seconds, so waiting for the child's end would fail.
            return took < 1500 ? 0 : 3;
        },
        nullptr);
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
}

TEST(Process, RefusesMissingProgramsAndBadArguments) {
    const char *argv[] = {"x", nullptr};
    // Each case must fail before anything is started. The last one combines two flags that exclude
    // each other: waiting for a child and detaching it.
    struct {
        const char *program;
        const char *const *argv;
        DWORD flags;
        LONG err;
    } cases[] = {
        {"/nonexistent/program", argv, 0, ERROR_FILE_NOT_FOUND},
        {"C:\\no\\such.exe", argv, 0, ERROR_FILE_NOT_FOUND},
        {"/etc/hostname", argv, 0, ERROR_FILE_NOT_FOUND},  // not executable
        {KDH_HELPER, nullptr, 0, ERROR_INVALID_PARAMETER},
        {KDH_HELPER, argv, 0x80, ERROR_INVALID_PARAMETER},
        {KDH_HELPER, argv, KDH_PROCESS_WAIT | KDH_PROCESS_DETACHED, ERROR_INVALID_PARAMETER},
    };
    for (auto &c : cases) EXPECT_EQ(kdh_start_process(c.program, c.argv, c.flags, nullptr, nullptr), c.err) << c.program;
}

// The child gets both settings through the environment it inherits. They are removed before the
// assertions, since a failed ASSERT leaves the test at once and would pass them on to later tests.
TEST(Clock, SettingsStartTheTickAndScaleItInAnotherProcess) {
    std::string out = out_file("clock");
    const char *argv[] = {"kdh_helper", "clock", out.c_str(), nullptr};
    ::setenv("KDIO_TICK_START", "4294967000", 1);
    ::setenv("KDIO_TIME_SCALE", "25", 1);
    DWORD code = 1;
    LONG r = kdh_start_process(KDH_HELPER, argv, KDH_PROCESS_WAIT, nullptr, &code);
    ::unsetenv("KDIO_TICK_START");
    ::unsetenv("KDIO_TIME_SCALE");
    ASSERT_EQ(r, ERROR_SUCCESS);
    ASSERT_EQ(code, 0u);
    std::ifstream f(out);
    unsigned long tick = 0, scale = 0;
    f >> tick >> scale;
    EXPECT_GE(tick, 4294967000ul);
    EXPECT_EQ(scale, 25u);
}

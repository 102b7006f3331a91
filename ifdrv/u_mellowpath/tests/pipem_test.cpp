// The message pipes: lines of failed creates and opens, transactions with
// a server thread, time limits, dead holders and late replies.
#include "mellowpath/pipem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_root.h"
#include "winhost/filemap.h"
#include "winhost/wintime.h"

namespace {

constexpr const char *kPipe = "testpipe";

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void keep_line(const char *line) {
    std::lock_guard l(g_lines_mutex);
    g_lines.push_back(line);
}

std::vector<std::string> lines() {
    std::lock_guard l(g_lines_mutex);
    return g_lines;
}

// A server on its own thread: answers each request with its bytes plus
// one; with hold set it waits for release before it answers the next one.
class Server {
public:
    explicit Server(bool hold = false) : hold_(hold) {
        pipe_ = CreateNamedPipeM(kPipe);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        read_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        thread_ = std::thread([this] { loop(); });
    }
    ~Server() {
        SetEvent(stop_);
        SetEvent(release_);
        thread_.join();
        CloseNamedPipeM(pipe_);
        for (HANDLE h : {stop_, release_, read_}) CloseHandle(h);
    }
    PipeM *pipe() const { return pipe_; }
    // Waits (at most 5 s) until the server has read a request.
    bool wait_read() { return WaitForSingleObject(read_, 5000) == WAIT_OBJECT_0; }
    void release() { SetEvent(release_); }
    // The first bytes of every request read, in order.
    std::vector<char> order() {
        std::lock_guard l(m_);
        return order_;
    }

private:
    void loop() {
        const HANDLE waits[] = {stop_, GetNamedPipeMEvent(pipe_)};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            unsigned char req[8];
            if (!ReadNamedPipeM(pipe_, req, sizeof req)) continue;
            {
                std::lock_guard l(m_);
                order_.push_back(static_cast<char>(req[0]));
            }
            SetEvent(read_);
            if (hold_) WaitForSingleObject(release_, INFINITE);
            for (unsigned char &c : req) ++c;
            WriteNamedPipeM(pipe_, req, sizeof req);
        }
    }

    bool hold_;
    PipeM *pipe_;
    HANDLE stop_, release_, read_;
    std::mutex m_;
    std::vector<char> order_;
    std::thread thread_;
};

// One call on a channel of its own: the reply's first byte, or -1 when the
// call failed.
int call(const char *request, DWORD timeout_ms) {
    PipeM *p = OpenNamedPipeM(kPipe);
    if (!p) return -1;
    char req[8] = {}, reply[8] = {};
    std::snprintf(req, sizeof req, "%s", request);
    int r = CallNamedPipeM(p, req, sizeof req, reply, sizeof reply, timeout_ms);
    CloseNamedPipeM(p);
    return r == 0 ? static_cast<unsigned char>(reply[0]) : -1;
}

struct ChildCall {
    const char *request;
    DWORD timeout_ms;
};

// A client process: exits with the reply's first byte, or 1 on a failure.
int child_call(void *arg) {
    auto *c = static_cast<ChildCall *>(arg);
    int r = call(c->request, c->timeout_ms);
    return r < 0 ? 1 : r;
}

// A client process that takes the channel's mutex and ends holding it.
int die_holding(void *) {
    PipeM *p = OpenNamedPipeM(kPipe);
    return p && WaitForSingleObject(p->mutex, 0) == WAIT_OBJECT_0 ? 0 : 1;
}

// A server process that never answers: it makes the channel, sets the
// event "testpipe up" and waits to be killed.
int silent_server(void *) {
    PipeM *p = CreateNamedPipeM(kPipe);
    HANDLE up = OpenEventA(EVENT_MODIFY_STATE, FALSE, "testpipe up");
    if (!p || !up) return 1;
    SetEvent(up);
    for (;;) Sleep(1000);
}

class PipeMTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        pipem_set_message_fn(keep_line);
    }
    void TearDown() override { pipem_set_message_fn(nullptr); }
};

}  // namespace

TEST_F(PipeMTest, OpenFailsWhileNoServerRunsAndAfterItClosed) {
    EXPECT_EQ(OpenNamedPipeM(kPipe), nullptr);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].rfind("ERROR, OpenNamedPipeM, OpenMutex failed, error = ", 0), 0u) << lines()[0];
    {
        Server s;
        PipeM *p = OpenNamedPipeM(kPipe);
        ASSERT_NE(p, nullptr);
        CloseNamedPipeM(p);
    }
    EXPECT_EQ(OpenNamedPipeM(kPipe), nullptr);
    EXPECT_EQ(OpenNamedPipeM(std::string(253, 'n').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(CreateNamedPipeM(nullptr), nullptr);
}

// Each object of the channel, taken by an object of another kind, fails
// the create at that step with its line, and nothing stays open.
TEST_F(PipeMTest, CreateReportsTheStepThatFailed) {
    struct Case {
        const char *suffix;
        bool as_mutex;  // else an event takes the name
        const char *line;
    } cases[] = {
        {"sem", false, "ERROR, CreateNamedPipeM, CreateMutex failed, error = 6\n"},
        {"out", true, "ERROR, CreateNamedPipeM, CreateEvent 'out' failed, error = 6\n"},
        {"in", true, "ERROR, CreateNamedPipeM, CreateEvent 'in' failed, error = 6\n"},
        {"shm", false, "ERROR, CreateNamedPipeM, CreateFileMapping failed, error = 6\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix);
        g_lines.clear();
        const std::string name = std::string(kPipe) + c.suffix;
        HANDLE squatter = c.as_mutex ? CreateMutexA(nullptr, FALSE, name.c_str())
                                     : CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(squatter, nullptr);
        EXPECT_EQ(CreateNamedPipeM(kPipe), nullptr);
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
        CloseHandle(squatter);
        // What the failed create made went with it: the channel starts afresh.
        PipeM *p = CreateNamedPipeM(kPipe);
        ASSERT_NE(p, nullptr);
        CloseNamedPipeM(p);
    }
}

TEST_F(PipeMTest, CallCarriesRequestAndReplyAndRefusesBadArguments) {
    Server s;
    PipeM *p = OpenNamedPipeM(kPipe);
    ASSERT_NE(p, nullptr);
    char req[8] = "abc", reply[8] = {};
    ASSERT_EQ(CallNamedPipeM(p, req, sizeof req, reply, sizeof reply, INFINITE), 0);
    EXPECT_EQ(std::string(reply, 4), std::string("bcd\1"));  // each byte plus one
    ASSERT_EQ(CallNamedPipeM(p, "xyz", 4, reply, sizeof reply, 1000), 0);
    EXPECT_EQ(std::string(reply, 5), std::string("yz{\1\1"));

    char big[PIPEM_BLOCK_SIZE] = {};
    EXPECT_NE(CallNamedPipeM(p, big, PIPEM_MESSAGE_MAX + 1, reply, 4, 1000), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_NE(CallNamedPipeM(p, nullptr, 4, reply, 4, 1000), 0);
    EXPECT_NE(CallNamedPipeM(nullptr, req, 4, reply, 4, 1000), 0);
    EXPECT_EQ(s.order(), (std::vector<char>{'a', 'x'}));  // the refused calls sent nothing
    CloseNamedPipeM(p);
}

// The server does not answer: the call gives up after its 100 ms, lets the
// mutex go, and the next caller gets its own reply, not the late one.
TEST_F(PipeMTest, TimedOutCallReleasesTheMutexAndALateReplyIsNeverTaken) {
    Server s(true);
    PipeM *p = OpenNamedPipeM(kPipe);
    ASSERT_NE(p, nullptr);
    char reply[8] = {};
    const DWORD begun = GetTickCount();
    EXPECT_NE(CallNamedPipeM(p, "A", 2, reply, sizeof reply, 100), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(GetTickCount() - begun, 100u);
    ASSERT_TRUE(s.wait_read());
    // Another thread takes the mutex at once: the call let it go.
    std::thread([&] {
        ASSERT_EQ(WaitForSingleObject(p->mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        ReleaseMutex(p->mutex);
    }).join();

    std::atomic<int> second{-2};
    std::thread b([&] { second = call("B", INFINITE); });
    // B's request is in the block (the server, holding A, has not taken
    // it): now A's late reply overwrites it.
    ASSERT_EQ(WaitForSingleObject(GetNamedPipeMEvent(s.pipe()), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(s.pipe()->view[0], 'B');
    s.release();
    const bool read_again = s.wait_read();
    s.release();
    b.join();
    EXPECT_TRUE(read_again);
    EXPECT_EQ(second.load(), 'C');  // B's own reply
    EXPECT_EQ(s.order(), (std::vector<char>{'A', 'B'}));
    CloseNamedPipeM(p);
}

// Two client processes on one channel: while the first's transaction
// runs the second cannot begin (a 200 ms call of it gives up without
// touching the block); one without a limit waits and gets its own reply.
TEST_F(PipeMTest, SecondClientProcessWaitsForTheFirstsTransaction) {
    Server s(true);
    ChildCall a{"A", INFINITE}, b_short{"B", 200}, b{"B", INFINITE};
    int pa = kdio::test::spawn(child_call, &a);
    ASSERT_TRUE(s.wait_read());
    EXPECT_EQ(kdio::test::wait_child(kdio::test::spawn(child_call, &b_short)), 1);
    EXPECT_EQ(s.pipe()->view[0], 'A');  // the block still holds A's request
    int pb = kdio::test::spawn(child_call, &b);
    s.release();
    EXPECT_EQ(kdio::test::wait_child(pa), 'B');
    ASSERT_TRUE(s.wait_read());
    s.release();
    EXPECT_EQ(kdio::test::wait_child(pb), 'C');
    EXPECT_EQ(s.order(), (std::vector<char>{'A', 'B'}));
}

// A holder that died with the mutex leaves it abandoned: the next call
// takes it and goes on with a block it writes afresh.
TEST_F(PipeMTest, MutexOfADeadHolderCountsAsTaken) {
    Server s;
    ASSERT_EQ(kdio::test::wait_child(kdio::test::spawn(die_holding, nullptr)), 0);
    // Whatever the holder left where clients write: the request and the
    // transaction number (the server's id before the number is the
    // server's own).
    std::memset(s.pipe()->view, 0x5A, PIPEM_MESSAGE_MAX);
    std::memset(s.pipe()->view + PIPEM_BLOCK_SIZE - 4, 0x5A, 4);
    PipeM *p = OpenNamedPipeM(kPipe);
    ASSERT_NE(p, nullptr);
    char reply[8] = {};
    ASSERT_EQ(CallNamedPipeM(p, "q", 2, reply, sizeof reply, 1000), 0);
    EXPECT_EQ(reply[0], 'r');
    EXPECT_EQ(reply[1], 1);  // the request's zero fill, plus one
    EXPECT_EQ(reply[7], 1);
    CloseNamedPipeM(p);
}

// The server never takes a reply that nobody fetched for a request.
TEST_F(PipeMTest, ReadRefusesABlockThatHoldsAReply) {
    PipeM *srv = CreateNamedPipeM(kPipe);
    ASSERT_NE(srv, nullptr);
    char buf[4] = {};
    ASSERT_TRUE(WriteNamedPipeM(srv, "r", 2));
    EXPECT_FALSE(ReadNamedPipeM(srv, buf, sizeof buf));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(GetNamedPipeMEvent(nullptr), nullptr);
    CloseNamedPipeM(srv);
}

// The server dies while a client still holds the channel: a call that
// waits for its reply, and the next call, fail at once, not at their time
// limits; a new server on the same objects is reached again.
TEST_F(PipeMTest, ACallToAServerThatDiedFailsAtOnce) {
    HANDLE up = CreateEventA(nullptr, TRUE, FALSE, "testpipe up");
    ASSERT_NE(up, nullptr);
    const int pid = kdio::test::spawn(silent_server, nullptr);
    ASSERT_EQ(WaitForSingleObject(up, 5000), WAIT_OBJECT_0);
    PipeM *p = OpenNamedPipeM(kPipe);
    ASSERT_NE(p, nullptr);
    std::atomic<DWORD> failed_after{0};
    std::atomic<DWORD> error{0};
    const DWORD begun = GetTickCount();
    std::thread caller([&] {
        char req[8] = "A", reply[8] = {};
        if (CallNamedPipeM(p, req, sizeof req, reply, sizeof reply, 20000) != 0) error = GetLastError();
        failed_after = GetTickCount() - begun;
    });
    ::kill(pid, SIGKILL);
    kdio::test::wait_child(pid);
    caller.join();
    EXPECT_EQ(error.load(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_LT(failed_after.load(), 5000u);
    char req[8] = "B", reply[8] = {};
    const DWORD again = GetTickCount();
    EXPECT_NE(CallNamedPipeM(p, req, sizeof req, reply, sizeof reply, 20000), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_LT(GetTickCount() - again, 5000u);
    {
        Server s;  // takes the channel over
        EXPECT_EQ(CallNamedPipeM(p, req, sizeof req, reply, sizeof reply, 5000), 0);
        EXPECT_EQ(reply[0], 'C');
    }
    CloseNamedPipeM(p);
    CloseHandle(up);
}

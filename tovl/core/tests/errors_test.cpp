// Error numbers, the error handler, byte order and the log.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fixture.h"
#include "test_root.h"

using namespace tovltest;

TEST(TovlErrors, Texts) {
    EXPECT_STREQ(igeterrstr(0), "No error");
    EXPECT_STREQ(igeterrstr(7), "Permision denied");
    EXPECT_STREQ(igeterrstr(29), "");
    EXPECT_STREQ(igeterrstr(129), "Process interrupt occurred");
    for (int n : {-1, 256, 100000}) EXPECT_STREQ(igeterrstr(n), "Unknown error value") << n;
    for (int n = 0; n <= 31; ++n) {
        if (n != 29) {
            EXPECT_STRNE(igeterrstr(n), "") << n;
        }
    }
}

namespace {
struct Seen {
    INST id = -1;
    int error = -1;
    int errno_then = -1;
    int calls = 0;
} seen;
void record(INST id, int error) {
    seen.id = id;
    seen.error = error;
    seen.errno_then = igeterrno();
    ++seen.calls;
    // A failing call inside the handler does not run the handler again.
    iclose(-5);
}
}  // namespace

TEST_F(Tovl, HandlerRunsBeforeTheFailingCallReturns) {
    ASSERT_EQ(iseterrhandler(record), 0);
    tovl_errhandler fn = nullptr;
    ASSERT_EQ(igeterrhandler(&fn), 0);
    EXPECT_EQ(fn, record);

    EXPECT_EQ(iclose(4242), I_ERR_BADID);
    EXPECT_EQ(seen.id, 4242);
    EXPECT_EQ(seen.error, I_ERR_BADID);
    EXPECT_EQ(seen.errno_then, I_ERR_BADID);
    EXPECT_EQ(seen.calls, 1);

    EXPECT_EQ(iopen("nosuch"), 0);
    EXPECT_EQ(seen.id, 0);
    EXPECT_EQ(seen.error, I_ERR_BADADDR);

    // icauseerr sets the error; with the flag it also runs the handler.
    EXPECT_EQ(icauseerr(0, I_ERR_TIMEOUT, 0), 0);
    EXPECT_EQ(igeterrno(), I_ERR_TIMEOUT);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(icauseerr(3, I_ERR_OS, 1), 0);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.id, 3);
    EXPECT_EQ(seen.error, I_ERR_OS);
    EXPECT_EQ(icauseerr(0, 0, 0), 0);
    EXPECT_EQ(igeterrno(), 0);

    // Successful calls leave the last error alone.
    iclose(4242);
    INST id = iopen("gpib0");
    ASSERT_NE(id, 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADID);
    iseterrhandler(nullptr);
}

namespace {
// What a driver's open saw of a TOVL call it made and dropped.
int nested_result = -1, nested_errno = -1;
void open_tries_another_address() {
    nested_result = iclose(4242);
    nested_errno = igeterrno();
}
}  // namespace

TEST_F(Tovl, ErrorsADriverRecoversFromStayInsideItsEntry) {
    seen = Seen{};
    ctl<tdrv_set_open_hook_fn>("tdrv_set_open_hook")(open_tries_another_address);
    ASSERT_EQ(iseterrhandler(record), 0);
    ASSERT_EQ(icauseerr(0, I_ERR_TIMEOUT, 0), 0);

    // The driver sees its own call fail; the application's open succeeds,
    // its handler does not run and its last error is the one from before.
    INST id = iopen("gpib0,5");
    EXPECT_NE(id, 0);
    EXPECT_EQ(nested_result, I_ERR_BADID);
    EXPECT_EQ(nested_errno, I_ERR_BADID);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(igeterrno(), I_ERR_TIMEOUT);

    // A call that fails by itself reports its own error, once.
    EXPECT_EQ(iopen("gpib0,31"), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.error, I_ERR_BADADDR);
    EXPECT_EQ(seen.errno_then, I_ERR_BADADDR);

    ctl<tdrv_set_open_hook_fn>("tdrv_set_open_hook")(nullptr);
    iseterrhandler(nullptr);
    EXPECT_EQ(iclose(id), 0);
}

TEST_F(Tovl, LastErrorIsPerThread) {
    iclose(777);
    int other = -1;
    std::thread([&] {
        other = igeterrno();
        iopen("");
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADID);
}

TEST(TovlErrors, NoexitReportsAndExitEnds) {
    int pid = kdio::test::spawn(
        [](void *) -> int {
            ierr_noexit(3, I_ERR_TIMEOUT);
            ierr_exit(3, I_ERR_TIMEOUT);
            return 0;
        },
        nullptr);
    EXPECT_EQ(kdio::test::wait_child(pid), 1);
}

TEST(TovlMisc, OrderSwap) {
    unsigned char w[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(iorderswap(w, 8, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(w), 8), std::string("\2\1\4\3\6\5\10\7", 8));
    ASSERT_EQ(iorderswap(w, 8, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(w), 8), std::string("\7\10\5\6\3\4\1\2", 8));
    EXPECT_EQ(iorderswap(w, 7, 2), I_ERR_PARAM);
    EXPECT_EQ(iorderswap(w, 8, 3), I_ERR_PARAM);
    EXPECT_EQ(iorderswap(nullptr, 0, 2), 0);
}

TEST(TovlMisc, LogLines) {
    std::string path = kdio::test::root() + "/tovl.log";
    setenv("KDIO_TOVL_LOG", path.c_str(), 1);
    ASSERT_EQ(ilogline("first line"), 0);
    ASSERT_EQ(tovl_put_log("second line\n"), 0);
    unsetenv("KDIO_TOVL_LOG");
    ilogline("dropped");
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    EXPECT_EQ(all.str(), "first line\nsecond line\n");
}

// Console control handlers over the host's signals, and the system error
// texts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "test_root.h"
#include "winhost/winhost.h"

namespace {

// Auto-reset, so one successful wait uses up one signal from take and a later wait of 0 ms can
// show that no further call came.
HANDLE g_seen;
DWORD g_type = 99;

// The type is stored before the event is set, so a waiter that wakes reads the type of the call
// that woke it. Returning TRUE ends the search through the handlers.
BOOL take(DWORD type) {
    g_type = type;
    SetEvent(g_seen);
    return TRUE;
}

BOOL pass(DWORD) { return FALSE; }

}  // namespace

TEST(Console, SignalsReachTheHandlersOnTheControlThreadNewestFirst) {
    g_seen = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(SetConsoleCtrlHandler(take, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(pass, TRUE));  // newest, declines: take is asked next
    const struct {
        int sig;
        DWORD type;
    } cases[] = {{SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}, {SIGTERM, CTRL_SHUTDOWN_EVENT}};
    for (const auto &c : cases) {
        // 99 matches no type in the table, so a type left from the previous signal cannot pass for
        // this one.
        g_type = 99;
        ::raise(c.sig);
        ASSERT_EQ(WaitForSingleObject(g_seen, 5000), WAIT_OBJECT_0) << c.sig;
        EXPECT_EQ(g_type, c.type);
    }
    // Ctrl+C ignored: no handler hears it.
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ::raise(SIGINT);
    ::raise(SIGQUIT);
    // SIGQUIT still gets through and sets the event once. The wait of 0 ms further down then has
    // to time out, since nothing else may have set it.
    ASSERT_EQ(WaitForSingleObject(g_seen, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(g_type, CTRL_BREAK_EVENT);
    EXPECT_EQ(WaitForSingleObject(g_seen, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Lifts the ignoring of Ctrl+C again, which would otherwise stay in force for the rest of this
    // process.
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));

    EXPECT_TRUE(SetConsoleCtrlHandler(pass, FALSE));
    // The handler was registered once and the call above removed that entry, so a second removal
    // finds nothing and fails.
    EXPECT_FALSE(SetConsoleCtrlHandler(pass, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetConsoleCtrlHandler(take, FALSE));
    CloseHandle(g_seen);
}

// When every handler declines, the signal's default action ends the
// process.
TEST(Console, ASignalNoHandlerTakesEndsTheProcess) {
    // Runs in a child because the expected outcome is the end of the process. The handler is
    // registered there too, so the test's own process keeps its list.
    int pid = kdio::test::spawn(
        [](void *) {
            SetConsoleCtrlHandler(pass, TRUE);
            ::raise(SIGTERM);
            Sleep(5000);  // not reached when the signal ends the process, as it should
            return 0;
        },
        nullptr);
    // Death by a signal is reported as 128 plus its number, here 128 + 15 = 143. A child that
    // outlived the signal would return 0 instead.
    EXPECT_EQ(kdio::test::wait_child(pid), 128 + SIGTERM);
}

TEST(ErrText, SystemTextsWithTheirLineEnd) {
    char buf[256];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageA(flags, nullptr, ERROR_SERVICE_EXISTS, 0, buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "The specified service already exists.\r\n");
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf, sizeof buf, nullptr),
              0u);
    EXPECT_STREQ(buf, "Access is denied.\r\n");

    std::strcpy(buf, "kept");
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0xDEAD, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buf, 19, nullptr), 0u);  // 19 and its NUL
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The text is 17 characters plus CR and LF, 19 in all. A buffer of 20 just holds it with its
    // NUL, and the returned count leaves the NUL out.
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buf, 20, nullptr), 19u);
    EXPECT_EQ(FormatMessageA(0x100, nullptr, ERROR_ACCESS_DENIED, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

/*
 * Checks how VISA status codes become text and how errLog turns them into log lines for its two
 * destinations, the debugger output and the TOVL library. Each ErrLog test picks the destination
 * with useLogging before its first log call, then reads back what arrived from a capture file or
 * from records(). Process IDs, thread IDs and times differ per run, so lines holding them are
 * compared through matches() with the kIds and kStamp patterns. The last test has no expected
 * output: it runs logging against library unloading on two threads.
 */
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

#include "kdvisa/errlog.h"
#include "visa.h"
#include "visa_fixture.h"

using namespace visatest;

namespace {
// Matches text against a pattern where '~' stands for a lower-case
// hexadecimal digit, '#' for a decimal digit, '@' for a digit or a blank and
// '^' and '`' for an upper- or lower-case letter; every other character
// stands for itself.
bool matches(const std::string &text, const std::string &pattern) {
    // Equal lengths keep pattern[i] in range below and make this a whole-text match, so an extra
    // log line fails it.
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i], p = pattern[i];
        // The ctype functions need a value in unsigned char range; a negative plain char would be
        // undefined behaviour.
        bool ok = p == '~'   ? std::isxdigit((unsigned char)c) && !std::isupper((unsigned char)c)
                  : p == '#' ? std::isdigit((unsigned char)c)
                  : p == '@' ? std::isdigit((unsigned char)c) || c == ' '
                  : p == '^' ? std::isupper((unsigned char)c)
                  : p == '`' ? std::islower((unsigned char)c)
                             : c == p;
        if (!ok) return false;
    }
    return true;
}
const std::string kIds = "pid=0x~~~~~~~~, tid=~~~~~~~~ ";
// Fits "Jan  5 09:07:03" as well as "Jan 15 09:07:03", since a one-digit day is padded with a
// blank.
const std::string kStamp = "^`` @# ##:##:##";
}  // namespace

TEST(StatusTexts, OwnStatusKnownAndUnknownEmpty) {
    EXPECT_STREQ(lookupErrorMsg(static_cast<ViStatus>(0xBFFF0023)), "VI_ERROR_NOPER_PENDING: No operation is pending");
    EXPECT_STREQ(lookupErrorMsg(VI_ERROR_TMO), "VI_ERROR_TMO: A timeout occurred");
    EXPECT_STREQ(lookupErrorMsg(VI_SUCCESS), "VI_SUCCESS: No error");
    EXPECT_STREQ(lookupErrorMsg(VI_ERROR_NLISTENERS), "VI_ERROR_NLISTENERS: *** No Listeners");
    EXPECT_STREQ(lookupErrorMsg(static_cast<ViStatus>(0xBFFF0FFF)), "");
    // The non-empty start value proves that viStatusDesc writes an empty string for an unknown
    // status instead of leaving the buffer alone.
    char desc[256] = "x";
    EXPECT_EQ(viStatusDesc(0, static_cast<ViStatus>(0xBFFF0FFF), desc), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(desc, "");
    EXPECT_EQ(viStatusDesc(0, VI_ERROR_ALLOC, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "VI_ERROR_ALLOC: Insufficient system resources/memory");
}

TEST(StatusTexts, EveryTextStartsWithItsName) {
    const struct {
        ViStatus s;
        const char *name;
    } rows[] = {{VI_SUCCESS_EVENT_EN, "VI_SUCCESS_EVENT_EN: "}, {VI_WARN_NULL_OBJECT, "VI_WARN_NULL_OBJECT: "},
                {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT: "},  {VI_ERROR_MEM_NSHARED, "VI_ERROR_MEM_NSHARED: "},
                {VI_ERROR_NIMPL_OPER, "VI_ERROR_NIMPL_OPER: "},  {VI_WARN_NSUP_BUF, "VI_WARN_NSUP_BUF: "}};
    // rfind with position 0 can match only at the start, so 0 means the text begins with the name
    // and anything else gives npos.
    for (const auto &r : rows) EXPECT_EQ(std::string(lookupErrorMsg(r.s)).rfind(r.name, 0), 0u) << r.name;
}

TEST(ErrLog, DebuggerLineForm) {
    std::string file;
    ASSERT_TRUE(captureDebugOutput(&file));
    useLogging("ODS");
    EXPECT_EQ(errLog(VI_ERROR_TMO, "x"), VI_ERROR_TMO);
    // The read-only attribute error and the warning come back unchanged but leave no line: the
    // pattern below covers the whole file and has room for the timeout only.
    EXPECT_EQ(errLog(VI_ERROR_ATTR_READONLY, "ro"), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(errLog(VI_WARN_NULL_OBJECT, "warn"), VI_WARN_NULL_OBJECT);
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    std::string line = "VISA: " + kIds + kStamp + ": Error=bfff0015,\"VI_ERROR_TMO: A timeout occurred\": x\n";
    EXPECT_TRUE(matches(s.str(), line)) << s.str();
}

TEST(ErrLog, OffWritesNothingAndReturnsStatus) {
    useLogging("none");
    EXPECT_EQ(errLog(VI_ERROR_TMO, "x"), VI_ERROR_TMO);
    warnLog("w");
    EXPECT_TRUE(records().empty());
}

TEST(ErrLog, TovlOnNtOneLine) {
    useLogging("TOVL");
    EXPECT_EQ(errLog(VI_ERROR_TMO, "x"), VI_ERROR_TMO);
    errLog(VI_ERROR_ATTR_READONLY, "ro");
    errLog(VI_SUCCESS_MAX_CNT, "ok");
    auto r = records();
    // Three calls give two records, the library load and the timeout line; the read-only error and
    // the success status add none.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "load:tovl32");
    EXPECT_TRUE(matches(r[1], "VISA: " + kStamp + ": Error=bfff0015,\"VI_ERROR_TMO: A timeout occurred\": x"))
        << r[1];
}

TEST(ErrLog, TovlOnWin95HeaderAndContinuations) {
    ::setenv("KDIO_OS_VERSION", "95", 1);
    useLogging("TOVL");
    std::string prefix = "Error=bfff0015,\"VI_ERROR_TMO: A timeout occurred\": ";
    // The prefix has 51 characters, so 149 of 'm' bring the text to exactly 200, which splits into
    // 76 + 76 + 48.
    std::string message(200 - prefix.size(), 'm');
    errLog(VI_ERROR_TMO, "%s", message.c_str());
    auto r = records();
    ASSERT_EQ(r.size(), 5u);
    // The header carries the IDs and the time alone; the text follows in records indented by three
    // blanks.
    EXPECT_TRUE(matches(r[1], "VISA: " + kIds + kStamp + ":")) << r[1];
    std::string text = prefix + message;
    EXPECT_EQ(r[2], "   " + text.substr(0, 76));
    EXPECT_EQ(r[3], "   " + text.substr(76, 76));
    EXPECT_EQ(r[4], "   " + text.substr(152));
    EXPECT_EQ(r[4].size(), 3u + 48u);
    ::unsetenv("KDIO_OS_VERSION");
}

// A TOVL library without the log entry comes first in the search.
TEST(ErrLog, NoTovlFallsBackToDebuggerForGood) {
    std::string file;
    ASSERT_TRUE(captureDebugOutput(&file));
    useLogging("TOVL");
    ::setenv("KDIO_LIBPATH", VISA_NOTOVL_DIR, 1);
    EXPECT_EQ(errLog(VI_ERROR_TMO, "first"), VI_ERROR_TMO);
    EXPECT_EQ(errLog(VI_ERROR_TMO, "second"), VI_ERROR_TMO);
    EXPECT_TRUE(messages().empty());
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    // Searches for parts, because the file holds the report of the missing entry as well as both
    // messages.
    EXPECT_NE(s.str().find("Can't find 'tovl_put_log'"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find(": first\n"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find(": second\n"), std::string::npos) << s.str();
}

// Pointer checks log before the VISA lock is taken, while the last manager
// close unloads TOVL's library and forgets its log entry on another thread:
// a line must never go to an entry that is being unloaded.
TEST(ErrLog, LinesOutsideTheLockWhileManagersComeAndGo) {
    useLogging("TOVL");
    ::unsetenv("FAKE_LIB_LOG");  // keep the stand-in's file quiet
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);  // makes the VISA lock
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    std::atomic<bool> stop{false};
    // The null buffer makes every viRead fail its pointer check, giving a steady stream of log
    // lines.
    std::thread logger([&] {
        while (!stop) viRead(1, nullptr, 4, nullptr);
    });
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        // Logging while the manager is open gets TOVL bound again, so the close that follows has a
        // library to unload.
        errLog(VI_ERROR_TMO, "bind");
        ASSERT_EQ(viClose(rm), VI_SUCCESS);
    }
    // Must precede the join, as the logger loops until it sees the flag.
    stop = true;
    logger.join();
}

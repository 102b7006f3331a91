// The debugger output and the event log, captured.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>

#include "test_root.h"
#include "winhost/winhost.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string event_log() {
    char path[4096];
    // A result below the buffer size means the whole path fitted.
    EXPECT_LT(kdh_event_log_path(path, sizeof path), sizeof path);
    return slurp(path);
}

}  // namespace

// The environment variable counts only while the process's own setting is null. Any other setting
// overrides it, even an empty one, which silences the output.
TEST(DebugOutput, SilentUnlessASettingNamesASink) {
    std::string file = kdio::test::root() + "/debug.txt";
    ::unsetenv("KDIO_DEBUG_OUTPUT");
    kdh_set_debug_output(nullptr);
    OutputDebugStringA("lost\n");

    ::setenv("KDIO_DEBUG_OUTPUT", file.c_str(), 1);
    OutputDebugStringA("one ");
    OutputDebugStringA("two\n");
    kdh_set_debug_output("");  // the process's own choice wins
    OutputDebugStringA("silenced\n");
    kdh_set_debug_output("C:\\debug2.txt");
    OutputDebugStringA("windows path\n");
    // Null gives up the process's own choice, so later calls follow the environment again.
    kdh_set_debug_output(nullptr);
    ::unsetenv("KDIO_DEBUG_OUTPUT");
    // The two calls are joined with nothing added between them, and neither "lost" nor "silenced"
    // has reached the file.
    EXPECT_EQ(slurp(file), "one two\n");
    EXPECT_EQ(slurp(kdio::test::root() + "/c/debug2.txt"), "windows path\n");

    kdh_set_debug_output("stderr");
    testing::internal::CaptureStderr();
    OutputDebugStringA("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    kdh_set_debug_output(nullptr);
}

TEST(EventLog, ReportsAreLinesOfFields) {
    HANDLE src = RegisterEventSourceA(nullptr, "kdtest");
    ASSERT_NE(src, nullptr);
    // Tab separates the fields and newline ends a report, so both must come out as blanks inside a
    // string.
    LPCSTR strings[] = {"first\tpart", "second\nline"};
    BYTE data[] = {0xDE, 0xAD, 0x01};
    EXPECT_TRUE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 2, 0xC0040005u, nullptr, 2, 3, strings, data));
    EXPECT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 0, 0, nullptr, nullptr));
    std::string log = event_log();
    std::istringstream lines(log);
    std::string l1, l2;
    std::getline(lines, l1);
    std::getline(lines, l2);
    // substr throws when its start lies past the end, so a short or empty line has to stop the
    // test here.
    ASSERT_GT(l1.size(), 20u);
    // The first 19 characters are left out of the comparison. After them come source, type,
    // category, event id in hex, the strings joined by " | ", and the data bytes in hex.
    EXPECT_EQ(l1.substr(19), "\tkdtest\terror\t2\t0xC0040005\tfirst part | second line\tDEAD01");
    // Without strings and data the last two fields are empty, but their tabs stay.
    EXPECT_EQ(l2.substr(19), "\tkdtest\tinformation\t0\t0x00000007\t\t");

    EXPECT_FALSE(ReportEventA(src, 0x40, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    // One string is announced but the array is null, which is refused as a bad parameter.
    EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(DeregisterEventSource(src));
    // The source was closed just above, so its handle no longer counts.
    EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegisterEventSourceA("otherhost", "kdtest"), nullptr);
}

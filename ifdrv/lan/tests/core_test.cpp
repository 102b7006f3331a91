// The core's parts that need no server: error lines and settings.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "global.h"
#include "lan_lines.h"
#include "settings.h"

namespace {

std::vector<std::string> lines;
void capture(const char *text) { lines.push_back(text); }

TEST(LanCore, ErrorLinesCarryTheCodeAndAreCutAt499Characters) {
    const vorba_tovlinfo info = {nullptr, nullptr, capture};
    lan::set_tovlinfo(&info);
    lan::lan_line(21, "primary address invalid for LAN");
    lan::lan_line(0, "special\n");
    lan::lan_line(17, std::string(1000, 'x').c_str());
    lan::set_error_lines(false);
    lan::lan_line(5, "not written");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ilan<> Error 21, primary address invalid for LAN\n");
    EXPECT_EQ(lines[1], "ilan<> Error, special\n");
    EXPECT_EQ(lines[2].size(), 499u);
    EXPECT_EQ(lines[2].back(), '\n');
}

TEST(LanCore, CorePortSettingIsATcpPortOrMissing) {
    struct Case {
        const char *text;
        bool ok;
        uint16_t port;  // host byte order
    } cases[] = {{"", true, 0}, {"1024", true, 1024}, {"0x400", true, 1024}, {"0", false, 0},
                 {"65536", false, 0}, {"port", false, 0}, {"-5", false, 0}};
    for (const auto &c : cases) {
        vorba_info info{};
        char empty[] = "";
        for (auto &h : info.hwarg) h = empty;
        info.hwarg[4] = const_cast<char *>(c.text);
        uint16_t port = 1;
        EXPECT_EQ(lan::core_port_of(&info, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ntohs(port), c.port) << c.text;
        }
    }
}

TEST(LanCore, MutexAndEventAreMadeAtLoad) { EXPECT_TRUE(lan::global_ready()); }

}  // namespace

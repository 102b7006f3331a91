// The core's parts that need no server: error lines and settings.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "callback_input.h"
#include "global.h"
#include "lan_lines.h"
#include "settings.h"

namespace {

// capture is handed over as a plain function, with no object of its own to write to, so its lines
// collect here at namespace scope.
std::vector<std::string> lines;
void capture(const char *text) { lines.push_back(text); }

TEST(LanCore, ErrorLinesCarryTheCodeAndAreCutAt499Characters) {
    const vorba_tovlinfo info = {nullptr, nullptr, capture};
    lan::set_tovlinfo(&info);
    lan::lan_line(21, "primary address invalid for LAN");
    // Code 0 leaves the number out of the prefix, and a newline already in the text is not
    // doubled.
    lan::lan_line(0, "special\n");
    // The 499 characters count the prefix and the newline, so the text is what gets cut and the
    // line still ends properly.
    lan::lan_line(17, std::string(1000, 'x').c_str());
    // Of the four calls, only the one after this switch must leave no line, hence the count of 3.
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
        // info{} leaves the slots null, so each gets a readable empty string before slot 4 takes
        // the setting under test.
        char empty[] = "";
        for (auto &h : info.hwarg) h = empty;
        info.hwarg[4] = const_cast<char *>(c.text);
        // The start value is one that no case accepts: for the empty setting the function must
        // store 0 itself, not just return true.
        uint16_t port = 1;
        EXPECT_EQ(lan::core_port_of(&info, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ntohs(port), c.port) << c.text;
        }
    }
}

TEST(LanCore, MutexAndEventAreMadeAtLoad) { EXPECT_TRUE(lan::global_ready()); }

}  // namespace

namespace {

// Record-marked bytes: fragments of the given lengths, the last flag on
// the fragments named in last.
std::vector<uint8_t> fragments(std::initializer_list<std::pair<uint32_t, bool>> parts, size_t cut = SIZE_MAX) {
    std::vector<uint8_t> out;
    for (auto [length, last] : parts) {
        // The top bit marks the last fragment and the rest holds the length, high byte first: {40,
        // true} becomes 80 00 00 28.
        const uint32_t mark = length | (last ? 0x80000000u : 0);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(mark >> shift));
        out.insert(out.end(), length, 0);
    }
    // Stands for bytes that have not arrived yet: {40, true} makes 4 + 40 = 44 bytes, and a cut at
    // 30 leaves the mark and 26 data bytes.
    if (cut < out.size()) out.resize(cut);
    return out;
}

TEST(LanCore, TheCallbackThreadServesOnlyWholeRecordsAndNothingAfterThem) {
    using lan::Input;
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        Input input;
    } cases[] = {
        {"nothing", {}, Input::kNone},
        {"one record", fragments({{40, true}}), Input::kWhole},
        {"two records", fragments({{40, true}, {8, true}}), Input::kWhole},
        {"a record in two fragments", fragments({{20, false}, {20, true}}), Input::kWhole},
        {"a record mark alone", fragments({{40, true}}, 4), Input::kPartial},
        {"part of a mark", fragments({{40, true}}, 2), Input::kPartial},
        {"a record cut short", fragments({{40, true}}, 30), Input::kPartial},
        {"a first fragment only", fragments({{20, false}}), Input::kPartial},
        {"a record and the start of the next", fragments({{40, true}, {40, true}}, 50), Input::kPartial},
        {"a record above the limit", fragments({{lan::kRecordBytes, true}}, 64), Input::kRefused},
        {"fragments above the limit", fragments({{4000, false}, {4000, false}, {200, true}}, 8100), Input::kRefused},
        {"more waiting than the limit", std::vector<uint8_t>(lan::kRecordBytes + 1), Input::kRefused},
    };
    // Refusal comes before completeness: a mark announcing kRecordBytes is refused with only 64
    // bytes there, and 4000 + 4000 + 200 is refused while its last fragment is still short.
    for (const auto &c : cases)
        EXPECT_EQ(lan::classify_records(c.bytes.data(), c.bytes.size(), lan::kRecordBytes), c.input) << c.what;
}

}  // namespace

/*
 * Checks the kernel log stream from outside: each test writes through pil_log or a function that
 * ends in it, then compares the event log, the kernel log file or both with the expected lines.
 * Lines written at a raised interrupt level reach the logs only after a queued DPC has run, so the
 * test that raises the level runs the DPCs before it reads.
 */
#include <string>
#include <thread>

#include "ierrno.h"
#include "os_driver.h"
#include "os_internal.h"

using owtest::Driver;
using owtest::events;
using owtest::kernel_lines;

TEST_F(Driver, LevelsAndTheEventLogCut) {
    // The event log's string stops after 29 of these 40 characters, that is after the ten digits
    // and the letters a to s.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    pil_log << char(3) << "dropped at level three" << '\n';
    pil_log << char(1) << "written at level one" << '\n';
    pil_log << char(0) << forty.c_str() << '\n';
    pil_log << "default level two" << '\n';
    pil_log << char(1) << '\n';  // an empty line writes nothing
    pil_os_log(5, "dropped too");
    std::vector<std::string> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], "written at level one");
    EXPECT_EQ(ev[1], forty.substr(0, 29));
    EXPECT_EQ(ev[2], "default level two");
    // The kernel log file keeps whole lines.
    std::vector<std::string> k = kernel_lines();
    ASSERT_EQ(k.size(), 3u);
    EXPECT_EQ(k[1], forty);
}

TEST_F(Driver, StreamFormatsNumbersAndFiltersTexts) {
    // Signed numbers come out in decimal and unsigned ones in hex, and a level character in
    // mid-line adds no text. Each row ends exactly one line, so row i must match line i.
    struct {
        void (*write)();
        const char *line;
    } rows[] = {
        {[] { pil_log << "v=" << -42L << ',' << 0 << ',' << 17 << '\n'; }, "v=-42,0,17"},
        {[] { pil_log << 0u << ' ' << 255ul << ' ' << 0xDEADBEEFu << '\n'; }, "0x0 0xff 0xdeadbeef"},
        {[] { pil_log << static_cast<const char *>(nullptr) << '\n'; }, "<null>"},
        {[] { pil_log << "a\xC8" "b\x01" "c\x7f" << '\n'; }, "abc\x7f"},
        {[] { pil_log << "first" << char(1) << " second" << '\n'; }, "first second"},
        {[] { pil_log << -2147483647L - 1 << '\n'; }, "-2147483648"},
    };
    for (auto &r : rows) r.write();
    // 300 + 4 + 1 characters go into one line and the first 256 come out, so the last two pieces
    // vanish entirely.
    pil_log << std::string(300, 'x').c_str() << "more" << 'y' << '\n';
    std::vector<std::string> k = kernel_lines();
    ASSERT_EQ(k.size(), std::size(rows) + 1);
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(k[i], rows[i].line) << i;
    EXPECT_EQ(k.back(), std::string(256, 'x'));
}

TEST_F(Driver, EachThreadBuildsItsOwnLine) {
    pil_log << char(1) << "started here";
    // The join puts this thread's newline before the one below, which fixes the order of the two
    // lines.
    std::thread([] { pil_log << char(1) << "another thread's line" << '\n'; }).join();
    pil_log << ", ended here" << '\n';
    EXPECT_EQ(kernel_lines(), (std::vector<std::string>{"another thread's line", "started here, ended here"}));
}

TEST_F(Driver, RingAboveDispatchLevelOverflows) {
    KIRQL old;
    KeRaiseIrql(PROFILE_LEVEL, &old);
    for (int i = 1; i <= 20; ++i) pil_log << char(1) << "interrupt line " << i << '\n';
    KeLowerIrql(old);
    owtest::run_dpcs();
    std::vector<std::string> expected;
    for (int i = 1; i <= 18; ++i) expected.push_back("interrupt line " + std::to_string(i));
    expected.push_back("log buffer overflow occurred");
    EXPECT_EQ(kernel_lines(), expected);
    // The event log has the same lines, cut to 29 characters.
    EXPECT_EQ(events(), expected);

    // A drained ring takes lines again.
    KeRaiseIrql(PROFILE_LEVEL, &old);
    pil_log << char(2) << "after the overflow" << '\n';
    KeLowerIrql(old);
    owtest::run_dpcs();
    EXPECT_EQ(kernel_lines().back(), "after the overflow");
}

TEST_F(Driver, GenerrAndOhnoWriteThroughTheStream) {
    EXPECT_EQ(pil_generr(7, 8, 1, "EISA Bus"), 8);  // level 3: dropped
    unsigned old = pil_os::set_level_mask(0xF);
    EXPECT_EQ(pil_generr(7, 8, 1, "EISA Bus"), 8);
    // An unknown number such as 300 is turned into 130, both in the return value and in the line;
    // without a name the line shows the module number 7.
    EXPECT_EQ(pil_generr(7, 300, -2, nullptr), 130);
    pil_os::set_level_mask(old);
    ohno(0, 0, "no card");
    EXPECT_EQ(kernel_lines(), (std::vector<std::string>{"Error(EISA Bus,cid=1,ierrno=8) Operation not supported",
                                                        "Error(mod# 7,cid=-2,ierrno=130) Unknown error value",
                                                        "OHNO:  no card"}));
}

TEST_F(Driver, NoErrorLogEntryStillReachesTheFile) {
    kh_fail_pool(1);
    pil_log << char(1) << "no entry for this one" << '\n';
    kh_fail_pool(0);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(kernel_lines(), std::vector<std::string>{"no entry for this one"});
}

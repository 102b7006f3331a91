// Reads and writes of the interface: chunks through the bounce buffer,
// END with the last chunk, the stop reasons, the role checks and the
// failure road.
#include <cstring>

#include "recording_chip.h"

namespace kdibtest {
namespace {

using calls = std::vector<std::string>;

// Opens one session on the recording chip for each test and closes it before the fixture goes
// down. Tests compare their transfers with chip->take(), which hands over the recorded chip calls
// and empties the record.
class Transfers : public Fixture {
  protected:
    void SetUp() override {
        Fixture::SetUp();
        open(s, *chip);
    }
    void TearDown() override {
        close(s);
        Fixture::TearDown();
    }
    // count goes in as the bytes asked for and comes back as the bytes moved. It must not exceed
    // bytes.size(), since bfwrite gets only a pointer and this number.
    int write(const std::string &bytes, uint32_t &count) {
        std::string b = bytes;
        return request([&] { return chip->bfwrite(s, b.data(), count); });
    }
    int read(std::string &into, uint32_t &count, int &reason) {
        // bfread writes through the data pointer, so the string needs its full length first;
        // afterwards it is cut to the bytes that came.
        into.assign(count, '\0');
        int r = request([&] { return chip->bfread(s, into.data(), count, reason); });
        into.resize(count);
        return r;
    }
    xbtest::test_session s;
};

TEST_F(Transfers, NothingAskedTouchesNoHardware) {
    uint32_t count = 0;
    int reason = 0;
    std::string got;
    EXPECT_EQ(read(got, count, reason), 0);
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
    EXPECT_EQ(write("", count), 0);
    EXPECT_TRUE(chip->take().empty());
}

TEST_F(Transfers, OneByteCarriesEndWhenTheSessionAsksForIt) {
    s.mode &= ~KDIB_MODE_KBUF;
    uint32_t count = 1;
    EXPECT_EQ(write("A", count), 0);
    EXPECT_EQ(count, 1u);
    s.mode &= ~KDIB_MODE_END;
    EXPECT_EQ(write("B", count), 0);
    EXPECT_EQ(chip->take(), (calls{"cwrite 1 end", "cwrite 1"}));
    EXPECT_EQ(chip->written, "AB");
}

TEST_F(Transfers, LongWritesSendEndOnlyWithTheirLastChunk) {
    s.mode &= ~KDIB_MODE_KBUF;
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    uint32_t count = 5000;
    EXPECT_EQ(write(data, count), 0);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(chip->take(), (calls{"cwrite 4096", "cwrite 904 end"}));
    EXPECT_EQ(chip->written, data);
    // The first chunk went out without end although the session asks for it, so END must be set
    // again afterwards for later writes.
    EXPECT_TRUE(s.mode & KDIB_MODE_END);
}

TEST_F(Transfers, KernelBuffersGoToTheChipWhole) {
    // KBUF stays as the opening set it, so the 4096-byte chunks do not apply.
    uint32_t count = 10000;
    EXPECT_EQ(write(std::string(10000, 'k'), count), 0);
    int reason = 0;
    std::string got;
    count = 10000;
    EXPECT_EQ(read(got, count, reason), 0);
    EXPECT_EQ(chip->take(), (calls{"cwrite 10000 end", "cread 10000"}));
    EXPECT_EQ(reason, KDIB_REASON_COUNT);
}

TEST_F(Transfers, LongReadsAskInChunksAndStopAtEnd) {
    s.mode &= ~KDIB_MODE_KBUF;
    uint32_t count = 10000;
    int reason = 0;
    std::string got;
    EXPECT_EQ(read(got, count, reason), 0);
    EXPECT_EQ(chip->take(), (calls{"cread 4096", "cread 4096", "cread 1808"}));
    EXPECT_EQ(count, 10000u);
    EXPECT_EQ(reason, KDIB_REASON_COUNT);

    // The first answer fills its chunk, so the read goes on and asks for 4096 of the remaining
    // 5904; three bytes with END then stop it at 4099.
    chip->reads = {{std::string(4096, 'a'), KDIB_REASON_COUNT}, {"end", KDIB_REASON_END}};
    count = 10000;
    EXPECT_EQ(read(got, count, reason), 0);
    EXPECT_EQ(chip->take(), (calls{"cread 4096", "cread 4096"}));
    EXPECT_EQ(count, 4099u);
    EXPECT_EQ(got, std::string(4096, 'a') + "end");
    EXPECT_EQ(reason, KDIB_REASON_END);
}

TEST_F(Transfers, ReadsStopAtTheTerminationCharacterOrWhenTheyMayNotWait) {
    s.mode &= ~KDIB_MODE_KBUF;
    for (int stop : {KDIB_REASON_TERMCHAR, KDIB_REASON_NOWAIT}) {
        chip->reads = {{"ab\n", stop}};
        uint32_t count = 100;
        int reason = 0;
        std::string got;
        EXPECT_EQ(read(got, count, reason), 0);
        EXPECT_EQ(got, "ab\n");
        EXPECT_EQ(reason, stop);
        EXPECT_EQ(chip->take(), calls{"cread 100"});
    }
    // The only byte asked for arrives with END, so both reasons hold and are reported together.
    chip->reads = {{"z", KDIB_REASON_END}};
    uint32_t count = 1;
    int reason = 0;
    std::string got;
    EXPECT_EQ(read(got, count, reason), 0);
    EXPECT_EQ(got, "z");
    EXPECT_EQ(reason, KDIB_REASON_END | KDIB_REASON_COUNT);
}

struct role_case {
    const char *what;
    bool write, cic, addressed, commander;
    int answer;
};

class Roles : public Transfers, public ::testing::WithParamInterface<role_case> {};

TEST_P(Roles, RefuseTransfersBeforeTheChip) {
    const role_case &c = GetParam();
    chip->active_controller = c.cic;
    chip->talker = chip->listener = c.addressed;
    if (c.commander) s.mode |= KDIB_MODE_COMMANDER;
    uint32_t count = 4;
    // Starts nonzero so that the 0 expected below shows the refused read cleared it.
    int reason = 9;
    std::string got;
    int r = c.write ? write("data", count) : read(got, count, reason);
    EXPECT_EQ(r, c.answer) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
    EXPECT_TRUE(chip->take().empty()) << c.what;
    if (!c.write) {
        EXPECT_EQ(reason, 0);
    }
}

// Each row leaves one reason to refuse. With cic false but addressed the answer is 10, with cic
// true but not addressed 17, and commander mode with both true gives 25.
const role_case role_cases[] = {
    {"write, not active controller", true, false, true, false, 10},
    {"write, not talker", true, true, false, false, 17},
    {"commander write while active controller", true, true, true, true, 25},
    {"read, not active controller", false, false, true, false, 10},
    {"read, not listener", false, true, false, false, 17},
    {"commander read while active controller", false, true, true, true, 25},
};

INSTANTIATE_TEST_SUITE_P(Table, Roles, ::testing::ValuesIn(role_cases));

TEST_F(Transfers, FailuresKeepTheBytesMovedAndGiveEverythingBack) {
    s.mode &= ~KDIB_MODE_KBUF;
    s.timeout = 5000;
    // A chip error on the second chunk of a write.
    chip->write_errors = {0, 15};
    // The second chunk fails with 15 but still counts its 4096 accepted bytes, giving 8192; the
    // last 808 of the 9000 are not tried.
    chip->write_accept = 4096;
    uint32_t count = 9000;
    EXPECT_EQ(write(std::string(9000, 'w'), count), 15);
    EXPECT_EQ(count, 8192u);
    // A chip error in the second chunk of a read: what came with it is
    // copied out before the error ends the read.
    chip->reads = {{std::string(4096, 'a'), 0}, {"bc", 0, 17}};
    count = 9000;
    int reason = 9;
    std::string got;
    EXPECT_EQ(read(got, count, reason), 17);
    EXPECT_EQ(count, 4098u);
    // Offset 4094 takes the last two bytes of the first chunk and the two that came with the
    // error, so a gap between them would show.
    EXPECT_EQ(got.substr(4094), "aabc");
    EXPECT_EQ(reason, 0);
    // A chip that raises its error: the chunk's bytes are not counted.
    chip->reads = {{std::string(4096, 'a'), 0}, {"bc", 0, 23, true}};
    count = 9000;
    EXPECT_EQ(read(got, count, reason), 23);
    EXPECT_EQ(count, 4096u);
    // Three transfers have failed by now; a grab, timer or END flag left behind on one of those
    // paths would show here.
    request([&] {
        EXPECT_EQ(chip->grab_count, 0u);
        EXPECT_EQ(s.timer, -1);
        EXPECT_TRUE(s.mode & KDIB_MODE_END);
        return 0;
    });
}

TEST_F(Transfers, WaitForAnotherThreadsGrab) {
    // With may_block 0 the write answers 11 while another owner holds the grab, before any chip
    // call.
    s.may_block = 0;
    request([&] {
        xbtest::test_session other;
        other.owner = 0x5151;
        EXPECT_EQ(chip->grab_driver(other), 0);
        return 0;
    });
    uint32_t count = 3;
    EXPECT_EQ(write("abc", count), 11);
    EXPECT_TRUE(chip->take().empty());
    request([&] {
        chip->release_driver();
        return 0;
    });
    // The same write now succeeds, so the held grab alone caused the refusal.
    count = 3;
    EXPECT_EQ(write("abc", count), 0);
}

}  // namespace
}  // namespace kdibtest

// The interface's commands: role checks, argument checks and what each
// asks of the chip.
#include <cstring>

#include "kernel_log.h"
#include "recording_chip.h"

namespace kdibtest {
namespace {

using calls = std::vector<std::string>;

// One command to the interface: its code and data, the roles the card and the session have, and
// the answer and chip calls expected. An empty asked means that the command must be refused, or
// found needless, before the chip hears of it.
struct command_case {
    const char *what;
    int32_t code;
    std::vector<uint8_t> data;
    bool sc, cic, commander;
    int answer;
    calls asked;
};

// Copies the value as it lies in memory, since the command reads its data back as a native 32-bit
// integer.
std::vector<uint8_t> word(int32_t v) {
    std::vector<uint8_t> d(4);
    std::memcpy(d.data(), &v, 4);
    return d;
}

std::vector<uint8_t> half(int16_t v) {
    std::vector<uint8_t> d(2);
    std::memcpy(d.data(), &v, 2);
    return d;
}

class Commands : public Fixture, public ::testing::WithParamInterface<command_case> {};

// Sets the roles on the chip and the commander bit on the session, then sends the command with the
// length of its data. The call list is not emptied beforehand, so a case with an empty list also
// requires that opening the session asked nothing of the chip.
TEST_P(Commands, AskTheChipAsTheirRolesAllow) {
    const command_case &c = GetParam();
    xbtest::test_session s;
    open(s, *chip);
    chip->system_controller = c.sc;
    chip->active_controller = c.cic;
    if (c.commander) s.mode |= KDIB_MODE_COMMANDER;
    // A copy, because the case is const and a command may write its answer into the data. Empty
    // data is passed as a null pointer with length 0.
    std::vector<uint8_t> data = c.data;
    int r = request([&] {
        return chip->bdocmd(s, c.code, int(data.size()), data.empty() ? nullptr : data.data());
    });
    EXPECT_EQ(r, c.answer) << c.what;
    EXPECT_EQ(chip->take(), c.asked) << c.what;
    close(s);
}

// The refusals fall into groups: 10 for a missing controller role, 5 for a bad argument or short
// data, 8 for a command without support or without the commander bit. For passctl the talk byte is
// 0x40 plus the address, so 7 gives 0x47, followed by 0x09 to hand over control; the card's own
// address 21 answers 128, and 31 is refused because 0x5F would mean untalk. A ppollresp of 5
// reaches the chip as 1, so any nonzero value counts as yes. Setting the address the card already
// has succeeds without a chip call.
const command_case command_cases[] = {
    {"clear pulses IFC with REN", 0, {}, true, true, false, 0, {"reset 1 1"}},
    {"pulseifc pulses IFC alone", 0x2000F, {}, true, true, false, 0, {"reset 1 0"}},
    {"xtrig 1 sends GET", 2, word(1), true, true, false, 0, {pcmd({0x08})}},
    {"xtrig -1 sends GET", 2, word(-1), true, true, false, 0, {pcmd({0x08})}},
    {"xtrig 2 is refused", 2, word(2), true, true, false, 5, {}},
    {"xtrig needs active controller", 2, word(1), true, false, false, 10, {}},
    {"trigger sends GET", 1, {}, true, true, false, 0, {pcmd({0x08})}},
    {"trigger needs active controller", 1, {}, true, false, false, 10, {}},
    {"sendcmd sends the bytes", 0x20000, {0x3F, 0x25, 0x04}, true, true, false, 0, {pcmd({0x3F, 0x25, 0x04})}},
    {"sendcmd needs active controller", 0x20000, {0x3F}, true, false, false, 10, {}},
    {"atnctl", 0x20002, half(1), true, true, false, 0, {"atnctl 1"}},
    {"atnctl needs active controller", 0x20002, half(1), true, false, false, 10, {}},
    {"renctl", 0x20003, half(0), true, true, false, 0, {"renctl 0"}},
    {"renctl needs system controller", 0x20003, half(1), false, true, false, 10, {}},
    {"passctl sends TAD and TCT", 0x20004, word(7), true, true, false, 0, {pcmd({0x47, 0x09})}},
    {"passctl to the own address", 0x20004, word(21), true, true, false, 128, {}},
    {"passctl to 31", 0x20004, word(31), true, true, false, 5, {}},
    {"passctl needs active controller", 0x20004, word(7), true, false, false, 10, {}},
    {"ppoll", 0x20005, word(0), true, true, false, 0, {"ppoll"}},
    {"ppoll needs active controller", 0x20005, word(0), true, false, false, 10, {}},
    {"llo asserts REN, then LLO", 0x20008, {}, true, true, false, 0, {"renctl 1", pcmd({0x11})}},
    {"llo needs both roles", 0x20008, {}, false, true, false, 10, {}},
    {"busaddr 3", 0x2000A, word(3), true, true, false, 0, {"busaddr 3"}},
    {"busaddr equal to the own", 0x2000A, word(21), true, true, false, 0, {}},
    {"busaddr 32", 0x2000A, word(32), true, true, false, 5, {}},
    {"busaddr -1", 0x2000A, word(-1), true, true, false, 5, {}},
    {"busstatus 0", 0x20001, half(0), true, true, false, 5, {}},
    {"busstatus 10", 0x20001, half(10), true, true, false, 5, {}},
    {"busstatus 2", 0x20001, half(2), true, true, false, 0, {"busstatus 2"}},
    {"local releases REN", 10, {}, true, true, false, 0, {"renctl 0"}},
    {"local needs system controller", 10, {}, false, true, false, 10, {}},
    {"remote asserts REN", 11, {}, true, true, false, 0, {"renctl 1"}},
    {"remote needs system controller", 11, {}, false, true, false, 10, {}},
    {"sett1delay", 0x2000D, half(1600), true, true, false, 0, {"sett1delay 1600"}},
    {"ppollconfig as commander", 0x20006, {0x0B}, true, false, true, 0, {"ppollconfig 11"}},
    {"ppollconfig needs the commander bit", 0x20006, {0x0B}, true, true, false, 8, {}},
    {"ppollresp as commander", 0x2000B, word(5), true, false, true, 0, {"ppollresp 1"}},
    {"ppollresp needs the commander bit", 0x2000B, word(1), true, true, false, 8, {}},
    {"setstb as commander", 14, {0x41}, true, false, true, 0, {"setstb 65"}},
    {"setstb needs the commander bit", 14, {0x41}, true, true, false, 8, {}},
    {"0x20007 has no entry", 0x20007, {}, true, true, false, 8, {}},
    {"0x20009 has no entry", 0x20009, {}, true, true, false, 8, {}},
    {"buffersize is not supported", 19, half(100), true, true, false, 8, {}},
    {"short data is refused", 0x2000A, {1}, true, true, false, 5, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, Commands, ::testing::ValuesIn(command_cases));

// This runs outside the parameter table although it shares the fixture, so it must not call
// GetParam. Each answer is checked against what the chip was scripted to give.
TEST_F(Commands, AnswersComeBackInTheData) {
    xbtest::test_session s;
    open(s, *chip);
    chip->srq_line = 1;
    // The data is both question and answer: 2 goes in to ask for the SRQ line, and the line's
    // state 1 comes back in its place.
    int16_t status = 2;
    // Hints start at 7 so that the 0 expected later proves that the command wrote its answer.
    uint16_t hints = 7, t1 = 0;
    uint32_t poll = 0;
    request([&] {
        EXPECT_EQ(chip->bdocmd(s, 0x20001, 2, &status), 0);
        EXPECT_EQ(chip->bdocmd(s, 16, 2, &hints), 0);
        EXPECT_EQ(chip->bdocmd(s, 0x2000C, 2, &t1), 0);
        EXPECT_EQ(chip->bdocmd(s, 0x20005, 4, &poll), 0);
        return 0;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(hints, 0);  // the interface's default hints
    EXPECT_EQ(t1, 800);
    EXPECT_EQ(poll, 0x42u);
    close(s);
}

// A refused command must leave a record as well as return its error. A passctl to 31 gives ierrno
// 5, and a trigger without the active controller role gives 10. The cid in the record is a number
// of its own, not the command code: 0x20004 is logged as 11 and 1 as 7.
TEST_F(Commands, RefusalsWriteTheirErrorRecords) {
    xbtest::test_session s;
    open(s, *chip);
    int32_t address = 31;
    request([&] { return chip->bdocmd(s, 0x20004, 4, &address); });
    chip->active_controller = false;
    request([&] { return chip->bdocmd(s, 1, 0, nullptr); });
    close(s);
    // The records reach the log from queued DPCs, so these have to run before the log is searched.
    ASSERT_TRUE(kerneltest::run_queued_dpcs());
    EXPECT_TRUE(xbtest::logged("Error(kdibtest,cid=11,ierrno=5)"));
    EXPECT_TRUE(xbtest::logged("Error(kdibtest,cid=7,ierrno=10)"));
}

}  // namespace
}  // namespace kdibtest

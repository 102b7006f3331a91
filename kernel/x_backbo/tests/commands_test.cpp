// Command dispatch: the generic table, a driver's own table and the flags
// of its entries.
#include <cstring>

#include "backbone_host.h"
#include "ierrno.h"

namespace {

using xbtest::request;

class BackboneCommands : public xbtest::Host {
  protected:
    // The length passed on need not match the size of word, which lets a test claim a buffer
    // shorter than the four bytes an answer takes.
    int docmd(selectable_driver &d, int32_t command, int32_t &word, int length = 4) {
        return request([&] { return d.bdocmd(s, command, length, &word); });
    }
    xbtest::test_session s;
};

// Each driver is built with interface type 4 and logical unit 7, so command 6 must answer 4 and
// command 9 must answer 7, while 13 answers 0 for any driver. Command 7 maps the kind to 1, 2 or
// 3; a bus has no such mapping, so it fails and word keeps the -1 it was preset to.
TEST_F(BackboneCommands, GenericWordCommands) {
    struct Case {
        int32_t kind, command;
        int answer;
        int32_t word;
    } cases[] = {
        {PIL_KIND_DEVICE, 7, 0, 2},      {PIL_KIND_INTERFACE, 7, 0, 1},   {PIL_KIND_COMMANDER, 7, 0, 3},
        {PIL_KIND_BUS, 7, I_ERR_INTERNAL, -1},
        {PIL_KIND_DEVICE, 6, 0, 4},      {PIL_KIND_INTERFACE, 13, 0, 0},  {PIL_KIND_COMMANDER, 9, 0, 7},
    };
    for (const Case &c : cases) {
        selectable_driver d(c.kind, "GEN", 5, 4, 7);
        int32_t word = -1;
        EXPECT_EQ(docmd(d, c.command, word), c.answer) << "kind " << c.kind << " command " << c.command;
        EXPECT_EQ(word, c.word) << "kind " << c.kind << " command " << c.command;
    }
    // The bus case is the one that leaves this record: docmd_sesstype reports an unmapped kind
    // through fail() with cid -13.
    EXPECT_TRUE(xbtest::logged("Error(GEN,cid=-13,ierrno=128)"));

    // Data too short for the answer: 5 and nothing written.
    selectable_driver d(PIL_KIND_DEVICE, "GEN", 5, 4, 7);
    int32_t word = -1;
    EXPECT_EQ(docmd(d, 9, word, 3), I_ERR_PARAM);
    EXPECT_EQ(request([&] { return d.bdocmd(s, 9, 4, nullptr); }), I_ERR_PARAM);
    EXPECT_EQ(word, -1);
}

// The value indexes a table of six methods, so 4 must store 0x110. Presetting sihint to -1 before
// each call makes the stored 0 of value 0 distinguishable from a handler that stored nothing.
TEST_F(BackboneCommands, SihintSetsTheTransferMethod) {
    selectable_driver d(PIL_KIND_INTERFACE, "GEN", 5, 1, 7);
    const int32_t methods[] = {0, 0x10, 0x20, 0x30, 0x110, 0x100};
    for (int16_t v = 5; v >= 0; --v) {
        d.sihint = -1;
        EXPECT_EQ(request([&] { return d.bdocmd(s, 12, 2, &v); }), 0) << v;
        EXPECT_EQ(d.sihint, methods[v]) << v;
    }
    // 6 is the first value past the table and -1 the last one before it; both are refused before
    // the table is read, so the earlier method stays.
    d.sihint = 0x110;
    for (int16_t bad : {int16_t(6), int16_t(-1), int16_t(0x7FFF)}) {
        EXPECT_EQ(request([&] { return d.bdocmd(s, 12, 2, &bad); }), I_ERR_PARAM) << bad;
        EXPECT_EQ(d.sihint, 0x110);
    }
    // A length of 1 cannot hold the 16-bit value, so the command is refused although the 4 behind
    // the pointer would be valid.
    int16_t four = 4;
    d.sihint = 0;
    EXPECT_EQ(request([&] { return d.bdocmd(s, 12, 1, &four); }), I_ERR_PARAM);
    EXPECT_EQ(d.sihint, 0);
    // The command ran with the driver grabbed and gave everything back.
    EXPECT_EQ(d.grab_count, 0u);
    EXPECT_EQ(s.timer, -1);
}

TEST_F(BackboneCommands, VisasessMarksTheSession) {
    selectable_driver d(PIL_KIND_DEVICE, "GEN", 5, 1, 7);
    EXPECT_EQ(request([&] { return d.bdocmd(s, 18, 0, nullptr); }), 0);
    EXPECT_EQ(s.visa_session, 1);
}

// The two cids tell the failures apart: -11 when the driver has no table of its own, -12 when it
// has one without the command. 102 lies just past the two commands test_dev knows.
TEST_F(BackboneCommands, UnknownCommandsAnswerNotSupported) {
    selectable_driver bare(PIL_KIND_DEVICE, "BARE", 5, 1, 7);
    int32_t word = 0;
    EXPECT_EQ(docmd(bare, 100, word), I_ERR_NOTSUPP);
    EXPECT_TRUE(xbtest::logged("Error(BARE,cid=-11,ierrno=8)"));
    xbtest::test_intf up(7);
    xbtest::test_dev d(&up);
    EXPECT_EQ(docmd(d, 102, word), I_ERR_NOTSUPP);
    EXPECT_TRUE(xbtest::logged("Error(TESTDEV,cid=-12,ierrno=8)"));
    EXPECT_EQ(d.probes, 0);
}

// The owner is set because grabs are counted per thread, and the timeout is non-zero because
// settimer arms nothing for 0. The values seen by probe show what was held during the command; the
// fields read afterwards show that it was given back.
TEST_F(BackboneCommands, OwnTableEntryRunsItsHandlerWithItsFlags) {
    xbtest::test_intf up(7);
    xbtest::test_dev d(&up);
    s.owner = pil_current_thread();
    s.timeout = 60000;
    // Every flag: timer armed, driver and interface grabbed by this thread.
    EXPECT_EQ(request([&] { return d.bdocmd(s, 100, 0, nullptr); }), 0);
    EXPECT_EQ(d.probes, 1);
    EXPECT_EQ(d.own_grabs, 1u);
    EXPECT_EQ(d.parent_grabs, 1u);
    EXPECT_NE(d.timer, -1);
    EXPECT_EQ(s.timer, -1);
    EXPECT_EQ(d.grab_count, 0u);
    EXPECT_EQ(up.grab_count, 0u);
    EXPECT_EQ(d.grab_owner, 0u);
    // No flags: nothing taken.
    EXPECT_EQ(request([&] { return d.bdocmd(s, 101, 0, nullptr); }), 0);
    EXPECT_EQ(d.probes, 2);
    EXPECT_EQ(d.own_grabs, 0u);
    EXPECT_EQ(d.parent_grabs, 0u);
    EXPECT_EQ(d.timer, -1);
    // The generic table comes first: a driver's own table cannot hide it.
    int32_t word = 0;
    // The device took its logical unit from the interface above it, hence 7.
    EXPECT_EQ(docmd(d, 9, word), 0);
    EXPECT_EQ(word, 7);
}

// The grab belongs to the owner stored in the session, so an invented thread number is enough to
// play the other thread. With may_block 0 the command fails at once instead of sleeping on a grab
// that nobody would release.
TEST_F(BackboneCommands, ParentGrabHeldByAnotherThreadFailsTheCommand) {
    xbtest::test_intf up(7);
    xbtest::test_dev d(&up);
    xbtest::test_session other;
    other.owner = pil_current_thread() + 1000;
    ASSERT_EQ(request([&] { return up.grab_driver(other); }), 0);
    s.owner = pil_current_thread();
    s.may_block = 0;
    EXPECT_EQ(request([&] { return d.bdocmd(s, 100, 0, nullptr); }), I_ERR_LOCKED);
    // The own grab taken before it is given back.
    EXPECT_EQ(d.grab_count, 0u);
    EXPECT_EQ(d.probes, 0);
    // The count stays 1 because the scope records a parent grab only after it succeeded; releasing
    // on failure would drop the other session's grab.
    EXPECT_EQ(up.grab_count, 1u);
    EXPECT_TRUE(xbtest::logged("Error(TESTIF,cid=-20,ierrno=11)"));
}

}  // namespace

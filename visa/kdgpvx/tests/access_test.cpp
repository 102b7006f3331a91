// Open, single accesses, their checks, bus errors and time-outs, triggers,
// windows, peek and poke, against the bench's command module.
#include <string>

#include "winhost/wintime.h"

#include "module_fixture.h"

namespace {

using gpvxtest::Module;

// The log query comes first, then *CLS, one turn of the drain loop and the closing *CLS. The loop
// ends after one query when the reply is 0 or does not come.
const std::string kDrain = "SYST:ERR?\n\n*CLS\nSYST:ERR?\n\n*CLS\n";  // with a failure text

TEST(Revision, GivesTheLibrarysTwoWords) {
    ViUInt32 a = 0, b = 0;
    ASSERT_EQ(KDGPVX_revision(&a, &b), VI_SUCCESS);
    EXPECT_EQ(a, 0x00100100u);
    EXPECT_EQ(b, 0x47020100u);
}

TEST_F(Module, OpenClearsAndProbesTheModule) {
    // The PEEK checks that the module answers; the two-byte upload asks whether it takes blocks.
    EXPECT_EQ(opened, "\n*CLS\nDIAG:PEEK? 0,16\nDIAG:UPL:MADD? 0,2\n");
    // A module that refuses blocks: writes go one POKE per item.
    kdsim::CommandModuleFaults f;
    f.refuse_blocks = true;
    reopen(f);
    // The refused block is drained without a failure text, so unlike kDrain no SYST:ERR? comes
    // before the first *CLS.
    EXPECT_EQ(opened, "\n*CLS\nDIAG:PEEK? 0,16\nDIAG:UPL:MADD? 0,2\n\n*CLS\nSYST:ERR?\n\n*CLS\n");
    const ViUInt16 words[3] = {1, 0x8001, 3};
    ASSERT_EQ(KDGPVX_moveOut(s, VI_A24_SPACE, 16, 3, VI_TRUE, 0x200000, const_cast<ViUInt16 *>(words)), VI_SUCCESS);
    // The addresses step by 2, and 0x8001 goes out as the signed 16-bit number -32767. One error
    // query closes the whole run, not one per item.
    EXPECT_EQ(sent(), "DIAG:POKE 2097152,16,1\nDIAG:POKE 2097154,16,-32767\nDIAG:POKE 2097156,16,3\nSYST:ERR?\n");
    ViUInt16 back[3] = {};
    ASSERT_EQ(KDGPVX_moveIn(s, VI_A24_SPACE, 16, 3, VI_TRUE, 0x200000, back), VI_SUCCESS);
    EXPECT_EQ(sent(), "DIAG:PEEK? 2097152,16\nDIAG:PEEK? 2097154,16\nDIAG:PEEK? 2097156,16\nSYST:ERR?\n");
    // The word with its top bit set must survive the signed number on the way out and back.
    EXPECT_EQ(back[1], 0x8001);
}

TEST_F(Module, OpenFailsWhenTheProbeIsNotAnswered) {
    ASSERT_EQ(KDGPVX_close(s), VI_SUCCESS);
    s = VI_NULL;
    kdsim::CommandModuleFaults f;
    f.no_reply = true;
    module->set_faults(f);
    ViSession other = VI_NULL;
    // *CLS is sent, but the PEEK gets no answer; the open must then close what it opened and give
    // back VI_NULL.
    EXPECT_EQ(KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &other), VI_ERROR_TMO);
    EXPECT_EQ(other, VI_NULL);
    // No device sits at primary address 8, so viOpen itself fails and the module is not asked.
    EXPECT_EQ(KDGPVX_open(const_cast<char *>("GPIB0"), 8, 0, &other), VI_ERROR_RSRC_NFOUND);
}

// The clock a hundred times faster: the minute a lock request waits is
// over in 0.6 s.
TEST(ModuleLock, EverySequenceWaitsForTheModuleLockAndNoLonger) {
    ASSERT_TRUE(gpvxtest::install("100"));
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    ViSession rm = VI_NULL, holder = VI_NULL, s = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, const_cast<ViRsrc>("GPIB0::9::0::INSTR"), VI_NULL, VI_NULL, &holder), VI_SUCCESS);
    // Another session holds the lock, so the viLock inside KDGPVX_open has to wait out its 60000
    // ms.
    ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    kdsim::CommandModule *module = gpvxtest::benchModule();
    ASSERT_NE(module, nullptr);
    module->clear_commands();  // the manager's GPIB-VXI resources asked it first
    const DWORD start = GetTickCount();
    EXPECT_EQ(KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &s), VI_ERROR_TMO);
    // The unsigned difference stays right even when the tick count wraps between the two calls.
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 60000u);
    // The bound leaves 30000 ms of the fast clock, 0.3 s of real time, beyond the time-out.
    EXPECT_LT(waited, 90000u);
    // Without the lock not even the first *CLS may go out.
    EXPECT_TRUE(module->commands().empty());
    // Closing the manager also closes holder, which was opened through it, and so ends its lock.
    viClose(rm);
    ::unsetenv("KDIO_KERNEL_HOST");
}

TEST_F(Module, OutAndInSendOnePokeOrPeekAndCheckTheBus) {
    ASSERT_EQ(KDGPVX_out(s, VI_A16_SPACE, 16, 0xC000, 0x1234), VI_SUCCESS);
    // The A16 base 0x1F0000 plus 0xC000 is 0x1FC000, or 2080768; 0x1234 is 4660.
    EXPECT_EQ(sent(), "DIAG:POKE 2080768,16,4660\nSYST:ERR?\n");
    ASSERT_EQ(KDGPVX_out(s, VI_A24_SPACE, 8, 0x200003, 0x1AB), VI_SUCCESS);  // cut to the width
    EXPECT_EQ(sent(), "DIAG:POKE 2097155,8,171\nSYST:ERR?\n");
    // Width 2 means the same item as width 16, here and in the read that follows.
    ASSERT_EQ(KDGPVX_out(s, VI_A24_SPACE, 2, 0x200010, 0xBEEF), VI_SUCCESS);
    ViUInt16 word = 0;
    ASSERT_EQ(KDGPVX_in(s, VI_A24_SPACE, 2, 0x200010, &word), VI_SUCCESS);
    EXPECT_EQ(word, 0xBEEF);
    ViUInt8 byte = 0;
    ASSERT_EQ(KDGPVX_in(s, VI_A24_SPACE, 1, 0x200003, &byte), VI_SUCCESS);
    EXPECT_EQ(byte, 0xAB);
    // sent() gives the commands since its last call; this call drops those of the accesses above,
    // so the next check sees one read.
    sent();
    ASSERT_EQ(KDGPVX_in(s, VI_A16_SPACE, 16, 0xC802, &word), VI_SUCCESS);  // la 32's device type
    // Logical address 32 has its registers at 0xC000 + 64 * 32 = 0xC800, and the type is at +2. A
    // read that is answered needs no SYST:ERR?.
    EXPECT_EQ(sent(), "DIAG:PEEK? 2082818,16\n");
    EXPECT_EQ(word, 0x7102);
}

TEST_F(Module, BadAccessesAreRefusedBeforeAnyTraffic) {
    struct Case {
        ViUInt16 space, width;
        ViUInt32 offset;
        ViStatus want;
    } cases[] = {
        {VI_A16_SPACE, 4, 0xC000, VI_ERROR_NSUP_WIDTH},     {VI_A24_SPACE, 32, 0x200000, VI_ERROR_NSUP_WIDTH},
        {VI_A24_SPACE, 16, 0x100000, VI_ERROR_NSUP_OPER},   {VI_A24_SPACE, 16, 0xE00002, VI_ERROR_NSUP_OPER},
        {VI_A32_SPACE, 16, 0, VI_ERROR_NSUP_OPER},          {5, 16, 0, VI_ERROR_INV_SPACE},
        {VI_A16_SPACE, 16, 0xC001, VI_ERROR_NSUP_ALIGN_OFFSET},
        {VI_A24_SPACE, 2, 0x200001, VI_ERROR_NSUP_ALIGN_OFFSET},
        // An A16 offset past 0xFFFF would reach A24 addresses.
        {VI_A16_SPACE, 16, 0x10000, VI_ERROR_INV_OFFSET},
    };
    // Single and block accesses must refuse the same case with the same status.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.space << "/" << c.width << "/" << std::hex << c.offset);
        ViUInt16 value = 0, buf[2] = {};
        EXPECT_EQ(KDGPVX_out(s, c.space, c.width, c.offset, 1), c.want);
        EXPECT_EQ(KDGPVX_in(s, c.space, c.width, c.offset, &value), c.want);
        EXPECT_EQ(KDGPVX_moveOut(s, c.space, c.width, 2, VI_TRUE, c.offset, buf), c.want);
        EXPECT_EQ(KDGPVX_moveIn(s, c.space, c.width, 2, VI_TRUE, c.offset, buf), c.want);
    }
    // Nothing was sent in any of the cases: the checks come before the first command.
    EXPECT_EQ(sent(), "");
}

TEST_F(Module, BusErrorsAndTimeOutsAreToldApart) {
    kdsim::CommandModuleFaults f;
    f.bus_errors = {0x200000};
    module->set_faults(f);
    // Sending the POKE succeeds; the bus error shows only in the reply to the SYST:ERR? after it.
    EXPECT_EQ(KDGPVX_out(s, VI_A24_SPACE, 16, 0x200000, 1), VI_ERROR_BERR);
    EXPECT_EQ(sent(), "DIAG:POKE 2097152,16,1\nSYST:ERR?\n");
    // The PEEK that meets a bus error is not answered; 2007 is queued.
    ViUInt16 word = 0;
    EXPECT_EQ(KDGPVX_in(s, VI_A24_SPACE, 16, 0x200000, &word), VI_ERROR_BERR);
    // One error query is enough: once 2007 is read, no drain follows.
    EXPECT_EQ(sent(), "DIAG:PEEK? 2097152,16\nSYST:ERR?\n");
    // No reply and nothing queued: a time-out, after draining.
    f = {};
    f.no_reply = true;
    module->set_faults(f);
    EXPECT_EQ(KDGPVX_in(s, VI_A24_SPACE, 16, 0x200000, &word), VI_ERROR_TMO);
    // The first SYST:ERR? is the one that looks for 2007; the drain with its own log query comes
    // after it.
    EXPECT_EQ(sent(), "DIAG:PEEK? 2097152,16\nSYST:ERR?\n" + kDrain);
}

TEST_F(Module, TriggersEnableTheirLineOnceThenFire) {
    ASSERT_EQ(KDGPVX_assertTrigger(s, 2, 0), VI_SUCCESS);
    EXPECT_EQ(sent(), "OUTP:TTLT2:SOUR INT\nOUTP:TTLT2:STAT ON\nOUTP:TTLT2:IMM\nSYST:ERR?\n");
    ASSERT_EQ(KDGPVX_assertTrigger(s, 2, 0), VI_SUCCESS);
    // The line was enabled by the first call and the record remembers it, so SOUR and STAT are not
    // sent again.
    EXPECT_EQ(sent(), "OUTP:TTLT2:IMM\nSYST:ERR?\n");
    EXPECT_EQ(module->backplane().trigger_count(2), 2u);
    struct Case {
        ViInt16 id;
        ViUInt16 protocol;
        ViStatus want;
        const char *sent;
    } cases[] = {
        {2, 5, VI_SUCCESS, "OUTP:TTLT2:IMM\nSYST:ERR?\n"},
        {2, 1, VI_SUCCESS, "OUTP:TTLT2:LEV:IMM ON\nSYST:ERR?\n"},
        {2, 2, VI_SUCCESS, "OUTP:TTLT2:LEV:IMM OFF\nSYST:ERR?\n"},
        {9, 0, VI_SUCCESS, "OUTP:ECLT1:SOUR INT\nOUTP:ECLT1:STAT ON\nOUTP:ECLT1:IMM\nSYST:ERR?\n"},
        {2, 3, VI_ERROR_INV_PROT, ""},
        {10, 0, VI_ERROR_NSUP_ATTR_STATE, ""},
        {-1, 0, VI_ERROR_NSUP_ATTR_STATE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << "/" << c.protocol);
        EXPECT_EQ(KDGPVX_assertTrigger(s, c.id, c.protocol), c.want);
        EXPECT_EQ(sent(), c.sent);
    }
    EXPECT_EQ(module->backplane().trigger_count(9), 1u);
}

TEST_F(Module, WindowsAreModuleAddressesWithoutTraffic) {
    // The size cases run just past the end: 0xFFF0 + 0x20 is 0x10010, past 0x10000, and 0xDFFFF0 +
    // 0x20 is 0xE00010, past 0xE00000.
    struct Case {
        ViUInt16 space;
        ViUInt32 offset, size;
        ViStatus want;
        ViUInt32 address;
    } cases[] = {
        {VI_A16_SPACE, 0xC000, 64, VI_SUCCESS, 0x1FC000},  {VI_A16_SPACE, 0x10000, 1, VI_ERROR_INV_OFFSET, 0},
        {VI_A16_SPACE, 0xFFF0, 0x20, VI_ERROR_INV_SIZE, 0}, {VI_A24_SPACE, 0x200000, 0x10000, VI_SUCCESS, 0x200000},
        {VI_A24_SPACE, 0x100000, 16, VI_ERROR_NSUP_OFFSET, 0},
        {VI_A24_SPACE, 0xDFFFF0, 0x20, VI_ERROR_INV_SIZE, 0},
        {VI_A32_SPACE, 0, 16, VI_ERROR_NSUP_OPER, 0},        {7, 0, 16, VI_ERROR_INV_SPACE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.space << "/" << std::hex << c.offset);
        ViUInt32 address = 0;
        EXPECT_EQ(KDGPVX_mapAddress(s, c.space, c.offset, c.size, &address), c.want);
        // A refused window must leave address at the 0 it started with.
        EXPECT_EQ(address, c.address);
    }
    EXPECT_EQ(KDGPVX_unmapAddress(s, 0x1FC000), VI_SUCCESS);
    ViUInt32 offset = 0;
    EXPECT_EQ(KDGPVX_memAlloc(s, 16, &offset), VI_ERROR_NIMPL_OPER);
    EXPECT_EQ(KDGPVX_memFree(s, 0), VI_ERROR_NIMPL_OPER);
    EXPECT_EQ(sent(), "");
}

TEST_F(Module, PeekAndPokeLogWhatFails) {
    ViUInt32 address = 0;
    ASSERT_EQ(KDGPVX_mapAddress(s, VI_A24_SPACE, 0x200020, 2, &address), VI_SUCCESS);
    KDGPVX_poke(s, 16, address, 0x4321);
    ViUInt16 word = 0;
    KDGPVX_peek(s, 16, address, &word);
    EXPECT_EQ(word, 0x4321);
    // 0x200020 is 2097184 and 0x4321 is 17185. No SYST:ERR? follows, as poke and peek do not ask
    // for bus errors.
    EXPECT_EQ(sent(), "DIAG:POKE 2097184,16,17185\nDIAG:PEEK? 2097184,16\n");
    KDGPVX_poke(s, 16, address + 1, 1);  // misaligned: nothing
    KDGPVX_peek(s, 4, address, &word);   // no such width: nothing
    EXPECT_EQ(sent(), "");
    kdsim::CommandModuleFaults f;
    f.no_reply = true;
    module->set_faults(f);
    // A value the failed peek must leave in place.
    word = 7;
    KDGPVX_peek(s, 16, address, &word);
    EXPECT_EQ(word, 7);
    EXPECT_NE(gpvxtest::logged().find("KDGPVX_peek: address 0x200020"), std::string::npos) << gpvxtest::logged();
}

TEST_F(Module, SessionsNotOpenedHereAreRefused) {
    ViSession rm = VI_NULL, plain = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, const_cast<ViRsrc>("GPIB0::9::0::INSTR"), VI_NULL, VI_NULL, &plain), VI_SUCCESS);
    ViUInt16 word = 0;
    // A session from plain viOpen carries no record, so the call stops at getRecord.
    EXPECT_EQ(KDGPVX_in(plain, VI_A24_SPACE, 16, 0x200000, &word), VI_ERROR_INV_SETUP);
    // The refused close leaves plain open; closing the manager below ends it.
    EXPECT_EQ(KDGPVX_close(plain), VI_ERROR_INV_SETUP);
    viClose(rm);
    EXPECT_EQ(sent(), "");
}

}  // namespace

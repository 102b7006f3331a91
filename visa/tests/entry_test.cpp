/*
 * Calls the C entry functions with bad pointers, handles of the wrong kind and operations a bare
 * session lacks, and checks the status and the logged text. A Handles object enters a session and
 * a find list into the handle table, and the first test runs a table of calls against that one
 * pair. The other tests cover the check level that switches pointer probes off, the common
 * attributes, and the default manager on an empty store. The check level is not tied to a handle,
 * so the test that raises it must set it back to 0.
 */
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "kdvisa/find.h"
#include "kdvisa/vitable.h"
#include "visa.h"
#include "visa_fixture.h"

using namespace visatest;

namespace {

class TestFind : public Find {
  public:
    // The expression has to be a valid one, since Find parses it on construction and keeps an
    // error for a bad one.
    TestFind() : Find("?*") {}
    // Answers as a finished list does and leaves the name buffer alone.
    ViStatus findNext(char *) override { return VI_ERROR_RSRC_NFOUND; }
};

// The two objects behind the handles. There is no destructor, so a handle stays in the table until
// a test closes it with viClose; the objects must not be deleted through these pointers while the
// table still knows them.
struct Handles {
    TestSession *session = new TestSession;
    TestFind *find = new TestFind;
    ViSession s = 0, f = 0;
    Handles() {
        getViTable();
        // The table writes the new handle through the pointer. Until then s and f are 0, which
        // viClose answers with a warning and not an error.
        session->addToViTable(&s, 0);
        find->addToViTable(&f, 0);
    }
};

// A constant of this kind normally lands in a read-only section. Its address is not null and can
// be read, so only a check that the memory is writable can refuse it as an output.
const ViUInt32 roWord = 0;  // read-only memory
// The cast removes const only to fit the parameter types. An entry that stored through this
// pointer without probing it would crash the test, so the refusal has to come before the write.
ViUInt32 *ro() { return const_cast<ViUInt32 *>(&roWord); }
// Its address serves as a handler that is valid data but not executable memory.
int notCode;

struct Row {
    // Only names the row in a failure message; it plays no part in the call.
    const char *what;
    // Takes the handles when it is called. Locals of the test are captured by reference, so they
    // must be declared before the table and outlive it.
    std::function<ViStatus(const Handles &)> call;
    ViStatus status;
    // Compared as a whole with the last logged message, including the trailing newline that some
    // entries write.
    const char *message;
};

}  // namespace

TEST(EntryLayer, PointerChecksWrongKindsAndBaseOperations) {
    // Logging is set up before the first call, because the loop below counts the messages of each
    // row.
    useLogging("TOVL");
    // One pair serves all the rows, so no row may close a handle or leave a lock on it. The
    // viClose row uses 4, a number that is not in the table.
    Handles h;
    ViUInt32 n = 0;
    ViUInt16 v16 = 0;
    // Eight bytes match the length that the rows pass with this buffer, so a probe over the full
    // length stays inside it.
    ViUInt8 b8[8] = {};
    // Starts at 0 and is handed to the open and find rows as a good output; the check after the
    // loop relies on that start value.
    ViSession vi = 0;
    char desc[256];
    // Rows come in three sorts. Some fail on a pointer. Others pass a handle of the wrong kind,
    // and the message gives the kind it had: type=0 for the session, type=1 for the find list. The
    // rest have acceptable arguments and reach the base Session, which mostly answers
    // VI_ERROR_NSUP_OPER. Null is not refused everywhere: a null return count, job id or event
    // output passes, while a read-only one fails. The viMoveOut32 row passes a readable address
    // with a huge length, so the probe must cover the length too.
    const Row rows[] = {
        {"viOpenDefaultRM", [](auto &) { return viOpenDefaultRM(nullptr); }, VI_ERROR_INV_OBJECT,
         "viOpenDefaultRM: vi is not writable"},
        {"viGetDefaultRM", [](auto &) { return viGetDefaultRM(nullptr); }, VI_ERROR_INV_OBJECT,
         "viOpenDefaultRM: vi is not writable"},
        {"viFindRsrc expr", [&](auto &x) { return viFindRsrc(x.s, nullptr, &vi, &n, desc); }, VI_ERROR_INV_EXPR,
         "viFindRsrc, expr is not readable"},
        {"viFindRsrc vi", [&](auto &x) { return viFindRsrc(x.s, "?*", nullptr, &n, desc); }, VI_ERROR_INV_OBJECT,
         "viFindRsrc, vi is not writable"},
        {"viFindRsrc retCnt", [&](auto &x) { return viFindRsrc(x.s, "?*", &vi, nullptr, desc); },
         VI_ERROR_SYSTEM_ERROR, "viFindRsrc, retCnt is not writable"},
        {"viFindRsrc desc", [&](auto &x) { return viFindRsrc(x.s, "?*", &vi, &n, nullptr); }, VI_ERROR_INV_RSRC_NAME,
         "viFindRsrc, desc is not writable"},
        {"viFindRsrc op", [&](auto &x) { return viFindRsrc(x.s, "?*", &vi, &n, desc); }, VI_ERROR_NSUP_OPER,
         "Session::findRsrc"},
        {"viFindNext desc", [](auto &x) { return viFindNext(x.f, nullptr); }, VI_ERROR_INV_RSRC_NAME,
         "viFindNext, desc is not writable"},
        {"viFindNext kind", [&](auto &x) { return viFindNext(x.s, desc); }, VI_ERROR_INV_OBJECT,
         "viFindNext (type=0)"},
        {"viOpen name", [&](auto &x) { return viOpen(x.s, nullptr, 0, 0, &vi); }, VI_ERROR_INV_RSRC_NAME,
         "viOpen, name is not readable"},
        {"viOpen vi", [](auto &x) { return viOpen(x.s, "GPIB0::1::INSTR", 0, 0, nullptr); }, VI_ERROR_INV_OBJECT,
         "viOpen, vi is not writable"},
        {"viOpen op", [&](auto &x) { return viOpen(x.s, "GPIB0::1::INSTR", 0, 0, &vi); }, VI_ERROR_NSUP_OPER,
         "Session::open"},
        {"viGetAttribute value", [](auto &x) { return viGetAttribute(x.s, VI_ATTR_RSRC_MANF_ID, nullptr); },
         VI_ERROR_NSUP_ATTR_STATE, "viGetAttribute, attrValue is not writable\n"},
        {"viSetAttribute", [](auto &x) { return viSetAttribute(x.s, VI_ATTR_TMO_VALUE, 5); }, VI_ERROR_NSUP_ATTR,
         "Object::setAttribute (0x3fff001a)"},
        {"viStatusDesc", [](auto &) { return viStatusDesc(0, VI_SUCCESS, nullptr); }, VI_ERROR_SYSTEM_ERROR,
         "viStatusDesc, desc is not writable"},
        {"viTerminate", [](auto &x) { return viTerminate(x.s, 0, 0); }, VI_ERROR_NSUP_OPER, "Session::terminate"},
        {"viEnableEvent kind", [](auto &x) { return viEnableEvent(x.f, VI_EVENT_IO_COMPLETION, VI_QUEUE, 0); },
         VI_ERROR_INV_OBJECT, "viEnableEvent (type=1)"},
        {"viDisableEvent kind", [](auto &x) { return viDisableEvent(x.f, VI_EVENT_IO_COMPLETION, VI_QUEUE); },
         VI_ERROR_INV_OBJECT, "viDisableEvent (type=1)"},
        {"viDiscardEvents kind", [](auto &x) { return viDiscardEvents(x.f, VI_EVENT_IO_COMPLETION, VI_QUEUE); },
         VI_ERROR_INV_OBJECT, "viDiscardEvent (type=1)"},
        {"viWaitOnEvent type", [](auto &x) { return viWaitOnEvent(x.s, VI_EVENT_IO_COMPLETION, 0, ro(), nullptr); },
         VI_ERROR_INV_EVENT, "viWaitOnEvent, outEventType is not writable\n"},
        {"viWaitOnEvent context",
         [](auto &x) { return viWaitOnEvent(x.s, VI_EVENT_IO_COMPLETION, 0, nullptr, ro()); }, VI_ERROR_INV_EVENT,
         "viWaitOnEvent, outContext is not writable\n"},
        {"viWaitOnEvent nulls", [](auto &x) { return viWaitOnEvent(x.s, VI_EVENT_IO_COMPLETION, 0, nullptr, nullptr); },
         VI_ERROR_INV_EVENT, "Session::getIntrData: eventType 3fff2009 not supported"},
        {"viInstallHandler",
         [](auto &x) { return viInstallHandler(x.s, VI_EVENT_SERVICE_REQ, reinterpret_cast<ViHndlr>(&notCode), 0); },
         VI_ERROR_INV_HNDLR_REF, "viInstallHandler:  handler pointer doesn't point to executable memory"},
        {"viUninstallHandler", [](auto &x) { return viUninstallHandler(x.s, VI_EVENT_SERVICE_REQ, nullptr, 0); },
         VI_ERROR_INV_EVENT, "Session::disableEvent, eventType = 0x3fff200b"},
        {"viLock", [](auto &x) { return viLock(x.f, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr); }, VI_ERROR_INV_OBJECT,
         "viLock (type=1)"},
        {"viUnlock", [](auto &x) { return viUnlock(x.f); }, VI_ERROR_INV_OBJECT, "viUnlock (type=1)"},
        {"viRead retCount", [&](auto &x) { return viRead(x.s, b8, 8, ro()); }, VI_ERROR_BERR,
         "viRead, return count is not writable\n"},
        {"viRead buf", [](auto &x) { return viRead(x.s, nullptr, 8, nullptr); }, VI_ERROR_BERR,
         "viRead:  read buffer not writable"},
        {"viRead kind", [&](auto &x) { return viRead(x.f, b8, 8, nullptr); }, VI_ERROR_INV_OBJECT, "viRead (type=1)"},
        {"viRead op", [&](auto &x) { return viRead(x.s, b8, 8, &n); }, VI_ERROR_NSUP_OPER, "Session::read"},
        {"viReadAsync jobId", [&](auto &x) { return viReadAsync(x.s, b8, 8, ro()); }, VI_ERROR_BERR,
         "viReadAsync:  jobId parameter not writeable"},
        {"viReadAsync buf", [](auto &x) { return viReadAsync(x.s, nullptr, 8, nullptr); }, VI_ERROR_BERR,
         "viReadAsync:  read buffer not writable"},
        {"viWrite retCount", [&](auto &x) { return viWrite(x.s, b8, 8, ro()); }, VI_ERROR_BERR,
         "viWrite, return count is not writable\n"},
        {"viWrite buf", [](auto &x) { return viWrite(x.s, nullptr, 8, nullptr); }, VI_ERROR_BERR,
         "viWrite:  write buffer not readable"},
        {"viWrite read-only buf", [&](auto &x) { return viWrite(x.s, (ViConstBuf)ro(), 4, &n); }, VI_ERROR_NSUP_OPER,
         "Session::write"},
        {"viWriteAsync jobId", [&](auto &x) { return viWriteAsync(x.s, b8, 8, ro()); }, VI_ERROR_BERR,
         "viWriteAsync:  jobId parameter not writable"},
        {"viWriteAsync buf", [](auto &x) { return viWriteAsync(x.s, nullptr, 8, nullptr); }, VI_ERROR_BERR,
         "viWriteAsync:  write buffer not readable"},
        {"viAssertTrigger", [](auto &x) { return viAssertTrigger(x.s, 0); }, VI_ERROR_NSUP_OPER,
         "Session::assertTrigger"},
        {"viReadSTB", [](auto &x) { return viReadSTB(x.s, nullptr); }, VI_ERROR_BERR,
         "viReadSTB, status is not writable\n"},
        {"viClear", [](auto &x) { return viClear(x.s); }, VI_ERROR_NSUP_OPER, "Session::clear"},
        {"viSetBuf", [](auto &x) { return viSetBuf(x.s, 1, 10); }, VI_ERROR_NSUP_OPER, "Session::setBuf"},
        {"viFlush", [](auto &x) { return viFlush(x.s, 1); }, VI_ERROR_NSUP_OPER, "Session::flush"},
        {"viPrintf", [](auto &x) { return viPrintf(x.s, nullptr); }, VI_ERROR_INV_FMT,
         "viPrintf:  writeFmt string not readable"},
        {"viPrintf op", [](auto &x) { return viPrintf(x.s, "%d", 1); }, VI_ERROR_NSUP_OPER, "Session::vPrintf"},
        {"viVPrintf fmt", [](auto &x) { return viVPrintf(x.s, nullptr, nullptr); }, VI_ERROR_INV_FMT,
         "viVPrintf:  writeFmt string not readable"},
        {"viVPrintf list", [](auto &x) { return viVPrintf(x.s, "x", nullptr); }, VI_ERROR_INV_FMT,
         "viVPrintf:  ViVAList not readable"},
        {"viScanf", [](auto &x) { return viScanf(x.s, nullptr); }, VI_ERROR_INV_FMT,
         "viScanf:  readFmt string not readable"},
        {"viVScanf fmt", [](auto &x) { return viVScanf(x.s, nullptr, nullptr); }, VI_ERROR_INV_FMT,
         "viVScanf:  readFmt string not readable"},
        {"viVScanf list", [](auto &x) { return viVScanf(x.s, "x", nullptr); }, VI_ERROR_INV_FMT,
         "viVScanf:  ViVAList not readable"},
        {"viQueryf write", [](auto &x) { return viQueryf(x.s, nullptr, "x"); }, VI_ERROR_INV_FMT,
         "viQueryf:  writeFmt string not readable"},
        {"viQueryf read", [](auto &x) { return viQueryf(x.s, "x", nullptr); }, VI_ERROR_INV_FMT,
         "viQueryf:  readFmt string not readable"},
        {"viVQueryf write", [](auto &x) { return viVQueryf(x.s, nullptr, "x", nullptr); }, VI_ERROR_INV_FMT,
         "viVQueryf:  writeFmt string not readable"},
        {"viVQueryf read", [](auto &x) { return viVQueryf(x.s, "x", nullptr, nullptr); }, VI_ERROR_INV_FMT,
         "viVQueryf:  readFmt string not readable"},
        {"viVQueryf list", [](auto &x) { return viVQueryf(x.s, "x", "y", nullptr); }, VI_ERROR_INV_FMT,
         "viVQueryf:  ViVAList not readable"},
        {"viIn8", [](auto &x) { return viIn8(x.s, VI_A16_SPACE, 0, nullptr); }, VI_ERROR_BERR,
         "viIn8, value is not writable\n"},
        {"viIn16", [](auto &x) { return viIn16(x.s, VI_A16_SPACE, 0, nullptr); }, VI_ERROR_BERR,
         "viIn16, value is not writable\n"},
        {"viIn32", [](auto &x) { return viIn32(x.s, VI_A16_SPACE, 0, nullptr); }, VI_ERROR_BERR,
         "viIn32, value is not writable\n"},
        {"viIn16 op", [&](auto &x) { return viIn16(x.s, VI_A16_SPACE, 0, reinterpret_cast<ViUInt16 *>(&n)); },
         VI_ERROR_NSUP_OPER, "Session::in16"},
        {"viOut8", [](auto &x) { return viOut8(x.s, VI_A16_SPACE, 0, 1); }, VI_ERROR_NSUP_OPER, "Session::out8"},
        {"viOut16", [](auto &x) { return viOut16(x.s, VI_A16_SPACE, 0, 1); }, VI_ERROR_NSUP_OPER, "Session::out16"},
        {"viOut32", [](auto &x) { return viOut32(x.s, VI_A16_SPACE, 0, 1); }, VI_ERROR_NSUP_OPER, "Session::out32"},
        {"viMoveIn8", [](auto &x) { return viMoveIn8(x.s, VI_A16_SPACE, 0, 4, nullptr); }, VI_ERROR_BERR,
         "viMoveIn8, buf is not writable\n"},
        {"viMoveIn16", [&](auto &x) { return viMoveIn16(x.s, VI_A16_SPACE, 0, 3, (ViUInt16 *)ro()); }, VI_ERROR_BERR,
         "viMoveIn16, buf is not writable\n"},
        {"viMoveIn32", [](auto &x) { return viMoveIn32(x.s, VI_A16_SPACE, 0, 4, nullptr); }, VI_ERROR_BERR,
         "viMoveIn32, buf is not writable\n"},
        {"viMoveOut8", [](auto &x) { return viMoveOut8(x.s, VI_A16_SPACE, 0, 4, nullptr); }, VI_ERROR_BERR,
         "viMoveOut8, buf is not readable\n"},
        {"viMoveOut16", [](auto &x) { return viMoveOut16(x.s, VI_A16_SPACE, 0, 4, nullptr); }, VI_ERROR_BERR,
         "viMoveOut16, buf is not readable\n"},
        {"viMoveOut32", [](auto &x) { return viMoveOut32(x.s, VI_A16_SPACE, 0, ~0ull, (ViUInt32 *)ro()); },
         VI_ERROR_BERR, "viMoveOut32, buf is not readable\n"},
        {"viMoveOut8 op", [&](auto &x) { return viMoveOut8(x.s, VI_A16_SPACE, 0, 8, b8); }, VI_ERROR_NSUP_OPER,
         "Session::moveOut8"},
        {"viMove", [](auto &x) { return viMove(x.s, 1, 0, 1, 1, 0, 1, 1); }, VI_ERROR_NSUP_OPER, "Session::move"},
        {"viMoveAsync", [](auto &x) { return viMoveAsync(x.s, 1, 0, 1, 1, 0, 1, 1, nullptr); }, VI_ERROR_NSUP_OPER,
         "Session::moveAsync"},
        {"viMapAddress", [](auto &x) { return viMapAddress(x.s, 1, 0, 16, 0, nullptr, nullptr); }, VI_ERROR_BERR,
         "viMapAddress, value is not writable\n"},
        {"viUnmapAddress", [](auto &x) { return viUnmapAddress(x.s); }, VI_ERROR_NSUP_OPER, "Session::unmapAddress"},
        {"viPeek8", [](auto &x) { return viPeek8(x.s, nullptr, nullptr); }, VI_ERROR_BERR,
         "viPeak8, value is not writable\n"},
        {"viPeek16", [](auto &x) { return viPeek16(x.s, nullptr, nullptr); }, VI_ERROR_BERR,
         "viPeak16, value is not writable\n"},
        {"viPeek32", [](auto &x) { return viPeek32(x.s, nullptr, nullptr); }, VI_ERROR_BERR,
         "viPeak32, value is not writable\n"},
        {"viPeek8 kind", [&](auto &x) { return viPeek8(x.f, nullptr, b8); }, VI_ERROR_INV_OBJECT, "viPeek8 (type=1)"},
        {"viPoke8", [](auto &x) { return viPoke8(x.f, nullptr, 1); }, VI_ERROR_INV_OBJECT, "viPoke8 (type=1)"},
        {"viPoke16", [](auto &x) { return viPoke16(x.f, nullptr, 1); }, VI_ERROR_INV_OBJECT, "viPoke16 (type=1)"},
        {"viPoke32", [](auto &x) { return viPoke32(x.s, nullptr, 1); }, VI_ERROR_NSUP_OPER, "Session::poke32"},
        {"viMemAlloc", [](auto &x) { return viMemAlloc(x.s, 16, nullptr); }, VI_ERROR_NSUP_OPER, "Session::memAlloc"},
        {"viMemFree", [](auto &x) { return viMemFree(x.s, 0); }, VI_ERROR_NSUP_OPER, "Session::memFree"},
        {"viClose", [](auto &) { return viClose(4); }, VI_ERROR_INV_OBJECT, "ViTable::lookup - session 4 not found"},
    };
    for (const Row &r : rows) {
        // The log isn't cleared between rows, so each row is judged by how much it grows.
        size_t before = messages().size();
        EXPECT_EQ(r.call(h), r.status) << r.what;
        auto m = messages();
        // Exactly one message means that a refused call stops at once and no deeper layer reports
        // it again. It must be an assertion: with another count, back() could belong to an earlier
        // row.
        ASSERT_EQ(m.size(), before + 1) << r.what;
        EXPECT_EQ(m.back(), r.message) << r.what;
    }
    // The open and find rows that got a good output pointer all failed, and none may have left a
    // handle behind.
    EXPECT_EQ(vi, 0u);
    (void)v16;
    // Both handles must have survived the failed calls and still close normally.
    EXPECT_EQ(viClose(h.s), VI_SUCCESS);
    EXPECT_EQ(viClose(h.f), VI_SUCCESS);
}

TEST(EntryLayer, CloseAndCheckLevel) {
    Handles h;
    EXPECT_EQ(viClose(0), VI_WARN_NULL_OBJECT);
    // Starts at 7 so that the 0 read below is known to have been written by the call.
    ViUInt16 level = 7;
    EXPECT_EQ(viGetAttribute(0, VI_KDATTR_CHECK_LEVEL, &level), VI_SUCCESS);
    EXPECT_EQ(level, 0);
    // The level's pointer is probed like any attribute value.
    EXPECT_EQ(viGetAttribute(0, VI_KDATTR_CHECK_LEVEL, nullptr), VI_ERROR_NSUP_ATTR_STATE);
    // The level keeps 16 bits: 0x10002 is stored as 2, as the next read shows.
    EXPECT_EQ(viSetAttribute(0, VI_KDATTR_CHECK_LEVEL, 0x10002), VI_SUCCESS);
    // The handle plays no part for this attribute. The level set through 0 is read through 12345
    // and set back through h.s.
    EXPECT_EQ(viGetAttribute(12345, VI_KDATTR_CHECK_LEVEL, &level), VI_SUCCESS);
    EXPECT_EQ(level, 2);
    // Without pointer checks the call reaches the operation.
    EXPECT_EQ(viRead(h.s, nullptr, 8, nullptr), VI_ERROR_NSUP_OPER);
    // Back to 0 for the tests that follow in this process. The same viRead that just reached the
    // operation is now stopped at its buffer again.
    EXPECT_EQ(viSetAttribute(h.s, VI_KDATTR_CHECK_LEVEL, 0), VI_SUCCESS);
    EXPECT_EQ(viRead(h.s, nullptr, 8, nullptr), VI_ERROR_BERR);
    EXPECT_EQ(viClose(h.s), VI_SUCCESS);
    // The first close took the handle out of the table, so the number is now unknown. Unlike
    // handle 0, this is an error.
    EXPECT_EQ(viClose(h.s), VI_ERROR_INV_OBJECT);
}

TEST(EntryLayer, ObjectAttributes) {
    useLogging("TOVL");
    Handles h;
    ViUInt16 id = 0;
    ViUInt32 v = 0;
    char name[256];
    // The value is written through an untyped pointer, so the variable must have the attribute's
    // own width: 16 bits for this one, 32 for the two versions below.
    EXPECT_EQ(viGetAttribute(h.s, VI_ATTR_RSRC_MANF_ID, &id), VI_SUCCESS);
    EXPECT_EQ(id, VI_KD_MANF_ID);
    EXPECT_EQ(viGetAttribute(h.s, VI_ATTR_RSRC_IMPL_VERSION, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x47020100u);
    EXPECT_EQ(viGetAttribute(h.s, VI_ATTR_RSRC_SPEC_VERSION, &v), VI_SUCCESS);
    EXPECT_EQ(v, 0x00100100u);
    EXPECT_EQ(viGetAttribute(h.s, VI_ATTR_RSRC_MANF_NAME, name), VI_SUCCESS);
    EXPECT_STREQ(name, "Korvane-Dulcett");
    // The attribute is known but can't be set, which gives a different status from an attribute
    // the object doesn't have, as in the next call.
    EXPECT_EQ(viSetAttribute(h.s, VI_ATTR_RSRC_MANF_NAME, 0), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viGetAttribute(h.s, VI_ATTR_TMO_VALUE, &v), VI_ERROR_NSUP_ATTR);
    auto m = messages();
    // Of the calls above, only the read of the unsupported timeout attribute logs. The assertion
    // also guards m[0] against an empty list.
    ASSERT_EQ(m.size(), 1u);  // the read-only refusal is never logged
    EXPECT_EQ(m[0], "Object::getAttribute: (0x3fff001a)");
    // The vendor range is formed from the manufacturer code.
    EXPECT_EQ(VI_KDATTR_INTF_LU, (ViAttr)((VI_KD_MANF_ID << 16) | 0x8002));
    EXPECT_EQ(VI_KDATTR_MAP_SHARING, (ViAttr)((VI_KD_MANF_ID << 16) | 0x8011));
    viClose(h.s);
    viClose(h.f);
}

TEST(EntryLayer, OpenDefaultRmOnAnEmptyStore) {
    emptyStore();
    // Both start at 99, a value that no call here should leave in place, so a handle that was not
    // written would show.
    ViSession rm = 99, vi = 99;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // With an empty store the first handle handed out is 256. A manager session is given even
    // though there are no resources to open.
    EXPECT_EQ(rm, 256u);
    // The short name without "::INSTR" is valid in VISA, so the call fails because nothing matches
    // and not because of the name's form.
    EXPECT_EQ(viOpen(rm, "GPIB0::22", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    // A failed viOpen clears the output: the 99 has become 0, so a caller that ignores the status
    // doesn't hold a stale handle.
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    // The manager's handle is gone after the first close, just as a session's is.
    EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
}

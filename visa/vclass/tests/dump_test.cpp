// The dumps of INSTR sessions: the message-based attributes, the three
// event records with their queues and contexts, and a dump while events
// arrive and sessions come and go.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dump_fixture.h"
#include "fixture.h"
#include "vclass_fixture.h"

using namespace vclasstest;
using visatest::dumpLines;
using visatest::findLine;
using visatest::joined;

namespace {

class InstrDump : public Vclass {
  protected:
    void SetUp() override {
        Vclass::SetUp();
        vi = open("GPIB3::7::INSTR");
    }
    ViSession vi = 0;
};

// The lines from `from` on, each without its first `indent` characters,
// until one that is indented less (empty lines are kept).
std::vector<std::string> block(const std::vector<std::string> &lines, int from, size_t indent) {
    // A negative from turns into a huge size_t, so the loop does not run and the result is empty.
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
        // An empty line has to be taken here, as the length test below would end the block at it
        // for an indent above 0.
        if (lines[i].empty()) {
            out.emplace_back();
            continue;
        }
        // With an indent of 3, "   #x" is kept as "#x" and "  #x" ends the block. The length test
        // catches a short line of spaces only, for which find_first_not_of gives npos, a value not
        // below the indent.
        if (lines[i].size() < indent || lines[i].find_first_not_of(' ') < indent) break;
        out.push_back(lines[i].substr(indent));
    }
    return out;
}

}  // namespace

TEST_F(InstrDump, AttributesEventRecordsAndContexts) {
    // Both values are looked for in the dump: the timeout 0 as VI_TMO_IMMEDIATE, and the
    // unprintable 7 as '.' (0x7).
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 7), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // Two service requests: the first is delivered and kept open.
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_SRQ, 1), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent delivered = 0;
    // The timeout of 0 takes only what is already queued. VI_SUCCESS_QUEUE_NEMPTY shows that the
    // second request is still waiting, which the queue lines checked below depend on.
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 0, &type, &delivered), VI_SUCCESS_QUEUE_NEMPTY);
    ASSERT_EQ(viSetAttribute(vi, VI_KDATTR_GEN_TRIG, 2), VI_SUCCESS);
    reply(7, "hi", true);
    char buf[8];
    ViJobId job = 0;
    // The read finishes within the call, so its completion event can be expected in the dump; the
    // two bytes of "hi" are the 0x2 wanted there as VI_ATTR_RET_COUNT.
    ASSERT_EQ(viReadAsync(vi, reinterpret_cast<ViBuf>(buf), sizeof buf, &job), VI_SUCCESS_SYNC);

    std::vector<std::string> lines = dumpLines();
    int session = findLine(lines, "#Session (GPIB3::7::INSTR)");
    ASSERT_GE(session, 0) << joined(lines);
    // The session's heading may itself be indented, so the column of its '#' is the indent that
    // block strips; the texts compared below are relative to it.
    const size_t in = lines[session].find('#');
    std::vector<std::string> got = block(lines, session, in);
    auto at = [&](const std::string &line) {
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] == line) return static_cast<int>(i);
        return -1;
    };
    // The delivered context below the session's lines.
    int contexts = at("   Delivered Contexts (that have not been closed):");
    // Index 0 is the session heading, so the section must come after it; the -1 of a missing one
    // fails here too, before the offsets below index got.
    ASSERT_GT(contexts, 0) << joined(got);
    EXPECT_EQ(got[contexts + 1], "      Number of Contexts = 1");
    EXPECT_EQ(got[contexts + 2], "      #Context");
    EXPECT_EQ(got[contexts + 3], "         ViSession: " + std::to_string(delivered));
    EXPECT_EQ(got[contexts + 5].rfind("         Parent = 0x", 0), 0u) << got[contexts + 5];
    EXPECT_EQ(got[contexts + 6], "         Attributes:");
    EXPECT_EQ(got[contexts + 7], "         VI_ATTR_EVENT_TYPE:     VI_EVENT_SERVICE_REQ");
    // The message-based attributes, by the value texts.
    const char *attributes[] = {
        "INST intfId  = ", "void *procId = 0x", "openList has = 1 entries, 1 for this proccess",
        "VI_ATTR_TMO_UNIT:         VI_MILLI_SEC", "VI_ATTR_TMO_VALUE:        VI_TMO_IMMEDIATE",
        "VI_ATTR_IO_PROT:          VI_NORMAL", "VI_ATTR_RD_BUF_OPER_MODE: VI_FLUSH_DISABLE",
        "VI_ATTR_RD_BUF_SIZE:   0x200", "VI_ATTR_WR_BUF_OPER_MODE: VI_FLUSH_WHEN_FULL", "VI_ATTR_WR_BUF_SIZE:   0x200",
        "VI_ATTR_SEND_END_EN:      VI_TRUE", "VI_ATTR_SUPPRESS_END_EN:  VI_FALSE",
        "VI_ATTR_TERM_CHAR:        '.' (0x7)", "VI_ATTR_TERM_CHAR_EN:     VI_FALSE",
        "VI_ATTR_TRIG_ID:          VI_TRIG_SW", "Interrupt:  VI_EVENT_SERVICE_REQ:"};
    // The loop does not stop at a match, so first ends as the last line with that start, and the
    // assertion wants it below the delivered contexts.
    int first = -1;
    for (int i = 0; i < static_cast<int>(got.size()); ++i)
        if (got[i].rfind(attributes[0], 0) == 0) first = i;
    ASSERT_GT(first, contexts) << joined(got);
    for (size_t i = 1; i < sizeof attributes / sizeof *attributes; ++i)
        EXPECT_EQ(got[first + i].rfind(attributes[i], 0), 0u) << got[first + i] << " / " << attributes[i];
    // Each record with its queue and the contexts still queued.
    const std::vector<std::string> wantSrq = {"Interrupt:  VI_EVENT_SERVICE_REQ:",
                                              "   Mechanisms: VI_QUEUE ",
                                              "   Queued Contexts",
                                              "      Number of Elements = 1, Max Size = 50",
                                              "      Head Pointer = 2, Tail Pointer = 1",
                                              // Queued, it has no handle yet.
                                              "      #Context",
                                              "         Address:  ",
                                              "         Parent = (nil)",
                                              "         Attributes:"};
    // The 15 is the index of the Interrupt line in attributes, where this record begins; an entry
    // added before it shifts this number too. One element is left because two requests were raised
    // and one was delivered.
    for (size_t i = 0; i < wantSrq.size(); ++i)
        EXPECT_EQ(got[first + 15 + i].rfind(wantSrq[i], 0), 0u) << got[first + 15 + i] << " / " << wantSrq[i];
    EXPECT_GE(at("         VI_ATTR_EVENT_TYPE:     VI_EVENT_TRIG"), 0) << joined(got);
    EXPECT_GE(at("         VI_ATTR_RECV_TRIG_ID:   0x2"), 0);
    int completion = at("         VI_ATTR_EVENT_TYPE:     VI_EVENT_IO_COMPLETION");
    ASSERT_GE(completion, 0) << joined(got);
    EXPECT_EQ(got[completion + 1], "         VI_ATTR_STATUS:         0x0");
    EXPECT_EQ(got[completion + 2], "         VI_ATTR_JOBID:          0x" + std::to_string(job));
    EXPECT_EQ(got[completion + 4], "         VI_ATTR_RET_COUNT:      0x2");
    // Closed only after the dump, as the section checked above lists delivered contexts that are
    // still open.
    EXPECT_EQ(viClose(delivered), VI_SUCCESS);
}

// Dumps while the driver's thread raises service requests, a thread takes
// them and another opens and closes sessions of the same resource: each
// dump ends, and (under the sanitizers) reads nothing freed.
TEST_F(InstrDump, WhileEventsArriveAndSessionsComeAndGo) {
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        auto raise = tovltest::ctl<tdrv_raise_srq_fn>("tdrv_raise_srq");
        while (!stop) raise(7);
    });
    // The wait is limited to 10 ms, so the thread looks at stop again even when no request
    // arrives, and the join can return.
    std::thread taker([&] {
        while (!stop) {
            ViEventType type = 0;
            ViEvent ctx = 0;
            if (viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10, &type, &ctx) == VI_SUCCESS) viClose(ctx);
        }
    });
    // The event is enabled before the close so that sessions with a queue of their own go away
    // while requests are raised and dumps run.
    std::thread opener([&] {
        while (!stop) {
            ViSession other = 0;
            if (viOpen(rm, "GPIB3::7::INSTR", VI_NULL, 0, &other) != VI_SUCCESS) continue;
            viEnableEvent(other, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL);
            viClose(other);
        }
    });
    for (int i = 0; i < 20; ++i) {
        std::vector<std::string> lines = dumpLines();
        // vi stays open through all the dumps, so its session has to be found in each, whatever
        // the opener does.
        ASSERT_GE(findLine(lines, "#Session (GPIB3::7::INSTR)"), 0) << joined(lines);
        ASSERT_GE(findLine(lines, "#Vi Table:"), 0) << joined(lines);
    }
    // The threads use stop and vi by reference, so they are joined before the test returns; the
    // flush comes after the raiser has ended.
    stop = true;
    raiser.join();
    taker.join();
    opener.join();
    tovltest::ctl<tdrv_flush_fn>("tdrv_flush")();
}

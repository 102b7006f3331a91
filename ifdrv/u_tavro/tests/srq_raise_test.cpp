// Raising a service request: which sessions get it, the per-process queue
// of 32 and the process's SRQ event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "srq_raise.h"

using namespace orbel;

namespace {

std::vector<std::string> reported;
void report(const char *line) { reported.push_back(line); }

struct Raise : testing::Test {
    GlobalAttach g;
    InstrumentBlock *b = nullptr;
    HANDLE event = nullptr;
    const uint32_t pid = GetCurrentProcessId();

    void SetUp() override {
        ASSERT_EQ(global_attach(g, true), 0u);
        b = new InstrumentBlock{};
        std::strcpy(b->name, "ORBELD_40_32");
        b->lu_index = 1;
        std::string name = srq_event_name(pid);
        event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
        g.g->srqs[3] = SrqRecord{pid, 3, 0, 0, 0, {}};
        reported.clear();
    }
    void TearDown() override {
        delete b;
        CloseHandle(event);
        global_detach(g);
    }
    // A session of LU record `lu` with a handler in this process's record 3.
    void session(int id, int lu, SessionKind kind, const char *block, bool handler = true) {
        ClientRecord &c = g.g->clients[id];
        c.id = id;
        c.lu_index = lu;
        c.kind = kind;
        std::strcpy(c.block_name, block);
        c.pid = pid;
        c.srq_handler = handler ? 1 : 0;
        c.srq_index = c.srq_index2 = 3;
        if (handler) ++g.g->srqs[3].handlers;
    }
    std::vector<int> queue() const {
        const SrqRecord &r = g.g->srqs[3];
        return std::vector<int>(r.queue, r.queue + r.queued);
    }
};

}  // namespace

TEST_F(Raise, ReachesTheSessionsOfItsLogicalUnitThatHaveAHandler) {
    session(0, 1, KIND_INTERFACE, "");
    session(1, 1, KIND_DEVICE, "ORBELD_40_32");
    session(2, 1, KIND_DEVICE, "ORBELD_40_48");  // another instrument
    session(4, 0, KIND_INTERFACE, "");           // another logical unit
    session(5, 1, KIND_DEVICE, "ORBELD_40_32", false);
    raise_srq(g, *b, report);
    EXPECT_EQ(queue(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // woken once
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // With the own-instrument flag, another instrument's device sessions
    // are passed over; interface sessions still get it.
    g.g->srqs[3].queued = 0;
    g.g->own_instrument_srq = 1;
    raise_srq(g, *b, report);
    EXPECT_EQ(queue(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(reported.empty());
}

TEST_F(Raise, TheThirtyThirdQueuedRequestIsDroppedWithItsLine) {
    session(7, 1, KIND_DEVICE, "ORBELD_40_32");
    for (int i = 0; i < 33; ++i) raise_srq(g, *b, report);
    EXPECT_EQ(queue(), std::vector<int>(32, 7));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "ORBEL SRQ EVENT WAS LOST DUE TO ICLOSE OR REMOVAL OF HANDLER");
}

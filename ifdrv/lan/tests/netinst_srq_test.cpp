// Service requests of VXI-11 instruments reaching the handlers through
// the interrupt channel and the driver's callback service.
#include <atomic>

#include "netinst_fixture.h"
#include "winhost/synch.h"

using namespace netinsttest;

namespace {

std::atomic<int> srq_runs{0};
std::atomic<INST> last_id{0};
HANDLE ran = CreateEventA(nullptr, FALSE, FALSE, nullptr);

void on_srq(INST id) {
    last_id = id;
    ++srq_runs;
    SetEvent(ran);
}

void on_intr(INST, int32_t, int32_t) { ADD_FAILURE() << "an interrupt handler ran"; }

// Waits until the handler ran n times in all (bounded).
bool runs_reach(int n) {
    while (srq_runs < n)
        if (WaitForSingleObject(ran, 10000) != WAIT_OBJECT_0) return false;
    return true;
}

void take_reply(INST id) {
    char buf[128];
    int reason = 0;
    uint32_t n = 0;
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &n), 0);
}

}  // namespace

TEST_F(Netinst, TheFirstSrqEnableMakesTheInterruptChannelOnceAndRequestsReachTheHandler) {
    srq_runs = 0;
    INST a = open("inst0");
    INST b = open("gpib0,5");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ionsrq(a, on_srq), 0);
    ASSERT_EQ(ionsrq(b, on_srq), 0);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kCreateIntrChan).size(), 1u);
    auto enables = calls_of(kdsim::Vxi11Server::kEnableSrq);
    ASSERT_EQ(enables.size(), 2u);
    for (const auto &e : enables) {
        EXPECT_EQ(e.flags, 1);
        EXPECT_EQ(e.data.size(), 4u);
    }
    EXPECT_NE(enables[0].data, enables[1].data);
    send(b, "*SRE 16\n");
    send(b, "*IDN?\n");
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(last_id, b);
    take_reply(b);
    send(a, "*SRE 16\n");
    send(a, "*IDN?\n");
    ASSERT_TRUE(runs_reach(2));
    EXPECT_EQ(last_id, a);
    take_reply(a);
    ASSERT_EQ(ionsrq(a, nullptr), 0);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kEnableSrq).back().flags, 0);
    EXPECT_TRUE(calls_of(kdsim::Vxi11Server::kDestroyIntrChan).empty());
}

// An interrupt handler switches the device's service requests and is
// never called; the interrupt condition is not the protocol's.
TEST_F(Netinst, InterruptHandlersSwitchServiceRequests) {
    srq_runs = 0;
    INST dev = open("gpib0,5");
    ASSERT_NE(dev, 0);
    ASSERT_EQ(ionintr(dev, on_intr), 0);
    auto enables = calls_of(kdsim::Vxi11Server::kEnableSrq);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].flags, 1);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kCreateIntrChan).size(), 1u);
    EXPECT_EQ(isetintr(dev, 5, 0x30), I_ERR_NOTSUPP);
    ASSERT_EQ(ionintr(dev, nullptr), 0);
    enables = calls_of(kdsim::Vxi11Server::kEnableSrq);
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[1].flags, 0);
}

TEST_F(Netinst, ACallbackWithAShortHandleCallsNothingAndWritesItsLine) {
    srq_runs = 0;
    INST dev = open("inst0");
    ASSERT_NE(dev, 0);
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    vx->srq_handle_bytes(3);
    send(dev, "*SRE 16\n");
    send(dev, "*IDN?\n");
    take_reply(dev);
    vx->srq_handle_bytes(-1);
    send(dev, "*IDN?\n");  // a good one after it: the bad one was served first
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(srq_runs, 1);
    EXPECT_NE(log().find("ilan<> Error, server returned invalid handle with SRQ\n"), std::string::npos);
}

// Mend: the interrupt channel ends with the connection it was made on, so
// the connection made after the last close makes it again.
TEST_F(Netinst, ANewConnectionToTheHostMakesTheInterruptChannelAgain) {
    srq_runs = 0;
    INST dev = open("inst0");
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    iclose(dev);
    dev = open("inst0");
    ASSERT_NE(dev, 0);
    EXPECT_EQ(vx->core_connections(), 2u);
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kCreateIntrChan).size(), 2u);
    send(dev, "*SRE 16\n");
    send(dev, "*IDN?\n");
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(last_id, dev);
}

// The LAN interface session hears a LAN instrument's service requests
// through one link on the empty name per host.
TEST_F(Netinst, TheLanInterfaceSessionHearsTheInstrumentsThroughAnEmptyNameLink) {
    srq_runs = 0;
    INST lan = iopen("lan1");
    ASSERT_NE(lan, 0);
    ASSERT_EQ(ionsrq(lan, on_srq), 0);
    INST dev = open("inst0");
    ASSERT_NE(dev, 0);
    auto links = calls_of(kdsim::Vxi11Server::kCreateLink);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].data, "");
    send(dev, "*SRE 16\n");
    send(dev, "*IDN?\n");
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(last_id, lan);
}

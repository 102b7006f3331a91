// What the simulated LAN servers keep of their calls: a bounded log, and no
// device name past the longest one a link may be made on.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "kdsim/call_ring.h"
#include "kdsim/lan_gateway.h"
#include "kdsim/vxi11_server.h"
#include "l_core.h"
#include "rpc_channel.h"
#include "std_core.h"

namespace {

// Values 0 to kLoggedCalls + 9 go in, ten more than the ring holds, so 0 to 9 fall out and the
// kept run starts at 10.
TEST(CallRing, KeepsTheLatestCallsOldestFirst) {
    kdsim::CallRing<size_t> ring;
    for (size_t i = 0; i < kdsim::kLoggedCalls + 10; ++i) ring.push(i);
    std::vector<size_t> kept = ring.in_order();
    ASSERT_EQ(kept.size(), kdsim::kLoggedCalls);
    EXPECT_EQ(kept.front(), 10u);
    EXPECT_EQ(kept.back(), kdsim::kLoggedCalls + 9);
    // The ring is full and has wrapped by now, so a position or count left over from before the
    // clear would show up as extra or old values beside the 7.
    ring.clear();
    ring.push(7);
    EXPECT_EQ(ring.in_order(), std::vector<size_t>{7});
}

// Names at, just above and far above the limit: the limit's name is only
// unknown (3), the longer ones are refused as a bad parameter (5).
struct NameCase {
    size_t length;
    int error;
};
// Both servers' tests run through this table, so the two must agree on the limit and on the error
// numbers.
const NameCase kNames[] = {{kdsim::kMaxDeviceName, 3}, {kdsim::kMaxDeviceName + 1, 5}, {1u << 20, 5}};

TEST(LanGatewayLog, StaysBoundedAndRefusesOverlongNames) {
    auto gw = kdsim::LanGateway::start();
    ASSERT_TRUE(gw);
    gw->add_gpib("kdib7", 7, 5, "");
    CLIENT *c = channel(gw->port(), LAN_CORE);
    ASSERT_NE(c, nullptr);
    for (const NameCase &n : kNames) {
        std::string name(n.length, 'x');
        lan_connect_parms cp = {0, name.data()};
        lan_connect_resp cr = {};
        // A refused name still makes a successful RPC: the refusal travels in the reply's error
        // field, so the two are checked apart.
        ASSERT_EQ(lan_connect_1(&cp, &cr, c), RPC_SUCCESS);
        EXPECT_EQ(cr.error, n.error) << n.length;
    }
    lan_connect_parms cp = {0, const_cast<char *>("kdib7,5")};
    lan_connect_resp cr = {};
    ASSERT_EQ(lan_connect_1(&cp, &cr, c), RPC_SUCCESS);
    ASSERT_EQ(cr.error, 0);
    lan_generic_parms gp = {cr.lid, 0, 1000};
    lan_error_resp er = {};
    // These triggers alone overfill the log by five, whatever the connects before them left in it,
    // so its size must be exactly the limit.
    for (size_t i = 0; i < kdsim::kLoggedCalls + 5; ++i) ASSERT_EQ(lan_trigger_1(&gp, &er, c), RPC_SUCCESS);
    std::vector<kdsim::LanGateway::Call> calls = gw->calls();
    ASSERT_EQ(calls.size(), kdsim::kLoggedCalls);
    // A log that stopped recording when full would pass the size check too; a trigger at the end
    // shows that the newest calls are kept.
    EXPECT_EQ(calls.back().proc, kdsim::LanGateway::kTrigger);
    clnt_destroy(c);
}

TEST(Vxi11ServerLog, StaysBoundedAndKeepsNoOverlongName) {
    auto vx = kdsim::Vxi11Server::start();
    ASSERT_TRUE(vx);
    vx->add_instrument("inst0", "");
    CLIENT *c = channel(vx->port(), DEVICE_CORE);
    ASSERT_NE(c, nullptr);
    for (const NameCase &n : kNames) {
        std::string name(n.length, 'x');
        Create_LinkParms cp = {0, false, 0, name.data()};
        Create_LinkResp cr = {};
        ASSERT_EQ(create_link_1(&cp, &cr, c), RPC_SUCCESS);
        EXPECT_EQ(cr.error, n.error) << n.length;
        // Read again after each create_link, so that back() is the call just made.
        std::vector<kdsim::Vxi11Server::Call> calls = vx->calls();
        ASSERT_FALSE(calls.empty());
        // The log notes the length asked for even where it cuts the name: for the last case size
        // is 1048576, while data stays within kMaxDeviceName.
        EXPECT_EQ(calls.back().size, n.length);
        EXPECT_LE(calls.back().data.size(), kdsim::kMaxDeviceName);
    }
    Create_LinkParms cp = {0, false, 0, const_cast<char *>("inst0")};
    Create_LinkResp cr = {};
    ASSERT_EQ(create_link_1(&cp, &cr, c), RPC_SUCCESS);
    ASSERT_EQ(cr.error, 0);
    // Triggers need a live link, hence the valid connect after the refused ones.
    Device_GenericParms gp = {cr.lid, 0, 1000, 1000};
    Device_Error er = {};
    for (size_t i = 0; i < kdsim::kLoggedCalls + 5; ++i) ASSERT_EQ(device_trigger_1(&gp, &er, c), RPC_SUCCESS);
    std::vector<kdsim::Vxi11Server::Call> calls = vx->calls();
    ASSERT_EQ(calls.size(), kdsim::kLoggedCalls);
    EXPECT_EQ(calls.back().proc, kdsim::Vxi11Server::kTrigger);
    clnt_destroy(c);
}

}  // namespace

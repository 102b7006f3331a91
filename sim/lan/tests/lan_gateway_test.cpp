// The simulated gateway on the wire, through the protocol's own stubs.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "kdsim/lan_gateway.h"
#include "l_core.h"
#include "rpc_channel.h"

namespace {

// The steps build on each other over one connection: the read takes the answer to the write before
// it, and the lock part needs the first link still open.
TEST(LanGateway, ConnectWriteReadAndLockOverTheWire) {
    auto gw = kdsim::LanGateway::start();
    ASSERT_TRUE(gw);
    gw->add_gpib("kdib7", 7, 5, "KDIO,SIM-GATEWAY,0,1.0");
    CLIENT *c = channel(gw->port(), LAN_CORE);
    ASSERT_NE(c, nullptr);

    lan_connect_parms cp = {0, const_cast<char *>("kdib7,5")};
    lan_connect_resp cr = {};
    ASSERT_EQ(lan_connect_1(&cp, &cr, c), RPC_SUCCESS);
    EXPECT_EQ(cr.error, 0);
    EXPECT_EQ(cr.sesstype, 2);
    EXPECT_EQ(cr.primary, 5);
    EXPECT_EQ(cr.abort_port, gw->abort_port());
    EXPECT_EQ(cr.max_recv_size, 4096u);

    char idn[] = "*IDN?\n";
    // The count of 6 covers the five characters of the query and its newline, not the string's
    // closing null.
    lan_write_parms wp = {cr.lid, 1000, 8, {6, idn}};
    lan_write_resp wr = {};
    ASSERT_EQ(lan_write_1(&wp, &wr, c), RPC_SUCCESS);
    EXPECT_EQ(wr.size, 6u);

    // Termination character first, then the rest with END.
    lan_read_parms rp = {cr.lid, 100, 1000, 0x80, ','};
    lan_read_resp rr = {};
    ASSERT_EQ(lan_read_1(&rp, &rr, c), RPC_SUCCESS);
    // The termination character is delivered as part of the data, and ends the read after 5 of the
    // 100 bytes allowed.
    EXPECT_EQ(std::string(rr.data.data_val, rr.data.data_len), "KDIO,");
    EXPECT_EQ(rr.reason, 2);
    // Decoding the reply allocated data_val, so it is freed before rr is used for the next read.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_lan_read_resp), reinterpret_cast<char *>(&rr));
    // With the flag gone the commas left in the answer no longer stop the read, which runs to the
    // newline the gateway put after the configured text.
    rp.flags = 0;
    rr = {};
    ASSERT_EQ(lan_read_1(&rp, &rr, c), RPC_SUCCESS);
    EXPECT_EQ(std::string(rr.data.data_val, rr.data.data_len), "SIM-GATEWAY,0,1.0\n");
    EXPECT_EQ(rr.reason, 4);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_lan_read_resp), reinterpret_cast<char *>(&rr));

    // A second link's lock waits for the first's; the first's unlock frees it.
    lan_connect_resp cr2 = {};
    ASSERT_EQ(lan_connect_1(&cp, &cr2, c), RPC_SUCCESS);
    lan_lock_parms lp = {cr.lid, 0, 0};
    lan_error_resp er = {};
    ASSERT_EQ(lan_lock_1(&lp, &er, c), RPC_SUCCESS);
    EXPECT_EQ(er.error, 0);
    lan_lock_parms lp2 = {cr2.lid, 0, 0};
    ASSERT_EQ(lan_lock_1(&lp2, &er, c), RPC_SUCCESS);
    EXPECT_EQ(er.error, 11);
    // The second link does not hold the lock, so its unlock is refused with 12 and must leave the
    // first link's lock in place.
    long lid2 = cr2.lid;
    ASSERT_EQ(lan_unlock_1(&lid2, &er, c), RPC_SUCCESS);
    EXPECT_EQ(er.error, 12);
    long lid = cr.lid;
    ASSERT_EQ(lan_disconnect_1(&lid, &er, c), RPC_SUCCESS);  // releases the lock
    // The same request that got 11 above now gets 0; only the first link's end lies between as a
    // cause.
    ASSERT_EQ(lan_lock_1(&lp2, &er, c), RPC_SUCCESS);
    EXPECT_EQ(er.error, 0);
    clnt_destroy(c);
}

TEST(LanGateway, UnknownNamesAndProgramsAreRefused) {
    auto gw = kdsim::LanGateway::start();
    ASSERT_TRUE(gw);
    CLIENT *c = channel(gw->port(), LAN_CORE);
    ASSERT_NE(c, nullptr);
    lan_connect_parms cp = {0, const_cast<char *>("nothing")};
    lan_connect_resp cr = {};
    ASSERT_EQ(lan_connect_1(&cp, &cr, c), RPC_SUCCESS);
    EXPECT_EQ(cr.error, 3);
    clnt_destroy(c);

    // Given a port, clnttcp_create just connects and does not ask whether the program is served
    // there, so the channel is made and the first call brings the refusal, at the RPC level and
    // not in er.
    CLIENT *wrong = channel(gw->port(), LAN_ASYNC);
    ASSERT_NE(wrong, nullptr);
    long lid = 1;
    lan_error_resp er = {};
    EXPECT_EQ(lan_abort_1(&lid, &er, wrong), RPC_PROGUNAVAIL);
    clnt_destroy(wrong);
}

}  // namespace

// Writes in chunks of the server's maximum, reads until a reason, and the
// forwarded commands.
#include <cstring>
#include <vector>

#include "lan_fixture.h"

using namespace lantest;
using kdsim::LanGateway;

TEST_F(Lan, WritesAreCutAtTheMaximumWithEndOnTheLastChunk) {
    gw->set_max_recv_size(16);
    INST id = open_device();
    ASSERT_NE(id, 0);
    const std::string text = "TRAC:POIN 3;*CLS";  // 16 bytes
    // A write of exactly 16 bytes goes out as one chunk with END and no empty one after it; 17
    // bytes become 16 without END and 1 with it.
    struct Case {
        std::string data;
        std::vector<std::pair<uint32_t, int32_t>> writes;  // size, END flag
    } cases[] = {
        {text, {{16, 8}}},
        {text + "\n", {{16, 0}, {1, 8}}},
        {text + text + text + "\n", {{16, 0}, {16, 0}, {16, 0}, {1, 8}}},
    };
    for (const auto &c : cases) {
        // Drops the calls of the open and of the case before, so that only this write's chunks are
        // compared.
        gw->clear_calls();
        uint32_t n = 0;
        ASSERT_EQ(isend(id, c.data.data(), static_cast<uint32_t>(c.data.size()), 1, &n), 0);
        EXPECT_EQ(n, c.data.size());
        std::vector<std::pair<uint32_t, int32_t>> seen;
        for (const auto &call : gw->calls())
            if (call.proc == LanGateway::kWrite) seen.emplace_back(call.size, call.flags & 8);
        EXPECT_EQ(seen, c.writes) << c.data;
    }
}

TEST_F(Lan, ReadsEndAtTheirReasonAndSizeZeroSendsNothing) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    uint32_t n = 0;
    ASSERT_EQ(isend(id, "*IDN?\n", 6, 1, &n), 0);
    gw->clear_calls();
    char buf[64] = {};
    int reason = 0;
    // Size 0 is answered without the server, and the waiting reply stays whole for the next read.
    ASSERT_EQ(irecv(id, buf, 0, &reason, &n), 0);
    EXPECT_EQ(reason, I_TERM_MAXCNT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(count(LanGateway::kRead), 0u);

    // Takes 4 of the reply's 23 bytes, so the count ends the read; the next one gets the other 19
    // and stops at END, short of the 64 asked for.
    ASSERT_EQ(irecv(id, buf, 4, &reason, &n), 0);
    EXPECT_EQ(std::string(buf, n), "KDIO");
    EXPECT_EQ(reason, I_TERM_MAXCNT);
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &n), 0);
    EXPECT_EQ(std::string(buf, n), ",SIM-GATEWAY,0,1.0\n");
    EXPECT_EQ(reason, I_TERM_END);
    // One server call for each of the two reads: once a reason has come, the driver does not ask
    // again.
    EXPECT_EQ(count(LanGateway::kRead), 2u);
    // Nothing more to read: the server's I/O timeout.
    itimeout(id, 50);
    EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &n), I_ERR_TIMEOUT);
}

TEST_F(Lan, CommandsGoToTheServerAndShortRepliesReplaceOnlyTheirBytes) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    EXPECT_EQ(idevclr(id), 0);
    EXPECT_EQ(itrigger(id), 0);
    // Starts at a value other than the expected 0, so the status byte must really be stored.
    unsigned char stb = 0xFF;
    EXPECT_EQ(irecvstb(id, &stb), 0);
    EXPECT_EQ(stb, 0);
    EXPECT_EQ(count(LanGateway::kClear), 1u);
    EXPECT_EQ(count(LanGateway::kTrigger), 1u);
    EXPECT_EQ(count(LanGateway::kReadstb), 1u);

    struct Case {
        int32_t limit;     // the server's reply cut to this many bytes (-1: whole)
        size_t replaced;   // bytes of the caller's block replaced
    } cases[] = {{-1, 4}, {1, 1}, {0, 0}};
    for (const auto &c : cases) {
        gw->short_docmd_replies(c.limit);
        unsigned char block[8];
        // The fill makes untouched bytes visible. The whole reply is 4 bytes for a block of 8, so
        // even uncut it must leave bytes 4 to 7 alone; cut to 1 it replaces byte 0 only, and the
        // command still succeeds.
        std::memset(block, 0xAA, sizeof block);
        ASSERT_EQ(icmd(id, VORBA_CMD_DEVSTATUS, 8, 4, block), 0);
        for (size_t i = 0; i < sizeof block; ++i)
            EXPECT_EQ(block[i] == 0xAA, i >= c.replaced) << "limit " << c.limit << " byte " << i;
    }
    EXPECT_EQ(icmd(id, 0x12345, 0, 0, nullptr), I_ERR_NOTSUPP);  // forwarded, the server's answer
}

// The TCP/IP instrument driver through TOVL against the simulated VXI-11
// server: its entry, device names, docmd answers, the requests it sends
// and whole reads around the server's reply chunk.
#include <vector>

#include "netinst_fixture.h"
#include "winhost/loader.h"

using namespace netinsttest;

// Fetches the driver's table straight from the library with no session opened, so only what
// getentry fills in is judged.
TEST_F(Netinst, TheEntryNamesTheDriverAndTheLanInterfaceType) {
    HMODULE m = LoadLibraryA("netinst31.dll");
    ASSERT_NE(m, nullptr);
    auto getentry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(m, "netinst_getentry"));
    ASSERT_NE(getentry, nullptr);
    vorba_table table = {};
    vorba_info info = {};
    getentry(&table, &info);
    EXPECT_EQ(std::string(info.cardname), "The TCP/INST Vorba Driver");
    // The text has 25 characters; comparing 26 bytes takes in the terminating null as well.
    EXPECT_EQ(std::memcmp(info.cardname, "The TCP/INST Vorba Driver", 26), 0);
    EXPECT_EQ(info.intftype, VORBA_INTF_LAN);
    EXPECT_NE(table.open, nullptr);
    EXPECT_EQ(table.map, nullptr);
    FreeLibrary(m);
}

TEST_F(Netinst, SessionsTakeTheirNumbersFromTheDeviceName) {
    for (const char *extra : {"gpib0x", "vxi0,24", "vxi"}) vx->add_instrument(extra, "");
    struct Case {
        const char *name;
        // -1 marks an address part the name does not give: gpib0,7 has primary 7 and secondary -1.
        int32_t intftype, sesstype, primary, secondary;
        // type_result is expected of both INTFTYPE and SESSTYPE. gpib0x opens, yet all three
        // questions are refused while the values are still set to 0, 0 and -1, -1.
        int type_result, addr_result;
    } cases[] = {
        {"inst0", 9, 2, -1, -1, 0, 0},       {"gpib0,7,2", 1, 2, 7, 2, 0, 0}, {"gpib0,7", 1, 2, 7, -1, 0, 0},
        {"gpib0", 1, 1, -1, -1, 0, 0},       {"gpib0x", 0, 0, -1, -1, I_ERR_NOTSUPP, I_ERR_NOTSUPP},
        {"vxi0,24", 2, 2, 24, -1, 0, 0},     {"vxi", 2, 2, -1, -1, 0, 0},
    };
    for (const Case &c : cases) {
        INST id = open(c.name);
        ASSERT_NE(id, 0) << c.name;
        // No row expects -5, so a first answer or a secondary address that is not written is
        // noticed even when the call is refused.
        int32_t v[2] = {-5, -5};
        EXPECT_EQ(icmd(id, VORBA_CMD_INTFTYPE, 4, 4, v), c.type_result) << c.name;
        EXPECT_EQ(v[0], c.intftype) << c.name;
        EXPECT_EQ(icmd(id, VORBA_CMD_SESSTYPE, 4, 4, v), c.type_result) << c.name;
        EXPECT_EQ(v[0], c.sesstype) << c.name;
        EXPECT_EQ(icmd(id, VORBA_CMD_DEVADDR, 8, 4, v), c.addr_result) << c.name;
        EXPECT_EQ(v[0], c.primary) << c.name;
        EXPECT_EQ(v[1], c.secondary) << c.name;
        // Refused, yet it must write 0: v[0] still holds the primary address from DEVADDR, which
        // is -1, 7 or 24 in these rows.
        EXPECT_EQ(icmd(id, VORBA_CMD_GETLU, 4, 4, v), I_ERR_NOTSUPP) << c.name;
        EXPECT_EQ(v[0], 0) << c.name;
        uint16_t version[2] = {};
        EXPECT_EQ(icmd(id, VORBA_CMD_VERSION, 4, 2, version), 0) << c.name;
        EXPECT_EQ(version[0], 13);
        EXPECT_EQ(version[1], 3);
        EXPECT_EQ(icmd(id, VORBA_CMD_GATEWAYTYPE, 4, 4, v), 0) << c.name;
        // A type 9 session answers 0 and the others 9, so gpib0 (type 1) and even gpib0x (type 0)
        // both give 9.
        EXPECT_EQ(v[0], c.intftype == 9 ? 0 : 9) << c.name;
        iclose(id);
    }
}

TEST_F(Netinst, ClearsAndForwardedCodesBecomeTheRequestsOfTheProtocol) {
    INST intf = open("gpib0");
    INST dev = open("gpib0,7");
    ASSERT_TRUE(intf && dev);
    vx->clear_calls();
    // Clearing an interface session goes out as a docmd without data, not as the protocol's clear
    // request, which is what the device session sends below.
    EXPECT_EQ(icmd(intf, VORBA_CMD_CLEAR, 0, 0, nullptr), 0);
    auto docmds = calls_of(kdsim::Vxi11Server::kDocmd);
    ASSERT_EQ(docmds.size(), 1u);
    EXPECT_EQ(docmds[0].cmd, 0x20010);
    EXPECT_EQ(docmds[0].datasize, 1);
    EXPECT_EQ(docmds[0].size, 0u);
    EXPECT_TRUE(calls_of(kdsim::Vxi11Server::kClear).empty());

    EXPECT_EQ(icmd(dev, VORBA_CMD_CLEAR, 0, 0, nullptr), 0);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kClear).size(), 1u);

    vx->clear_calls();
    // These eight codes are refused inside the driver: the check after the loop finds that no
    // request reached the server for any of them.
    for (int32_t code : {0x20005, 0x20006, 0x2000B, 0x2000D, 0x10000, 0x1FFFF, 0x30000, 0x5FFFF}) {
        int32_t v = 0;
        EXPECT_EQ(icmd(dev, code, 4, 4, &v), I_ERR_NOTSUPP) << std::hex << code;
    }
    EXPECT_TRUE(vx->calls().empty());

    // The caller passes no data; the driver supplies the single byte 0x11 itself and sends it
    // under command 0x20000.
    EXPECT_EQ(icmd(intf, VORBA_CMD_GPIB_LLO, 0, 0, nullptr), 0);
    docmds = calls_of(kdsim::Vxi11Server::kDocmd);
    ASSERT_EQ(docmds.size(), 1u);
    EXPECT_EQ(docmds[0].cmd, 0x20000);
    EXPECT_EQ(docmds[0].datasize, 1);
    EXPECT_EQ(docmds[0].data, "\x11");

    // Another code goes unchanged; the server's Device_ErrorCode comes back
    // as it is.
    vx->clear_calls();
    char busstatus[2] = {1, 0};
    EXPECT_EQ(icmd(intf, VORBA_CMD_GPIB_BUSSTATUS, 2, 2, busstatus), I_ERR_NOTSUPP);
    docmds = calls_of(kdsim::Vxi11Server::kDocmd);
    ASSERT_EQ(docmds.size(), 1u);
    EXPECT_EQ(docmds[0].cmd, VORBA_CMD_GPIB_BUSSTATUS);
    // The length 2 is needed because the second byte is null and would end a plain literal; the
    // two bytes arrive in the caller's order.
    EXPECT_EQ(docmds[0].data, std::string("\x01\x00", 2));
    EXPECT_EQ(isetintr(dev, 1, 1), I_ERR_NOTSUPP);
}

TEST_F(Netinst, TheLanInterfaceSessionAnswersItselfAndSendsNothing) {
    // Opened with no host and no device name. The record is not cleared in this test, so the empty
    // check at the end covers the open as well.
    INST lan = iopen("lan1");
    ASSERT_NE(lan, 0);
    int32_t v[2] = {};
    EXPECT_EQ(icmd(lan, VORBA_CMD_INTFTYPE, 4, 4, v), 0);
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(icmd(lan, VORBA_CMD_CLEAR, 0, 0, nullptr), I_ERR_NOTSUPP);
    EXPECT_EQ(icmd(lan, VORBA_CMD_GPIB_LLO, 0, 0, nullptr), I_ERR_NOTSUPP);
    EXPECT_EQ(icmd(lan, VORBA_CMD_GETLU, 4, 4, v), I_ERR_NOTSUPP);
    EXPECT_TRUE(vx->calls().empty());
}

TEST_F(Netinst, RequestsCarryTheTimeoutTwiceAndTheMaskedFlags) {
    INST dev = open("inst0");
    ASSERT_NE(dev, 0);
    auto links = calls_of(kdsim::Vxi11Server::kCreateLink);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].flags, 0);  // lockDevice FALSE
    // open() sets 5000 only after iopen returns, so the link request goes out before that timeout
    // is set.
    EXPECT_EQ(links[0].lock_timeout, 0u);
    EXPECT_EQ(links[0].data, "inst0");
    vx->clear_calls();
    send(dev, "*RST\n");
    auto w = calls_of(kdsim::Vxi11Server::kWrite);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].io_timeout, 5000u);
    EXPECT_EQ(w[0].lock_timeout, 5000u);
    EXPECT_EQ(w[0].flags & VORBA_FLAG_END, VORBA_FLAG_END);
    // 0x89 is 0x80, 0x08 and 0x01 together; a write with any other bit set fails here.
    EXPECT_EQ(w[0].flags & ~0x89, 0);
    EXPECT_EQ(ilock(dev), 0);
    EXPECT_EQ(iunlock(dev), 0);
    auto l = calls_of(kdsim::Vxi11Server::kLock);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].lock_timeout, 5000u);
    uint8_t stb = 0;
    EXPECT_EQ(irecvstb(dev, &stb), 0);
    ASSERT_EQ(calls_of(kdsim::Vxi11Server::kReadstb).size(), 1u);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kReadstb)[0].io_timeout, 5000u);
}

// The driver's table without TOVL: every flag bit reaches write, only
// waitlock, END and termchrset are sent; a timeout of 0 goes as
// 0x7FFFFFFF once the LAN timeout is infinite (tovl_infinity 0).
TEST_F(Netinst, AZeroTimeoutGoesAsTheLargestAndFlagsAreMasked) {
    HMODULE m = LoadLibraryA("netinst31.dll");
    ASSERT_NE(m, nullptr);
    auto getentry = reinterpret_cast<vorba_getentry_fn>(GetProcAddress(m, "netinst_getentry"));
    vorba_table t = {};
    vorba_info info = {};
    getentry(&t, &info);
    std::string port = std::to_string(vx->port());
    char infinity[] = "0", delta[] = "25";
    // The slots follow the fixture's PARAMS line after its first five names: 0 is tovl_infinity, 1
    // lan_delta, 4 core_port. Slots 2 and 3 stay null.
    info.hwarg[0] = infinity;
    info.hwarg[1] = delta;
    info.hwarg[4] = port.data();
    void *s = nullptr;
    ASSERT_EQ(t.open(nullptr, -1, -1, 0, "127.0.0.1", "inst0", &info, &s), 0);
    uint32_t n = 0;
    ASSERT_EQ(t.write(s, 0xFF, 0, "*RST\n", 5, &n), 0);
    auto w = calls_of(kdsim::Vxi11Server::kWrite);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].flags, 0x89);
    EXPECT_EQ(w[0].io_timeout, 0x7FFFFFFFu);
    EXPECT_EQ(w[0].lock_timeout, 0x7FFFFFFFu);
    EXPECT_EQ(t.close(s), 0);
    FreeLibrary(m);
}

TEST_F(Netinst, DeviceNamesReachTheServerAsDataAndItsErrorsComeBackUnchanged) {
    const char *name = "inst0; *RST'\"$(x)";
    EXPECT_EQ(iopen(address(name).c_str()), 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADADDR);  // the server's 3, device not accessible
    auto links = calls_of(kdsim::Vxi11Server::kCreateLink);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].data, name);
    INST intf = open("gpib0");
    char buf[8];
    uint32_t got = 0;
    int reason = 0;
    EXPECT_EQ(irecv(intf, buf, sizeof buf, &reason, &got), I_ERR_NOTSUPP);
}

// A create_link reply whose maxRecvSize no server may give fails the open
// with I_ERR_IO and gives the server's link back.
TEST_F(Netinst, ALinkWithAMaxRecvSizeBelowTheStandardsLeastIsRefusedAndDestroyed) {
    // The first three lie under the least accepted size, 1024, and the last over the greatest,
    // 0x7FFFFFFF.
    for (uint32_t size : {0u, 1u, 1023u, 0xFFFFFFFFu}) {
        vx->set_max_recv_size(size);
        vx->clear_calls();
        EXPECT_EQ(iopen(address("inst0").c_str()), 0) << size;
        EXPECT_EQ(igeterrno(), I_ERR_IO) << size;
        // The link exists on the server by the time its size is refused, so one destroy_link must
        // follow or links() would stay at 1.
        EXPECT_EQ(calls_of(kdsim::Vxi11Server::kDestroyLink).size(), 1u) << size;
        EXPECT_EQ(vx->links(), 0u) << size;
    }
    vx->set_max_recv_size(kChunk);
    EXPECT_NE(open("inst0"), 0);
}

// Whole reads of answers around the server's reply chunk L: with a larger
// buffer and with one of exactly n bytes, each read gives n bytes and END
// and the next query still answers.
TEST_F(Netinst, AnswersAroundTheReplyChunkReadWholeWithEnd) {
    INST dev = open("inst0");
    ASSERT_NE(dev, 0);
    for (bool split : {false, true}) {
        vx->end_in_empty_reply(split);
        // n runs from 1021 to 1027: answers that leave room in one reply, fill it exactly at 1024,
        // or spill 1 to 3 bytes into a second.
        for (uint32_t n = kChunk - 3; n <= kChunk + 3; ++n) {
            for (bool exact : {false, true}) {
                send(dev, "TEST:DATA? " + std::to_string(n) + "\n");
                std::vector<char> buf(exact ? n : 4 * kChunk);
                uint32_t got = 0;
                int reason = 0;
                ASSERT_EQ(irecv(dev, buf.data(), static_cast<uint32_t>(buf.size()), &reason, &got), 0) << n;
                EXPECT_EQ(got, n) << n << " exact " << exact << " split " << split;
                EXPECT_EQ(buf[n - 1], '\n');
                // With END in an empty reply of its own, a buffer of exactly n
                // is full before it comes: the read ends on the count.
                const int want = split && exact ? I_TERM_MAXCNT : I_TERM_END;
                EXPECT_TRUE(reason & want) << n << " exact " << exact << " split " << split << " reason " << reason;
            }
        }
        // In the split pass the last read, 1027 bytes into an exact buffer, ended before the empty
        // END reply; this query shows that the leftover does not spoil the next answer.
        send(dev, "*IDN?\n");
        char idn[64] = {};
        uint32_t got = 0;
        int reason = 0;
        ASSERT_EQ(irecv(dev, idn, sizeof idn - 1, &reason, &got), 0);
        EXPECT_EQ(std::string(idn, got), std::string(kIdentity) + "\n");
        EXPECT_TRUE(reason & I_TERM_END);
    }
}

// Mend: a server answering reads with no bytes, no reason and no error
// ends the read with I_ERR_IO after kEmptyReadReplies (8) of them; fewer
// are asked past.
TEST_F(Netinst, ReadsThatMakeNoProgressEndAfterEightEmptyReplies) {
    INST dev = open("inst0");
    ASSERT_NE(dev, 0);
    send(dev, "*IDN?\n");
    char buf[64];
    uint32_t got = 0;
    int reason = 0;
    // Seven empty replies are one short of the limit, so the eighth request brings the answer
    // within the same irecv.
    vx->empty_reads(7);
    ASSERT_EQ(irecv(dev, buf, sizeof buf, &reason, &got), 0);
    EXPECT_EQ(std::string(buf, got), std::string(kIdentity) + "\n");
    send(dev, "*IDN?\n");
    vx->clear_calls();
    vx->empty_reads(8);
    EXPECT_EQ(irecv(dev, buf, sizeof buf, &reason, &got), I_ERR_IO);
    EXPECT_EQ(calls_of(kdsim::Vxi11Server::kRead).size(), 8u);
    // No new query is sent: the answer to the last one was still waiting, and the failed read left
    // the session usable.
    ASSERT_EQ(irecv(dev, buf, sizeof buf, &reason, &got), 0);
    EXPECT_EQ(std::string(buf, got), std::string(kIdentity) + "\n");
}

// The driver's table, the LAN interface session and the open rules.
#include <cstring>

#include "lan_fixture.h"
#include "winhost/loader.h"

using namespace lantest;

TEST_F(Lan, GetentryFillsAllButMapAndNamesTheDriver) {
    vorba_table t{};
    vorba_info info{};
    HMODULE m = load_driver(t, info);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(info.cardname, "The TOVL/LAN Vorba Driver");
    EXPECT_EQ(info.intftype, 9);
    // The table started zeroed, so null here means that getentry put nothing in these two slots.
    EXPECT_EQ(t.map, nullptr);
    EXPECT_EQ(t.unmap, nullptr);
    for (void *slot : {(void *)t.open, (void *)t.close, (void *)t.write, (void *)t.read, (void *)t.docmd,
                       (void *)t.lock, (void *)t.unlock, (void *)t.install_srq, (void *)t.install_intr,
                       (void *)t.set_intr, (void *)t.tovlinfo, (void *)t.abort})
        EXPECT_NE(slot, nullptr);
    FreeLibrary(m);
}

TEST_F(Lan, InterfaceSessionServesOnlyItsOwnCommands) {
    INST id = iopen("lan");
    ASSERT_NE(id, 0) << igeterrno();
    uint32_t n = 0;
    char buf[8];
    int reason = 0;
    EXPECT_EQ(isend(id, "x", 1, 1, &n), I_ERR_NOTSUPP);
    EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &n), I_ERR_NOTSUPP);
    EXPECT_EQ(ilock(id), I_ERR_NOTSUPP);
    EXPECT_EQ(iunlock(id), I_ERR_NOTSUPP);
    EXPECT_EQ(isetintr(id, 1, 1), I_ERR_NOTSUPP);
    // Installing a handler succeeds even though enabling the interrupt was refused just before.
    EXPECT_EQ(ionintr(id, [](INST, int32_t, int32_t) {}), 0);
    struct Case {
        int32_t code;
        int error;
        int32_t value;
    } cases[] = {{VORBA_CMD_INTFTYPE, 0, 9}, {VORBA_CMD_SESSTYPE, 0, 1},      {VORBA_CMD_GETLU, 0, 30},
                 {VORBA_CMD_GATEWAYTYPE, 0, 0}, {VORBA_CMD_CLEAR, I_ERR_NOTSUPP, -7}, {0x60002, I_ERR_NOTSUPP, -7},
                 {VORBA_CMD_PAGES, I_ERR_NOTSUPP, -7}};
    for (const auto &c : cases) {
        // No command answers -7, so finding it afterwards shows that a refused command left the
        // caller's block alone.
        int32_t v = -7;
        EXPECT_EQ(icmd(id, c.code, 4, 4, &v), c.error) << c.code;
        EXPECT_EQ(v, c.value) << c.code;
    }
    // The block is 4 bytes in units of 2, so the version comes as two 16-bit numbers.
    uint16_t version[2] = {};
    ASSERT_EQ(icmd(id, VORBA_CMD_VERSION, 4, 2, version), 0);
    EXPECT_EQ(version[0], 13);
    EXPECT_EQ(version[1], 3);
    EXPECT_EQ(iclose(id), 0);
    EXPECT_TRUE(gw->calls().empty());  // nothing reached the server
}

TEST_F(Lan, BadAddressesAreRefusedWithTheirLines) {
    struct Case {
        const char *address;
        int error;
        const char *line;  // null: no line
    } cases[] = {
        {"lan,5", I_ERR_INVLADDR, "ilan<> Error 21, primary address invalid for LAN"},
        {"lan,-2", 0, nullptr},  // not an address TOVL takes
        {"lan[]:kdib7,5", I_ERR_INVLADDR, nullptr},
        {"lan:kdib7,5", I_ERR_INVLADDR, nullptr},
        {"lan[127.0.0.1]:", I_ERR_INVLADDR, nullptr},
        {"lan[no.such.host.invalid]:kdib7,5", I_ERR_SYMNAME, "ilan<> Error 2, bad hostname, gethostbyname() failed"},
        {"lan[127.0.0.1]:nothing", I_ERR_BADADDR, "ilan<> Error 3, lan_connect() failed"},
    };
    for (const auto &c : cases) {
        if (!c.error) continue;
        // log() returns the whole file, so only the part added by this open is searched; a line
        // from an earlier case would match otherwise.
        size_t before = log().size();
        // Several cases in a row expect I_ERR_INVLADDR; resetting the last error keeps a case from
        // passing on the code its predecessor left.
        icauseerr(0, 0, 0);
        EXPECT_EQ(iopen(c.address), 0) << c.address;
        EXPECT_EQ(igeterrno(), c.error) << c.address;
        std::string added = log().substr(before);
        if (c.line)
            EXPECT_NE(added.find(c.line), std::string::npos) << c.address << ": " << added;
        else
            EXPECT_EQ(added.find("ilan<>"), std::string::npos) << c.address << ": " << added;
    }
    // Nothing was left connected on the server.
    EXPECT_EQ(count(kdsim::LanGateway::kConnect), 1u);
    // The single connect belongs to the unknown device "nothing"; the other addresses fail before
    // any call to the server. As that connect was refused, there is no link to disconnect.
    EXPECT_EQ(count(kdsim::LanGateway::kDisconnect), 0u);
}

TEST_F(Lan, DeviceSessionAnswersFromTheConnectReply) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    // Room for the 63 characters that %63t may store and the closing zero; the newline that ends
    // the reply is kept.
    char idn[64] = {};
    ASSERT_EQ(iqueryf(id, "*IDN?\n", "%63t", idn), 0);
    EXPECT_STREQ(idn, "KDIO,SIM-GATEWAY,0,1.0\n");
    int32_t v = 0;
    // The type is now that of the bus behind the gateway, 1, where the interface session "lan"
    // answers 9.
    ASSERT_EQ(cmd32(id, VORBA_CMD_INTFTYPE, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(cmd32(id, VORBA_CMD_SESSTYPE, &v), 0);
    EXPECT_EQ(v, 2);
    ASSERT_EQ(cmd32(id, VORBA_CMD_GATEWAYTYPE, &v), 0);
    EXPECT_EQ(v, 9);
    // Two 32-bit numbers, primary and secondary: kdib7,5 names primary 5 and no secondary, which
    // reads as -1. The block must hold both, so 4 bytes are refused below.
    int32_t addr[2] = {};
    ASSERT_EQ(icmd(id, VORBA_CMD_DEVADDR, 8, 4, addr), 0);
    EXPECT_EQ(addr[0], 5);
    EXPECT_EQ(addr[1], -1);
    EXPECT_EQ(icmd(id, VORBA_CMD_DEVADDR, 4, 4, addr), I_ERR_PARAM);  // too short a block

    // A device on the LAN itself is reached directly.
    INST lan_dev = open_device("lan[localhost]:lan_inst0");
    ASSERT_NE(lan_dev, 0);
    ASSERT_EQ(cmd32(lan_dev, VORBA_CMD_GATEWAYTYPE, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(iclose(lan_dev), 0);
    EXPECT_EQ(iclose(id), 0);
    // Each session sends its own disconnect when closed, although both were on the same server.
    EXPECT_EQ(count(kdsim::LanGateway::kDisconnect), 2u);
}

// 0x60002 gives the host as the address named it, 0x60000 sets the LAN timeout in ms and 0x60001
// reads it back.
TEST_F(Lan, HostNameAndLanTimeoutCommands) {
    INST id = open_device();
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0);
    char name[16];
    // The fill shows that the refused call wrote nothing, not even a shortened name.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(icmd(id, 0x60002, 9, 1, name), I_ERR_PARAM);  // "127.0.0.1" without room for its zero
    EXPECT_EQ(name[0], '#');
    // Ten bytes are just enough: nine characters and the zero.
    ASSERT_EQ(icmd(id, 0x60002, 10, 1, name), 0);
    EXPECT_STREQ(name, "127.0.0.1");

    struct Case {
        int32_t set_ms;
        int error;
        int32_t reads;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {1500, 0, 2000}, {-1, I_ERR_PARAM, 2000}, {2147483647, 0, 2147483647}};
    // The order of the cases matters, as the timeout carries over: -1 is refused and the 2000 left
    // by the case before still reads back. 1500 goes up to the next whole second, while 1 stays 1,
    // and 2147483647 stays as it is, since its next whole second would not fit in 32 bits.
    for (const auto &c : cases) {
        int32_t v = c.set_ms;
        EXPECT_EQ(icmd(intf, 0x60000, 4, 4, &v), c.error) << c.set_ms;
        ASSERT_EQ(icmd(intf, 0x60001, 4, 4, &v), 0);
        EXPECT_EQ(v, c.reads) << c.set_ms;
    }
    int32_t v = 1000;
    EXPECT_EQ(icmd(id, 0x60000, 4, 4, &v), I_ERR_NOTSUPP);  // only on the interface session
}

// The interface commands and maps on the simulated embedded controller of
// the default installation (kind 8).
#include "harness.h"
#include "velvxi.h"
#include "winhost/access.h"
#include "winhost/profile.h"

namespace {

using namespace velvxi_test;

using VelvxiCommands = Harness;

// Drives the commands through a loaded driver and a simulated bus, so that answers come from
// registers, trigger lines and device records. Each test loads the driver, opens sessions by
// logical address, with -1 for the interface, and works through the driver's table; the harness
// holds the table, the bus and the list of open sessions. Changes to the installation, such as
// further devices or another controller kind, are written before the load. Commands often use one
// buffer for question and answer, so the tests refill it between calls.
TEST_F(VelvxiCommands, BlockMovesRoutesAndRecords) {
    load();
    void *intf = nullptr, *reg = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(open(32, &reg), 0);
    auto cmd = [&](void *s, int32_t code, void *data, int32_t length) {
        return table.docmd(s, 0, 1000, code, length, 4, data);
    };
    // A route of the standard trigger, read back.
    uint32_t route[2] = {1, 0x4000};
    // TTL lines start at 0x1000 and take one bit each, so 0x4000 is TTL2.
    ASSERT_EQ(cmd(intf, 0x1000A, route, 8), 0);
    // Cleared so that the line read back must come from the driver.
    route[1] = 0;
    ASSERT_EQ(cmd(intf, 0x1000B, route, 8), 0);
    EXPECT_EQ(route[1], 0x4000u);
    uint8_t irq = 0;
    uint32_t before[10], after[10];
    ASSERT_EQ(bus.events(irq, before), 0);
    // Code 1 pulses the standard trigger, which the route above sends to TTL2; the count for that
    // line grows by one.
    ASSERT_EQ(cmd(intf, 1, nullptr, 0), 0);
    ASSERT_EQ(bus.events(irq, after), 0);
    EXPECT_EQ(after[2], before[2] + 1) << "TTL2 pulsed";
    // TTL0 out to external 0, then read.
    route[0] = 0x1000;
    route[1] = 0x1000000;
    ASSERT_EQ(cmd(intf, 0x1000A, route, 8), 0);
    route[1] = 0;
    ASSERT_EQ(cmd(intf, 0x1000B, route, 8), 0);
    EXPECT_EQ(route[1], 0x1000000u);
    // Leading TTL0 out to external 1 is not implemented on this kind.
    route[1] = 0x2000000;
    EXPECT_EQ(cmd(intf, 0x1000A, route, 8), I_ERR_NOTIMPL);
    // The configuration registers through a map and a block move.
    char *config = nullptr;
    ASSERT_EQ(table.map(reg, 0, 1000, &config, 3, 0, 1), 0);
    const uint16_t id = static_cast<uint16_t>(kdh_access_read(reinterpret_cast<uintptr_t>(config), 16));
    EXPECT_EQ(id & 0xFFF, 0x5D7);
    uint16_t copied[2] = {};
    // Two 16-bit words go from the mapping to plain memory; the first must equal the ID register
    // just read.
    velvxi_move m{reinterpret_cast<uintptr_t>(config), reinterpret_cast<uintptr_t>(copied), 2, 1};
    ASSERT_EQ(cmd(reg, 17, &m, sizeof m), 0);
    EXPECT_EQ(copied[0], id);
    m.opcode = 3;
    EXPECT_EQ(cmd(reg, 17, &m, sizeof m), I_ERR_NOTSUPP);
    // The mapping's 32-bit word validates; another does not.
    uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(config));
    EXPECT_EQ(cmd(reg, 0x40000005, &word, 4), 0);
    // 16 MiB further on lies outside the small register window.
    word += 0x1000000;
    EXPECT_EQ(cmd(reg, 0x40000005, &word, 4), I_ERR_BADMAP);
    EXPECT_EQ(table.unmap(reg, config, 3, 0, 1), 0);
    EXPECT_EQ(table.unmap(reg, config, 3, 0, 1), I_ERR_BADMAP);
    // The resource-manager record of LA 32.
    uint16_t data[48] = {32};
    // data[0] carries the logical address in, and the record then overwrites the block.
    ASSERT_EQ(cmd(intf, 0x1000F, data, sizeof data), 0);
    EXPECT_EQ(data[0], 32);
    EXPECT_EQ(data[1], 0x5D7);
    EXPECT_EQ(data[3], 0xC000);
    EXPECT_EQ(data[6], 3);
    EXPECT_EQ(data[10], 24);
    EXPECT_EQ(data[12], 0x2000);
    // The list that starts at data[16] ends with 0xFFFF, so here it is empty.
    EXPECT_EQ(data[16], 0xFFFF);
    // Logical addresses end at 255.
    data[0] = 300;
    EXPECT_EQ(cmd(intf, 0x1000F, data, sizeof data), I_ERR_PARAM);
    // 0xFFFF asks for the session's own device. The interface session has none and is refused; the
    // device session below answers with 32.
    data[0] = 0xFFFF;
    EXPECT_EQ(cmd(intf, 0x1000F, data, sizeof data), I_ERR_NOTSUPP);
    ASSERT_EQ(cmd(reg, 0x1000F, data, sizeof data), 0);
    EXPECT_EQ(data[0], 32);
    // The record takes 48 words, 96 bytes, so 94 is one word short.
    EXPECT_EQ(cmd(reg, 0x1000F, data, 94), I_ERR_PARAM) << "written only within the length";
    char names[48] = {0x00, 0x20};  // LA 32, most significant byte first
    // The name comes back in the buffer that carried the address.
    ASSERT_EQ(cmd(intf, 0x10010, names, sizeof names), 0);
    EXPECT_STREQ(names, "reg32");
    names[0] = 0x00;  // the word 0x0500 reads as LA 5: no device
    names[1] = 0x05;
    EXPECT_EQ(cmd(intf, 0x10010, names, sizeof names), I_ERR_BADADDR);
    names[0] = 0x05;  // the word 0x0005 reads as 0x0500
    names[1] = 0x00;
    EXPECT_EQ(cmd(intf, 0x10010, names, sizeof names), I_ERR_PARAM);
    uint8_t map[32] = {};
    ASSERT_EQ(cmd(intf, 0x10004, map, sizeof map), 0);
    // One bit for each logical address: 24 is bit 0 of byte 3, 32 is bit 0 of byte 4, and 32 bytes
    // cover all 256.
    EXPECT_TRUE(map[24 / 8] & (1u << (24 % 8)));
    EXPECT_TRUE(map[32 / 8] & (1u << (32 % 8)));
    // Preset to 1 so that the 0 must have been written.
    uint32_t status = 1;
    ASSERT_EQ(cmd(intf, 0x10003, &status, 4), 0);
    EXPECT_EQ(status, 0u) << "the controller's own logical address";
    EXPECT_EQ(cmd(intf, 0x10000, nullptr, 0), 0);
}

TEST_F(VelvxiCommands, DeviceMemoryAndTheSharedMemory) {
    load();
    void *intf = nullptr, *reg = nullptr, *msg = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(open(32, &reg), 0);
    ASSERT_EQ(open(24, &msg), 0);
    char *a = nullptr;
    ASSERT_EQ(table.map(reg, 0, 1000, &a, 4, 0, 1), 0);
    EXPECT_EQ(table.unmap(reg, a, 4, 0, 1), 0);
    // One page was granted above, so it is the second page that goes beyond the device's memory.
    EXPECT_EQ(table.map(reg, 0, 1000, &a, 4, 0, 2), I_ERR_BADMAP);
    EXPECT_EQ(table.map(msg, 0, 1000, &a, 4, 0, 1), I_ERR_BADMAP) << "no memory";
    // Configuration registers belong to a device, and this session has none.
    EXPECT_EQ(table.map(intf, 0, 1000, &a, 3, 0, 1), I_ERR_NOTSUPP);
    char *a24 = nullptr;
    ASSERT_EQ(table.map(intf, 0, 1000, &a24, 1, 0x20, 1), 0);
    EXPECT_EQ(static_cast<uint16_t>(kdh_access_read(reinterpret_cast<uintptr_t>(a24), 16)),
              static_cast<uint16_t>(kdh_access_read(reinterpret_cast<uintptr_t>(a24), 16)));
    EXPECT_EQ(table.unmap(intf, a24, 1, 0x20, 1), 0);
    // Nothing is mapped before the first use.
    uint32_t shared[2] = {1, 1};
    ASSERT_EQ(table.docmd(intf, 0, 0, 0x40000000, 8, 4, shared), 0);
    EXPECT_EQ(shared[1], 0u);
    char *page1 = nullptr;
    // Asking for a single page maps the shared memory as a whole; the size reported below is that
    // of all of it.
    ASSERT_EQ(table.map(intf, 0, 1000, &page1, 6, 1, 1), 0);
    velvxi_slave_memory slave{};
    ASSERT_EQ(table.docmd(intf, 0, 0, 0x40000007, sizeof slave, 4, &slave), 0);
    // Page 1 starts one page of 0x10000 bytes above the address the driver reports.
    EXPECT_EQ(page1, static_cast<char *>(slave.address) + 0x10000);
    EXPECT_EQ(slave.reserved, 0u);
    // A block one byte short is refused.
    EXPECT_EQ(table.docmd(intf, 0, 0, 0x40000007, sizeof slave - 1, 4, &slave), I_ERR_PARAM);
    ASSERT_EQ(table.docmd(intf, 0, 0, 0x40000000, 8, 4, shared), 0);
    EXPECT_EQ(shared[1], slave.size);
    EXPECT_EQ(table.unmap(intf, page1, 6, 1, 1), 0);
    ASSERT_EQ(table.docmd(intf, 0, 0, 0x40000000, 8, 4, shared), 0);
    // Unmapping a page gives up only that page's record; the memory stays for the process.
    EXPECT_EQ(shared[1], slave.size) << "still mapped";
    char *beyond = nullptr;
    // Size divided by the page size is the first page past the end: 0x100000 bytes would have
    // pages 0 to 15, and this asks for 16.
    EXPECT_EQ(table.map(intf, 0, 1000, &beyond, 6, slave.size >> 16, 1), I_ERR_NOTIMPL);
    // Released with the process's last session.
    for (void *s : opened) table.close(s);
    // The sessions in the list are closed, so they are dropped before a new one is opened.
    opened.clear();
    ASSERT_EQ(open(-1, &intf), 0);
    ASSERT_EQ(table.docmd(intf, 0, 0, 0x40000000, 8, 4, shared), 0);
    EXPECT_EQ(shared[1], 0u);
}

}  // namespace

namespace {

using namespace velvxi_test;

using VelvxiCommandFaults = Harness;

TEST_F(VelvxiCommandFaults, AProtocolErrorIsAnsweredWithItsResponse) {
    load();
    void *msg = nullptr;
    ASSERT_EQ(open(24, &msg), 0);
    ASSERT_EQ(bus.fault(24, kdsim::VxiFault::WsError, 0xFFF8), 0);
    // The low half holds the command, and the flag asks for the response to be read as well.
    uint32_t word = 0xCFFF | VORBA_VXI_WS_RESPONSE;
    EXPECT_EQ(table.docmd(msg, 0, 1000, 0x10005, 4, 4, &word), I_ERR_IO);
    // On a protocol error the low half returns the error response and bit 0x10000 marks it.
    EXPECT_EQ(word, 0xFFF8u | 0x10000u);
    word = 0xCFFF | VORBA_VXI_WS_RESPONSE;  // read STB: the module answers with its status byte
    // The same command now succeeds, so the fault spoiled just one exchange.
    ASSERT_EQ(table.docmd(msg, 0, 1000, 0x10005, 4, 4, &word), 0);
    EXPECT_EQ(word & 0x10000u, 0u);
    uint8_t stb = 0xAA;
    EXPECT_EQ(table.docmd(msg, 0, 1000, 3, 1, 1, &stb), 0);
    // Code 3 fetches the status byte by itself and must agree with the low byte of the raw answer.
    EXPECT_EQ(stb, static_cast<uint8_t>(word));
}

TEST_F(VelvxiCommandFaults, APushWritesEveryUnitToOneAddress) {
    load();
    void *reg = nullptr;
    ASSERT_EQ(open(32, &reg), 0);
    char *memory = nullptr;
    ASSERT_EQ(table.map(reg, 0, 1000, &memory, 4, 0, 1), 0);
    const auto at = [&](int offset) { return reinterpret_cast<uintptr_t>(memory) + offset; };
    // A mark in the second word, which a push that moved its destination on would overwrite.
    kdh_access_write(at(2), 16, 0x5555);
    const uint16_t values[3] = {0x1111, 0x2222, 0x3333};
    // Opcode -11 steps through the source and keeps the destination, so 0x1111 and 0x2222 are
    // overwritten in turn and 0x3333 stays.
    velvxi_move m{reinterpret_cast<uintptr_t>(values), at(0), 3, -11};
    ASSERT_EQ(table.docmd(reg, 0, 1000, 17, sizeof m, 4, &m), 0);
    EXPECT_EQ(kdh_access_read(at(0), 16), 0x3333u);
    EXPECT_EQ(kdh_access_read(at(2), 16), 0x5555u) << "the next word is left alone";
    m.opcode = 1;  // a copy fills both
    m.count = 2;
    ASSERT_EQ(table.docmd(reg, 0, 1000, 17, sizeof m, 4, &m), 0);
    EXPECT_EQ(kdh_access_read(at(2), 16), 0x2222u);
    m.count = 0x80000000u;  // its bytes do not fit 32 bits
    // At two bytes each that is 0x100000000, which would wrap to 0.
    EXPECT_EQ(table.docmd(reg, 0, 1000, 17, sizeof m, 4, &m), I_ERR_PARAM);
}

TEST_F(VelvxiCommandFaults, RecordsOfDevicesBehindMxiAndTheirOwnCommanders) {
    // Both entries are added before the load, so the driver starts with them in place.
    append_database("name=mx40, media=VXI, ula=40, slot=5, mxi_bus, commander=qbx0\n");
    append_database("name=self41, media=VXI, ula=41, slot=6, commander=self41\n");
    load();
    void *intf = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    uint16_t data[48] = {40};
    ASSERT_EQ(table.docmd(intf, 0, 1000, 0x1000F, sizeof data, 2, data), 0);
    // A device marked mxi_bus gets -2 here, although its entry names slot 5.
    EXPECT_EQ(static_cast<int16_t>(data[6]), -2);
    EXPECT_EQ(data[14], 0);
    data[0] = 41;
    ASSERT_EQ(table.docmd(intf, 0, 1000, 0x1000F, sizeof data, 2, data), 0);
    EXPECT_EQ(data[6], 6);
    // A device that is its own commander has -1, where the one commanded by qbx0 has 0.
    EXPECT_EQ(static_cast<int16_t>(data[14]), -1);
    data[0] = 24;
    ASSERT_EQ(table.docmd(intf, 0, 1000, 0x1000F, sizeof data, 2, data), 0);
    EXPECT_EQ(data[8], 0xFFBF) << "read-protocol response of a message-based device";
    EXPECT_EQ(data[24], 1) << "interrupter line 1";
    EXPECT_EQ(static_cast<int16_t>(data[25]), -1);
    // Logical address 0 is the controller itself.
    data[0] = 0;
    ASSERT_EQ(table.docmd(intf, 0, 1000, 0x1000F, sizeof data, 2, data), 0);
    // Seven lines fill the list in order, and -1 closes it.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(data[16 + i], i + 1);
    EXPECT_EQ(static_cast<int16_t>(data[23]), -1);
}

}  // namespace

namespace {

using namespace velvxi_test;

using VelvxiTriggerCommands = Harness;

TEST_F(VelvxiTriggerCommands, EnabledTriggerInterruptsAnswerAPulse) {
    load();
    void *intf = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    int user = 0;
    // The handler goes in before the lines are enabled, so a first interrupt finds it.
    ASSERT_EQ(table.install_intr(intf, on_intr, &user), 0);
    uint32_t lines = 0x1000 << 3;  // TTL3
    ASSERT_EQ(table.docmd(intf, 0, 1000, 0x40000004, 4, 4, &lines), 0);
    // 0x4 is no trigger line, so the mask is refused.
    lines = 0x4;
    EXPECT_EQ(table.docmd(intf, 0, 1000, 0x40000004, 4, 4, &lines), I_ERR_PARAM);
    // The bus driver counts pulses from its first look after the enable
    // on: pulse until one is seen.
    lines = 0x1000 << 3;
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        // Code 2 pulses the lines in the mask. Each try waits up to 100 ms, so the loop gives up
        // after about ten seconds.
        ASSERT_EQ(table.docmd(intf, 0, 1000, 2, 4, 4, &lines), 0);
        seen = WaitForSingleObject(tovl.called, 100) == WAIT_OBJECT_0;
    }
    ASSERT_TRUE(seen);
    const std::vector<Call> c = calls();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back().user, &user);
    EXPECT_EQ(c.back().reason, 3);
    // The value is the mask of the line that fired, 0x8000 for TTL3.
    EXPECT_EQ(c.back().value, static_cast<int32_t>(0x1000 << 3));
}

}  // namespace

namespace {

using namespace velvxi_test;

// The bench's embedded controller as kind 128 (the VXI-to-PC link), set
// before the backplane starts.  (Kind 34 cannot be shown this way: the
// database reader maps A16 by window whenever the controller has any
// window space, and kind 34 has A24 and A32 windows only.)
class VelvxiKind128 : public Harness {
protected:
    void SetUp() override {
        Harness::SetUp();
        // Written after the harness has set up and before the test itself calls load.
        ASSERT_TRUE(WritePrivateProfileStringA("MAINFRAME1", "Kind", "128", kdinstall::kBenchFile));
    }
};

TEST_F(VelvxiKind128, TheRoutesOfTheLinkAndNoLatch) {
    load();
    void *intf = nullptr;
    ASSERT_EQ(open(-1, &intf), 0);
    auto cmd = [&](int32_t code, void *data, int32_t length) { return table.docmd(intf, 0, 1000, code, length, 4, data); };
    uint16_t kind = 0;
    ASSERT_EQ(cmd(0x40000006, &kind, 2), 0);
    // 2 is the number of kind 128, which shows that the changed bench entry reached the driver.
    EXPECT_EQ(kind, 2);
    uint32_t latch[2] = {0x1000, 0};
    EXPECT_EQ(cmd(0x40000003, latch, 8), I_ERR_NOTIMPL) << "so the run time's arming fails there";
    EXPECT_EQ(cmd(0x40000004, latch, 4), I_ERR_NOTIMPL);
    // Source 0 out to external 1, external 0 in to no line: the link's
    // two pairs.
    uint32_t route[2] = {0, 0x2000000};
    ASSERT_EQ(cmd(0x1000A, route, 8), 0);
    route[0] = 0x1000000;
    route[1] = 0;
    ASSERT_EQ(cmd(0x1000A, route, 8), 0);
    route[1] = 0x3000;  // two lines: kind 128 takes one
    EXPECT_EQ(cmd(0x1000A, route, 8), I_ERR_NOTIMPL);
    route[0] = 0x100000;  // ECL0 is routed on kind 34 only
    route[1] = 0x2000000;
    EXPECT_EQ(cmd(0x1000A, route, 8), I_ERR_NOTIMPL);
    // Preset to a nonzero pattern, so the 0 below must come from the driver.
    route[1] = 0xAAAA;
    ASSERT_EQ(cmd(0x1000B, route, 8), 0);
    EXPECT_EQ(route[1], 0u) << "ECL lines read 0 off kind 34";
    route[0] = 0x1000000;
    ASSERT_EQ(cmd(0x1000B, route, 8), 0);
    // External 0 was routed to no line, and the refused two-line route left nothing behind.
    EXPECT_EQ(route[1], 0u);
}

}  // namespace

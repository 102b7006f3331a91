// Discovery and the steps after it, run in test mode on stored
// configurations: register reads come from the stored records, each
// word-serial command is only reported.
#include "rm_fixture.h"

namespace {

using namespace rmgr;
using rmtest::all_messages;
using rmtest::data_file;
using rmtest::read_file;
using rmtest::write_file;

// Runs the resource manager on made-up sets of devices and checks what it decides: slots,
// commanders, memory, interrupt lines and the order of its steps. A test builds records with
// device() and controller(), changes the fields it is about and hands them to run_on(), which
// stores them as the config of a test mode run. The result comes back three ways: the new database
// as a string, the return value in last_result and the printed text through all_messages(). Tests
// check the size of the database before they take records from it.
class RmDiscover : public rmtest::RmTest {
protected:
    // A stored device: passed, on bus 0, in slot.
    static dev device(int la, uint16_t cls, uint16_t model, int16_t slot) {
        dev d;
        // This must come first, as it resets the record; the fields set below would otherwise be
        // lost.
        dev_empty(d, la);
        d.status = kStatusPassed;
        d.devclass = cls;
        d.man_id = 0x5D7;
        d.model = model;
        // No memory by default: a test that wants some sets both memtype and mem_m.
        d.memtype = kMemNone;
        d.bus = 0;
        d.slot = slot;
        return d;
    }
    static dev controller(uint16_t model) {
        dev d = device(0, kClassMessage, model, 0);
        // With address 0 this covers 1 to 255, so each other device is in the controller's servant
        // area unless a commander further down claims it.
        d.servant_area = 255;
        d.x_protocol = 0x875F;
        return d;
    }
    std::string run_on(const std::vector<dev> &stored, const rmtest::Files &files = {}) {
        // The data directory is laid out first, then the config is written into it; the run reads
        // both.
        lay_out(files, false);
        write_file(data_file("config"), rmtest::database(stored));
        last_result = run_test_mode({"-v"});
        return read_file(data_file("rsrcmgr.out"));
    }
    // Stays -1 until run_on() has run, which differs from the 0 and 1 that the tests compare with.
    int last_result = -1;
};

TEST_F(RmDiscover, DevicesAreFoundByClassWithTheirSlotsAndFields) {
    dev msg = device(24, kClassMessage, 0x101, 3);
    // The area starts after the device's own address: 24 with 8 gives 25 to 32. Device 32 is the
    // last one inside and gets commander 24, while 40 and 48 fall to the controller.
    msg.servant_area = 8;
    msg.x_protocol = 0x8F00;
    dev reg = device(32, kClassRegister, 0x102, 5);
    reg.memtype = kMemA24;
    // An A24 block is 256 bytes times 2^(15-m): for m = 7 that is 256 x 256 = 0x10000, the reqmem
    // expected below.
    reg.mem_m = 7;  // 64 KB
    dev mem = device(40, kClassMemory, 0x103, 6);
    mem.status = kStatusFailed;
    dev noresp = device(48, kClassMessage, 0x104, 7);
    noresp.protocol = 0x8000;  // a servant only: no Read Servant Area
    const std::string db = run_on({controller(0xA1), msg, reg, mem, noresp});
    ASSERT_EQ(db.size(), kDatabaseSize) << all_messages();
    EXPECT_EQ(last_result, 0) << all_messages();
    const std::string all = all_messages();
    struct Want {
        int la;
        uint16_t cls;
        int16_t status, slot;
        uint16_t xp;
        int16_t commander;
    };
    for (const Want &w : {Want{0, kClassMessage, 1, 0, 0x875F, -1}, Want{24, kClassMessage, 1, 3, 0x8F00, 0},
                          Want{32, kClassRegister, 1, 5, 0, 24}, Want{40, kClassMemory, 2, 6, 0, 0},
                          Want{48, kClassMessage, 1, 7, 0, 0}}) {
        const dev d = record(db, w.la);
        EXPECT_EQ(d.devclass, w.cls) << w.la;
        EXPECT_EQ(d.status, w.status) << w.la;
        EXPECT_EQ(d.slot, w.slot) << w.la;
        EXPECT_EQ(d.x_protocol, w.xp) << w.la;
        EXPECT_EQ(d.bus, 0) << w.la;
        EXPECT_EQ(d.man_id, 0x5D7) << w.la;
        EXPECT_EQ(d.commander, w.commander) << w.la;
        EXPECT_EQ(d.name, "LA_" + std::to_string(w.la)) << w.la;
    }
    EXPECT_EQ(record(db, 32).reqmem, 0x10000u);
    EXPECT_EQ(record(db, 32).memtype, kMemA24);
    EXPECT_EQ(record(db, 33).status, kStatusNone);
    for (const char *line :
         {"rsrcm: found slot0 device on TOP bus, laddr 0\n", "rsrcm: scanning: found MSG BASED laddr: 24, bus: 0\n",
          "Servant Area for device #24 is 8\n", "Device #24 protocol = 0x0, x_protocol = 0x8f00\n",
          "rsrcm: scanning: found REG BASED laddr: 32, bus: 0\n",
          "rsrcm: scanning: found MEM DEVICE laddr: 40, bus: 0\n", "Logical addr 40 exists and failed.\n",
          "        TEST MODE:  Sent WS command 0xae88 to device 0\n", "    Device #24 exists at slot 3, bus: 0\n",
          "    Putting device at logical addr 40 in SAFE state.\n", "    Commander #0 controls 1 - 255\n",
          "    Commander #24 controls 25 - 32\n"})
        EXPECT_NE(all.find(line), std::string::npos) << line << all;
    // Device 24 has protocol 0 and is asked for its area; bit 15, set in device 48, keeps the
    // question from being sent.
    EXPECT_EQ(all.find("Servant Area for device #48"), std::string::npos);
    // The order: discovery, safe state, hierarchy.
    EXPECT_LT(all.find("found MEM DEVICE"), all.find("SAFE state"));
    EXPECT_LT(all.find("SAFE state"), all.find("Creating default cmdr/srvnt hierarchy"));
}

TEST_F(RmDiscover, AVxiMxiControllerLeavesEverySlotUndeterminable) {
    const std::string db = run_on({controller(2301), device(8, kClassRegister, 0x300, 1),
                                   device(9, kClassRegister, 0x301, 2)});
    ASSERT_EQ(db.size(), kDatabaseSize) << all_messages();
    for (int la : {8, 9}) {
        const dev d = record(db, la);
        // The stored slots are 1 and 2, so -2 must come from the run itself. It differs from -1,
        // which a device keeps when no slot 0 device was there to find slots with.
        EXPECT_EQ(d.slot, -2) << la;
        EXPECT_EQ(d.ext_slot, -2) << la;
        EXPECT_EQ(d.bus_kind, kKindExtenderMxi) << la;
    }
}

TEST_F(RmDiscover, HigherCommanderWinsOverlappingServants) {
    dev c1 = device(10, kClassMessage, 0x200, 1), c2 = device(12, kClassMessage, 0x201, 2);
    c1.servant_area = 5;  // 11-15
    c2.servant_area = 2;  // 13-14
    const std::string db = run_on({controller(0x105), c1, device(11, kClassRegister, 0x202, 3), c2,
                                   device(13, kClassRegister, 0x203, 4), device(15, kClassRegister, 0x204, 5)});
    ASSERT_EQ(db.size(), kDatabaseSize) << all_messages();
    EXPECT_EQ(record(db, 11).commander, 10);
    EXPECT_EQ(record(db, 12).commander, 10);
    // Address 13 lies in both areas, 11-15 and 13-14, and goes to the commander with the higher
    // address. Address 15 is past the end of the inner area and stays with 10.
    EXPECT_EQ(record(db, 13).commander, 12);
    EXPECT_EQ(record(db, 15).commander, 10);
    EXPECT_EQ(record(db, 0).slot, -1);  // model 0x105: no slot 0 device, so no slots found
    EXPECT_EQ(record(db, 11).slot, -1);
}

TEST_F(RmDiscover, MemoryGoesLargestBlocksFirstAroundTheVmeDevices) {
    dev self = controller(0xA1);
    self.memtype = kMemA24;
    self.reqmem = 0x20000;
    self.mem_m = 6;
    dev reg = device(32, kClassRegister, 0x102, 5);
    reg.memtype = kMemA24;
    reg.mem_m = 7;  // 64 KB
    dev big = device(48, kClassRegister, 0x103, 6);
    big.memtype = kMemA24;
    big.mem_m = 0;  // 8 MB: no aligned block is left below 0xE00000 beside the VME disk
    dev wide = device(56, kClassRegister, 0x104, 7);
    wide.memtype = kMemA32;
    wide.mem_m = 8;  // 2^15 x 256 = 8 MB of A32
    const std::string db = run_on({self, reg, big, wide}, {.vmedev = "VMEDISK 0 7 a24 0x400000 0x100000\n"});
    ASSERT_EQ(db.size(), kDatabaseSize) << all_messages();
    // Memory that cannot be placed makes the run return 1, yet the database is still written and
    // the other devices get their blocks.
    EXPECT_EQ(last_result, 1);
    EXPECT_EQ(record(db, 0).membase, 0x200000u);
    // The controller's 128 KB come first, so the next free base is 0x200000 + 0x20000, already a
    // multiple of 64 KB.
    EXPECT_EQ(record(db, 32).membase, 0x220000u);
    // The offset is the base in units of 256 bytes for A24, 0x220000 >> 8 = 0x2200, but of 64 KB
    // for A32: 0x20000000 >> 16 = 0x2000.
    EXPECT_EQ(record(db, 32).offset_value, 0x2200);
    // An 8 MB block aligned to its size can start at 0, where it would cover the disk at 0x400000,
    // or at 0x800000, where it would end past 0xE00000. The device loses its memory type but still
    // counts as passed.
    EXPECT_EQ(record(db, 48).memtype, kMemNone);
    EXPECT_EQ(record(db, 48).status, kStatusPassed);
    EXPECT_EQ(record(db, 56).membase, 0x20000000u);
    EXPECT_EQ(record(db, 56).offset_value, 0x2000);
    const std::string all = all_messages();
    EXPECT_NE(all.find("            Can't get memory for device #48.\n"), std::string::npos) << all;
    EXPECT_NE(all.find("(m=7, size=0x100)\n"), std::string::npos) << all;
    EXPECT_NE(all.find("start=0x2200, size=0x100, m=7\n"), std::string::npos) << all;
    // The largest request is tried first even though it fails; the smaller ones are placed after
    // it.
    EXPECT_LT(all.find("logical address = 48"), all.find("logical address = 0\n"));
}

TEST_F(RmDiscover, LinesGrantsAndBeginNormalOperation) {
    dev msg = device(24, kClassMessage, 0x101, 3);
    msg.protocol = 0x8000;  // a servant
    msg.x_protocol = 0x0020;  // no handlers, interrupters, no responses to line commands
    dev failed = device(40, kClassRegister, 0x103, 4);
    failed.status = kStatusFailed;
    const std::string db = run_on({controller(0xA1), msg, device(32, kClassRegister, 0x102, 5), failed},
                                  {.irq = "3 0\n", .ttltrig = "9 0\n", .names = "DMM logaddr 24\n"});
    ASSERT_EQ(db.size(), kDatabaseSize) << all_messages();
    // Neither the failed device 40 nor the trigger line out of range makes the run fail; both are
    // just reported.
    EXPECT_EQ(last_result, 0) << all_messages();
    const dev self = record(db, 0), dmm = record(db, 24);
    // Line 3 from the file, then 1, 2, 4-7 in the free slots below seven handlers.
    const int16_t want[kLines] = {3, 1, 2, 4, 5, 6, 7, -1};
    // There are seven interrupt lines for eight entries, so the last one stays -1.
    for (int k = 0; k < kLines; ++k) EXPECT_EQ(self.handlers[k], want[k]) << k;
    EXPECT_EQ(dmm.interrupters[0], 3);  // its commander's first handler line
    EXPECT_EQ(dmm.handlers[0], -1);
    EXPECT_STREQ(dmm.name, "DMM");
    EXPECT_EQ(record(db, 40).commander, 0);
    const std::string all = all_messages();
    size_t at = 0;
    for (const char *line :
         {"        Device #0 is handler for IRQ line #3 (slot #0)\n", "        Assigned line 1 to device #0 (slot #1)\n",
          "        Device #24 assigned interrupter line 3\n",
          "Trigger line in file ttltrig.cf out of range, must be between 0 and 7, is 9\n",
          "        Send Grant Device to commander #0 (servant #24)\n",
          "        TEST MODE:  Sent WS command 0xbf18 to device 0\n",
          "        Send AHL to device #0 (slot=1, line=3)\n",
          "        TEST MODE: Sent WS cmd 0xa913 to 0 (expected 0xfffe)\n",
          "        Send AIL to device #24 (slot=1, line=3)\n", "        TEST MODE:  Sent WS command 0xaa13 to device 24\n",
          "    BNO sent to top-level commander #0\n",
          "        TEST MODE: Sent WS cmd 0xfdff to 0 (expected 0xfffe)\n",
          "Resource Manager completed successfully on interface 'vxi'!\n"}) {
        // Each search starts where the last line was found, so the list must follow the order in
        // which the run prints.
        const size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << all;
        at = found;
    }
    // The failed device has commander 0 in the database but is never granted to it.
    EXPECT_EQ(all.find("(servant #40)"), std::string::npos);
    // Device 24 is a servant of 0, and Begin Normal Operation goes to top-level commanders.
    EXPECT_EQ(all.find("BNO sent to top-level commander #24"), std::string::npos);
}

}  // namespace

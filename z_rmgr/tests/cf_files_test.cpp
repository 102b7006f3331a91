// Each configuration file's reader against a device table made by hand.
#include "cf_files.h"

#include "rm_fixture.h"

namespace {

using namespace rmgr;
using rmtest::data_file;
using rmtest::write_file;

// Gives each test a fresh run whose data directory is the test one. A test writes a small
// configuration file there, adds the devices it needs, calls one reader, then checks the run's
// tables and the messages collected. SetUp resets the run before setting its thread, directory and
// verbosity, so that the reset cannot undo them.
class CfFiles : public rmtest::RmTest {
protected:
    void SetUp() override {
        RmTest::SetUp();
        reset_run();
        set_run_thread();
        run().datadir = rmtest::kDataDir;
        run().opt.verbose = 1;
    }
    // A device at la: passed unless said, message-based, that type.
    dev &add(int la, uint16_t man_id = 0xFFB, uint16_t model = 0x100, int16_t status = kStatusPassed,
             int16_t slot = -1) {
        // Writes straight into the run's table. dev_empty comes before the assignments because it
        // would otherwise wipe them; fields not set here, such as the commander, keep their empty
        // values.
        DeviceTable &t = run().devices;
        t.used[la] = true;
        dev &d = t.d[la];
        dev_empty(d, la);
        d.kind = kKindMessage;
        d.status = status;
        d.man_id = man_id;
        d.model = model;
        d.slot = slot;
        d.bus = 0;
        return d;
    }
    // Looks for a fragment anywhere in the messages so far, so a caller need not give a whole
    // line, and a negative check covers everything the reader said.
    bool said(const std::string &text) { return rmtest::all_messages().find(text) != std::string::npos; }
};

TEST_F(CfFiles, VmeDevicesConfiguredWhereSlotAndSpaceAreKnown) {
    write_file(data_file("vmedev.cf"),
               "VMEDISK 0 5 a24 0x400000 0x100000\n"
               "ANAME_LONGER_THAN_14 1 2 A32 0x30000000 65536\n"
               "NOSLOT 0 13 a24 0 16\n"
               "BADSPACE 0 3 a20 0 16\n"
               "DASH 0 4 - 0 0\n"
               "SHORT 0 4 a24\n");
    read_vmedev(run());
    const std::vector<dev> &v = run().vme;
    // Six lines give five records: SHORT lacks fields, so it is reported by line number and adds
    // none. The ASSERT stops the test before the indexing below could run past the end.
    ASSERT_EQ(v.size(), 5u);
    EXPECT_STREQ(v[0].name, "VMEDISK");
    EXPECT_EQ(v[0].status, kStatusPassed);
    EXPECT_EQ(v[0].memtype, kMemA24);
    EXPECT_EQ(v[0].membase, 0x400000u);
    EXPECT_EQ(v[0].reqmem, 0x100000u);
    EXPECT_STREQ(v[1].name, "ANAME_LONGER_T");
    EXPECT_EQ(v[1].memtype, kMemA32);
    // Slot 13 and space a20 are not accepted, yet both lines keep their place in the list as
    // unconfigured records without memory.
    for (int i : {2, 3}) {
        EXPECT_EQ(v[static_cast<size_t>(i)].status, kStatusNone) << i;
        EXPECT_EQ(v[static_cast<size_t>(i)].reqmem, 0u) << i;
    }
    // A "-" for the space is valid: the device is configured but occupies no memory.
    EXPECT_EQ(v[4].status, kStatusPassed);
    EXPECT_EQ(v[4].memtype, kMemNone);
    EXPECT_TRUE(said("        VME Device VMEDISK in bus# 0, slot# 5 was configured.\n"));
    EXPECT_TRUE(said("vmedev.cf line 6"));
}

TEST_F(CfFiles, DynamicRequestsSingleAndStarred) {
    write_file(data_file("dynamic.cf"), "0 3 300\n* 0 4 50 52\n1!!2 3 4\n2 7\n");
    read_dynamic(run());
    const std::vector<DcRequest> &q = run().dynamic;
    // One request comes from the first line and three from the starred range 50-52. The "1!!" line
    // adds none, and the two-field line is only reported.
    ASSERT_EQ(q.size(), 4u);
    // The address 300 is reduced to its low byte: 300 - 256 = 44.
    EXPECT_EQ(q[0].la, 44);
    EXPECT_EQ(q[0].slot, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q[static_cast<size_t>(i) + 1].la, 50 + i);
        EXPECT_EQ(q[static_cast<size_t>(i) + 1].slot, 4);
    }
    EXPECT_TRUE(said("DC Configuration: Using bus 0, slot 3, logical addr: 44\n"));
    EXPECT_TRUE(said(" start laddr: 50, end laddr: 52\n"));
    EXPECT_TRUE(said("dynamic.cf line 4"));
}

TEST_F(CfFiles, CommanderChangesOnlyBetweenPassedDevices) {
    add(0);
    add(5);
    add(6, 0xFFB, 0x100, kStatusFailed);
    write_file(data_file("cmdrsrvt.cf"), "0 5\n0 6\n0 7\n300 5\n");
    read_cmdrsrvt(run());
    // Only "0 5" takes effect. Device 6 has failed, 7 is not in the table and 300 is no logical
    // address, so the last line must not disturb device 5 either.
    EXPECT_EQ(run().devices.d[5].commander, 0);
    EXPECT_EQ(run().devices.d[6].commander, -1);
    EXPECT_TRUE(said("        Device #5 is now controlled by commander #0\n"));
}

TEST_F(CfFiles, IrqLinesHandlersAndInterrupters) {
    add(0);
    add(12);
    add(20);
    write_file(data_file("irq.cf"), "7!3 12\n7!!3 20\n1 - 20 99\n9 12\n2 12 20\n");
    read_irq(run());
    const dev &h = run().devices.d[12];
    EXPECT_EQ(h.handlers[0], 3);
    EXPECT_EQ(h.handlers[1], 2);
    EXPECT_EQ(run().irq_handler[3], 12);
    EXPECT_TRUE(run().irq_from_file[3] && run().irq_from_file[1] && run().irq_from_file[2]);
    EXPECT_FALSE(run().irq_from_file[7]);
    EXPECT_EQ(run().devices.d[20].interrupters[0], 1);
    EXPECT_EQ(run().devices.d[20].interrupters[1], 2);
    EXPECT_EQ(run().devices.d[20].handlers[0], -1);
    EXPECT_TRUE(said("rsrcm: Device #99 in IRQ file ignored.\n"));
}

TEST_F(CfFiles, TriggerRoutesAndLinesOutOfRange) {
    write_file(data_file("ttltrig.cf"), "0 5\n3 9\n3 10\n8 1\n");
    read_ttltrig(run());
    EXPECT_EQ(run().trigger_route[0], 5);
    // A later line for the same trigger replaces the earlier one, so 10 wins over 9.
    EXPECT_EQ(run().trigger_route[3], 10);
    EXPECT_TRUE(said("Trigger line in file ttltrig.cf out of range, must be between 0 and 7, is 8\n"));
}

TEST_F(CfFiles, NamesByTypeSlotAndLogicalAddress) {
    add(0);
    add(3, 0xFFB, 0x200);
    add(4, 0xFFB, 0x200, kStatusFailed);
    add(8, 0x100, 0x1, kStatusPassed, 7);
    add(9);
    write_file(data_file("names.cf"),
               "DMM type 0xFFB 0x200\n"
               "12!FIRST logaddr 0\n"
               "12!!SECOND logaddr 0\n"
               "ABCDEFGHIJKLMNOPQRSTUVWXYZ logaddr 9\n"
               "SLOTTED_NAME_TOO_LONG slot 7\n"
               "X color 3\n"
               "#" + std::string(285, 'x') + " TAIL logaddr 0\n");
    read_names(run());
    DeviceTable &t = run().devices;
    // Devices 3 and 4 share the type, so the name goes to the lower address first and the next one
    // gets a number added, even though it has failed. Only the first counts as named.
    EXPECT_STREQ(t.d[3].name, "DMM");
    EXPECT_TRUE(t.d[3].named);
    EXPECT_STREQ(t.d[4].name, "DMM2");
    EXPECT_FALSE(t.d[4].named);
    // Device 0 must keep FIRST: the "12!!" line is skipped, and the tail of the overlong "#" line
    // must not be read as a line of its own.
    EXPECT_STREQ(t.d[0].name, "FIRST");
    // The cut depends on how the device was chosen: 17 characters by logical address, 14 by slot.
    EXPECT_STREQ(t.d[9].name, "ABCDEFGHIJKLMNOPQ");
    EXPECT_STREQ(t.d[8].name, "SLOTTED_NAME_T");
    EXPECT_TRUE(said("        Assigned name 'DMM2' to device 4 (via type).\n"));
}

TEST_F(CfFiles, OverridesCheckAddressAndOffsetBeforeWriting) {
    run().opt.test_mode = true;  // writes skipped
    write_file(data_file("oride.cf"), "256 0 1\n3 64 1\n3 6 0x1234\n");
    read_oride(run());
    EXPECT_TRUE(said("Improper value in oride.cf: laddr: 256\n"));
    EXPECT_TRUE(said("Improper offset value in oride.cf: laddr: 3, offset: 64\n"));
    // The third line passes both checks, and with writes skipped it must not be reported as a
    // failed override.
    EXPECT_FALSE(said("Unable to perform override"));
}

TEST_F(CfFiles, MissingFilesReportedFatalOnlyForHierarchyAndNames) {
    // No file is written in this test. These five readers report the missing file and return, so
    // the run can go on without that step.
    for (auto reader : {read_vmedev, read_dynamic, read_irq, read_ttltrig, read_oride}) reader(run());
    EXPECT_TRUE(run().irq_step_skipped);
    EXPECT_TRUE(run().trigger_step_skipped);
    for (const char *line : {"Can't open vmedevices database.\n", "Can't open dynamic database.\n",
                             "Can't open irq database.\n", "Can't open TTL trigger database.\n",
                             "Can't open override database.\n"})
        EXPECT_TRUE(said(line)) << line;
    EXPECT_TRUE(said("irq.cf: No such file or directory\n"));
    // These two throw instead, which ends the run.
    for (auto reader : {read_cmdrsrvt, read_names}) EXPECT_THROW(reader(run()), Fatal);
    EXPECT_TRUE(said("Can't open cmdrsrvnt database.\n"));
    EXPECT_TRUE(said("Can't open names database.\n"));
    EXPECT_TRUE(said("Aborting resource manager.\n"));
}

}  // namespace

// The configuration display: its tables from a fixture database in
// <BaseDir>\etc\vxi7, its arguments and the complaints of files it cannot
// read, and the name files' rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "layout.h"
#include "rm_fixture.h"
#include "show_capture.h"
#include "show.h"

namespace {

using rmgr::dev;
using rmtest::read_file;
using rmtest::write_file;

// The display resolves the argument "vxi7" to this directory, under etc of the base directory.
constexpr const char *kDir = "C:\\KDIO\\etc\\vxi7";
constexpr const char *kDatabase = "C:\\KDIO\\etc\\vxi7\\rsrcmgr.out";
constexpr const char *kManufFile = "C:\\KDIO\\etc\\vximanuf.cf";
constexpr const char *kModelFile = "C:\\KDIO\\etc\\vximodel.cf";

// Builds a record from dev_empty plus plain defaults: bus 0, no memory, no special protocol bits.
// Tests then change just the fields they are about. The name is cut to its field and terminated by
// snprintf.
dev device(int la, const char *name, int16_t status, uint16_t devclass, uint16_t man_id, uint16_t model, int16_t slot) {
    dev d;
    rmgr::dev_empty(d, la);
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.status = status;
    d.devclass = devclass;
    d.man_id = man_id;
    d.model = model;
    d.slot = slot;
    d.bus = 0;
    d.bus_kind = rmgr::kKindExtenderVxi;
    d.memtype = rmgr::kMemNone;
    d.protocol = 0xFFFF;
    d.x_protocol = 0x3FF;
    return d;
}

// The fixture: a controller, a multimeter, a register device with 64 KB
// of A24, a device in no known slot, a failed one and a VME disk.
std::string fixture_database() {
    dev ctrl = device(0, "CTRL", rmgr::kStatusPassed, rmgr::kClassMessage, 0x5D7, 0x0A1, 0);
    // Clearing bit 15 of 0xFFFF is what puts the X under CMDR; DMM keeps 0xFFFF and has none
    // there.
    ctrl.protocol = 0x7FFF;  // a commander
    // Handlers 1 to 7 give CTRL an X on all seven handler lines of the interrupt table.
    for (int k = 0; k < 7; ++k) ctrl.handlers[k] = static_cast<int16_t>(k + 1);
    dev dmm = device(24, "DMM", rmgr::kStatusPassed, rmgr::kClassMessage, 0x5D7, 0x101, 3);
    dmm.commander = 0;
    // With 0xFFFF in place of the default 0x3FF, DMM gets its marks under ERR and 1.3, which CTRL
    // lacks.
    dmm.x_protocol = 0xFFFF;
    dmm.interrupters[0] = 1;
    dev la32 = device(32, "LA_32", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, 5);
    la32.commander = 0;
    la32.memtype = rmgr::kMemA24;
    // The map shows the last address, not the size: 0x200000 + 0x10000 - 1 = 0x20ffff.
    la32.reqmem = 0x10000;
    la32.membase = 0x200000;
    // Slot -1 means unknown: the device table prints "?" and the slot table lists address 33
    // without marking a column.
    dev noslot = device(33, "NOSLOT", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x1A4, -1);
    noslot.commander = 0;
    // A failed device is left out of the device table and appears under Failed Devices. No name
    // file knows 0x123, so both of its codes print as hex.
    dev broken = device(40, "BROKEN", rmgr::kStatusFailed, rmgr::kClassRegister, 0x123, 0x45, 9);
    dev disk;
    // The 0 is no position here: database() stores VME records after the logical addresses, in the
    // order given, so this one does not collide with the controller at address 0.
    rmgr::dev_empty(disk, 0);
    std::snprintf(disk.name, sizeof disk.name, "VMEDISK");
    disk.status = rmgr::kStatusPassed;
    disk.bus = 0;
    disk.slot = 7;
    disk.memtype = rmgr::kMemA24;
    disk.reqmem = 0x100000;
    disk.membase = 0x400000;
    return rmtest::database({ctrl, dmm, la32, noslot, broken}, {disk});
}

using rmtest::Shown;

// Writes the database and both name files afresh before each test, so a test may overwrite or
// delete them without disturbing the next.
class RmShow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kdinstall::make_folders(), "");
        ASSERT_EQ(kdinstall::write_default_store(), "");
        // The "vxi7" directory is made here, since write_file needs an existing directory.
        ASSERT_EQ(kdh_make_dirs(kDir), 0);
        write_file(kDatabase, fixture_database());
        // 0b10111010111 is 1495, which is 0x5D7. The maker is thus named twice, and the tables
        // must show the first name: the earlier line wins.
        write_file(kManufFile, "# makers\n\n0b10111010111\tKorvane-Dulcett\n0x5D7 Not this one\n");
        // The maker is written once in decimal and once in lowercase hex, and both must match
        // 0x5D7. Models 0x102 and 0x1A4 are left unnamed so that the tables fall back to their
        // codes.
        write_file(kModelFile, "1495 0xA1 Link unit\n0x5d7 0x101 Multimeter   # the DMM\n");
    }

    // Runs the display with these arguments and returns its exit code with the text of both output
    // streams.
    Shown show(std::vector<std::string> args) { return rmtest::show_capture(std::move(args)); }
};

// The rows follow the logical address. BROKEN is missing because it failed, and the legend at the
// end explains the "?" of NOSLOT.
const std::string kDeviceTable =
    "\n\nVXI Device Table:\n\n"
    "Name          LADD Slot Bus Manufacturer      Model\n"
    "----          ---- ---- --- ------------      -----\n"
    "CTRL            0    0    0 Korvane-Dulcett   Link unit       \n"
    "DMM            24    3    0 Korvane-Dulcett   Multimeter      \n"
    "LA_32          32    5    0 Korvane-Dulcett   0x102           \n"
    "NOSLOT         33    ?    0 Korvane-Dulcett   0x1a4           \n"
    "\n"
    " ? - slot number unknown\n";

// A24 lists the VXI device and the VME disk together; the disk ends at 0x400000 + 0x100000 - 1 =
// 0x4fffff. An address space without devices gets a sentence instead of rows.
const std::string kMemoryMap =
    "\n\nMemory Map:\n\n"
    "A24                  Device Name\n"
    "---                  -----------\n"
    "0x200000 - 0x20ffff  LA_32\n"
    "0x400000 - 0x4fffff  VMEDISK\n"
    "\n"
    "A32                      Device Name\n"
    "---                      -----------\n"
    "No devices mapped into A32 space.\n";

// The letters act as a list of tables to print, so their order shapes the output.
TEST_F(RmShow, LettersSelectTablesInTheirOrder) {
    const Shown r = show({"-dm", "vxi7"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "VXI Current Configuration:\n" + kDeviceTable + kMemoryMap);
    EXPECT_EQ(r.err, "");
    // Other letters are ignored; the order is the letters'; an absolute
    // directory is the directory itself, "/" on drive C like "\".
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-dzm", "vxi7"}, {"-dm", "C:\\KDIO\\etc\\vxi7"},
                                                 {"-dm", "\\KDIO\\etc\\vxi7"}, {"-dm", "/KDIO/etc/vxi7"}}) {
        // Each spelling must give the same text as the first run, so neither the ignored letter
        // nor the way the directory is written may leave a trace.
        const Shown again = show(args);
        EXPECT_EQ(again.code, 0) << args[1];
        EXPECT_EQ(again.out, r.out) << args[1];
    }
    EXPECT_EQ(show({"-md", "vxi7"}).out, "VXI Current Configuration:\n" + kMemoryMap + kDeviceTable);
    // A dash without letters selects no table, which differs from giving no option at all: then
    // every table is printed.
    EXPECT_EQ(show({"-", "vxi7"}).out, "VXI Current Configuration:\n");
}

// Without letters the tables come in a fixed order. The headings are checked first, then the
// contents of each table.
TEST_F(RmShow, EveryTableByDefault) {
    const Shown r = show({"vxi7"});
    ASSERT_EQ(r.code, 0) << r.err;
    const char *const kOrder[] = {"VXI Current Configuration:\n\n\nVXI Bus: 0\n", "\n\nVXI Device Table:",
                                  "\n\nVME Device Table:", "\n\nFailed Devices:", "\n\nProtocol Support",
                                  "\n\nCommander/Servant Hierarchy;", "\n\nMemory Map:", "\n\nInterrupt Request Lines:"};
    // Each heading must be found no earlier than the one before it.
    size_t at = 0;
    for (const char *heading : kOrder) {
        const size_t found = r.out.find(heading);
        ASSERT_NE(found, std::string::npos) << heading;
        EXPECT_GE(found, at) << heading;
        at = found;
    }
    // The fixture has no MXI extender, so even the full display leaves out the VXI-MXI tables.
    EXPECT_EQ(r.out.find("VXI-MXI"), std::string::npos);
    // Slot n is marked in column 19 + 3n: CTRL at 19, DMM (slot 3) at 28, LA_32 (slot 5) at 34.
    // The disk shows as V in slot 7 and BROKEN as * in slot 9. Address 33 is listed although its
    // slot is unknown.
    const std::string slots =
        "VXI Bus: 0\n"
        "  Device Logical Addresses:  0  24  32  33  40  \n"
        "Slots:             0  1  2  3  4  5  6  7  8  9 10 11 12\n"
        "                  -- -- -- -- -- -- -- -- -- -- -- -- --\n"
        "Empty                 O  O     O     O     O     O  O  O \n"
        "Single Device      X        X     X                      \n"
        "Multiple Devices                                         \n"
        "VME                                     V                \n"
        "Failed                                        *          \n";
    // The disk's 0x100000 bytes are printed as 1M.
    const std::string vme =
        "Name          Bus  Slot  Space  Size\n"
        "----          ---  ----  -----  ----\n"
        "VMEDISK         0     7   A24      1M\n";
    const std::string failed =
        "Name          Bus  Slot  Manufacturer      Model\n"
        "----          ---  ----  ------------      -----\n"
        "BROKEN          0     9  0x123             0x45            \n";
    // LA_32 and NOSLOT are register devices and get no row; just the two message-based devices do.
    const std::string protocol =
        "Name          CMDR SIG MSTR INT FHS SMP RG EG ERR PI PH TRG I4 I LW ELW 1.3\n"
        "----          ---- --- ---- --- --- --- -- -- --- -- -- --- -- - -- --- ---\n"
        "CTRL           X             X                                             \n"
        "DMM                          X                 X                         X \n\n\n";
    // The three devices whose commander is address 0 are indented one level below CTRL; the failed
    // device is not part of the tree.
    const std::string hierarchy = "Commander/Servant Hierarchy;\n\n    CTRL\n        DMM\n        LA_32\n        NOSLOT\n";
    const std::string irq =
        "                 Handler        Interrupter\n"
        "Name          1 2 3 4 5 6 7    1 2 3 4 5 6 7\n"
        "----          - - - - - - -    - - - - - - -\n"
        "CTRL          X X X X X X X                  \n"
        "DMM                            X             \n"
        "LA_32                                        \n"
        "NOSLOT                                       \n";
    for (const std::string &part : {slots, vme, failed, protocol, hierarchy, kDeviceTable, kMemoryMap})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n---\n" << r.out;
    // The interrupt table is compared with the end of the output, so nothing may follow it.
    EXPECT_EQ(r.out.substr(r.out.size() - irq.size()), irq) << r.out;
}

// Covers the failures in the order the display meets them: arguments, opening the database,
// reading it, then the name files. Each gives exit code 1.
TEST_F(RmShow, BadArgumentsAndUnreadableFilesGiveTheirLinesAndExitOne) {
    const std::string usage_head = "Usage: rmshow [-sdvfphmi] [direct]\nwhere:\n   s - print slot table\n";
    const std::string usage_tail = "direct is the name of the directory where the rsrcmgr.out\n"
                                   "database is stored (default: vxi16)\n";
    // Compares just the head and the tail of the usage text, so the list of letters between them
    // is free to change. The size test must come before the subtraction, which would wrap around
    // on a shorter text.
    auto is_usage = [&](const std::string &text) {
        return text.rfind(usage_head, 0) == 0 && text.size() >= usage_tail.size() &&
               text.compare(text.size() - usage_tail.size(), usage_tail.size(), usage_tail) == 0;
    };
    // A second directory is one argument too many, with or without an option before it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", "vxi7", "extra"}, {"vxi7", "extra"}}) {
        const Shown r = show(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_usage(r.err)) << r.err;
    }
    // The default directory vxi16 has no database here.
    Shown r = show({});
    EXPECT_EQ(r.code, 1);
    const std::string open_line = "Can't open C:\\KDIO\\etc\\vxi16\\rsrcmgr.out!\nopen: No such file or directory\n";
    EXPECT_EQ(r.err.rfind(open_line, 0), 0u) << r.err;
    // After the two lines about the database that cannot be opened, the usage text follows. The
    // read failures below have no usage text, as their exact comparison shows.
    EXPECT_TRUE(is_usage(r.err.substr(open_line.size()))) << r.err;

    const std::string whole = fixture_database();
    // The sizes are an empty file, one cut off after the device records with the VME records
    // missing, and one a single byte short.
    struct Case {
        std::string bytes;
        const char *err;
    } cases[] = {
        {"", "Can't read C:\\KDIO\\etc\\vxi7\\rsrcmgr.out!\nDatabase is the wrong size.\n"},
        {whole.substr(0, rmgr::kDeviceBytes), "Can't read C:\\KDIO\\etc\\vxi7\\rsrcmgr.out!\nDatabase is the wrong size.\n"},
        {whole.substr(0, rmgr::kDatabaseSize - 1),
         "Can't read C:\\KDIO\\etc\\vxi7\\rsrcmgr.out!\nDatabase is the wrong size.\n"},
    };
    for (const Case &c : cases) {
        write_file(kDatabase, c.bytes);
        r = show({"vxi7"});
        EXPECT_EQ(r.code, 1) << c.bytes.size();
        EXPECT_EQ(r.out, "") << c.bytes.size();
        // The standard output stays empty as well: the size is checked before the heading is
        // printed.
        EXPECT_EQ(r.err, c.err) << c.bytes.size();
        EXPECT_EQ(read_file(kDatabase), c.bytes) << "the display writes nothing";
    }
    // More than the database is read as far as the database goes.
    write_file(kDatabase, whole + "tail");
    // The four extra bytes change nothing in the tables.
    EXPECT_EQ(show({"-dm", "vxi7"}).out, "VXI Current Configuration:\n" + kDeviceTable + kMemoryMap);
    // A folder where the database should be: the read's error.
    ASSERT_EQ(kdh_make_dirs("C:\\KDIO\\etc\\vxi8\\rsrcmgr.out"), 0);
    // A directory can be opened for reading, and it is the read that fails, so the message says
    // "read:" where the missing file above said "open:".
    r = show({"vxi8"});
    EXPECT_EQ(r.err, "Can't read C:\\KDIO\\etc\\vxi8\\rsrcmgr.out!\nread: Is a directory\n");

    // The database is readable again at this point, so what fails now is the name file. The empty
    // output shows that the name files are opened before anything is printed.
    std::remove(rmtest::host_of(kModelFile).c_str());
    r = show({"vxi7"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't open C:\\KDIO\\etc\\vximodel.cf!\nfopen: No such file or directory\n");
    std::remove(rmtest::host_of(kManufFile).c_str());
    // Both name files are missing by now and just the manufacturers' file is reported: it is
    // opened first, and the first failure ends the run.
    EXPECT_EQ(show({"vxi7"}).err, "Can't open C:\\KDIO\\etc\\vximanuf.cf!\nfopen: No such file or directory\n");
}

// The directory argument comes from the user, so these cases check how relative, drive-rooted and
// host-style paths are mapped.
TEST_F(RmShow, DirectoriesStayInsideTheRoot) {
    // ".." never climbs above the drive: this is C:\KDIO\etc\vxi7.
    EXPECT_EQ(show({"-d", "..\\..\\..\\..\\KDIO\\etc\\vxi7"}).out, show({"-d", "vxi7"}).out);
    // A host path is read on drive C too, never outside the root.
    const std::string host = rmtest::host_of(kDir);
    // The host path begins with "/", so it is taken as a path from the drive's root, where there
    // is no such directory.
    const Shown r = show({"-d", host});
    EXPECT_EQ(r.code, 1);
    // Just the leading "/" becomes a backslash in the message; the rest of the host path is
    // repeated as given.
    EXPECT_EQ(r.err.rfind("Can't open \\" + host.substr(1) + "\\rsrcmgr.out!\n", 0), 0u) << r.err;
    // A plain name goes below etc of the base directory, while a path with a drive or a leading
    // slash is used as it is, apart from that first slash.
    EXPECT_EQ(rmshow::data_directory("C:\\KDIO", "vxi7"), "C:\\KDIO\\etc\\vxi7");
    EXPECT_EQ(rmshow::data_directory("C:\\KDIO", "D:\\data"), "D:\\data");
    EXPECT_EQ(rmshow::data_directory("C:\\KDIO", "/data/x"), "\\data/x");
}

TEST_F(RmShow, UnterminatedNamesAndUnknownCodes) {
    std::string bytes = fixture_database();
    // Record 24 is DMM, and its name lies at the start of the record. The text must be exactly
    // kNameSize long: replace would otherwise change the string's length and shift every record
    // after it.
    bytes.replace(24 * rmgr::kRecordSize, rmgr::kNameSize, "ABCDEFGHIJKLMNOPQR");  // no terminator in the field
    write_file(kDatabase, bytes);
    // The first line has a code but no name, so 0x5D7 stays unnamed. In the last line a leading 0
    // ends the code, so 017 is read as 0 and not as octal 15.
    write_file(kManufFile, "0x5D7\n# a code without a name names nothing\n017 Zero\n");
    write_file(kModelFile, "");
    const Shown r = show({"-dh", "vxi7"});
    ASSERT_EQ(r.code, 0);
    // The name is cut to its 12-character column, and both codes appear in lowercase hex for want
    // of names.
    EXPECT_NE(r.out.find("ABCDEFGHIJKL   24    3    0 0x5d7             0x101           \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("        ABCDEFGHIJKL\n"), std::string::npos) << r.out;
    // The thirteenth letter must not appear anywhere, so the cut holds in the hierarchy too.
    EXPECT_EQ(r.out.find("ABCDEFGHIJKLM"), std::string::npos) << r.out;
}

// An extender belongs to two buses and must be counted on both; a failed device hides whatever
// else shares its slot.
TEST_F(RmShow, SlotTableCountsExtendersOnBothBusesAndFailedSlotsAlone) {
    dev ctrl = device(0, "CTRL", rmgr::kStatusPassed, rmgr::kClassMessage, 0x5D7, 0x0A1, 0);
    // A plain VXI extender in slot 2 of bus 0, leading to bus 8 where it
    // sits in slot 4 beside a device of that bus.
    dev ext = device(8, "EXT", rmgr::kStatusPassed, rmgr::kClassExtended, 0x5D7, 0x0B0, 2);
    // ext_la is the number of the bus behind the extender and ext_slot its slot there. EXT is
    // therefore a single device in slot 2 of bus 0, and with BESIDE it makes slot 4 of bus 8 a
    // multiple one.
    ext.ext_la = 8;
    ext.ext_kind = rmgr::kKindExtenderVxi;
    ext.ext_slot = 4;
    dev beside = device(9, "BESIDE", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, 4);
    beside.bus = 8;
    // The twins share slot 6, which makes it a multiple slot on bus 0.
    dev twin1 = device(10, "TWIN1", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, 6);
    dev twin2 = device(11, "TWIN2", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, 6);
    // A failed device's slot shows failed alone, beside a passed one and a VME card.
    dev bad = device(12, "BAD", rmgr::kStatusFailed, rmgr::kClassRegister, 0x5D7, 0x102, 11);
    dev good = device(13, "GOOD", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, 11);
    // Bus 20 holds only a device in no known slot: not shown.
    dev lost = device(20, "LOST", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, -1);
    lost.bus = 20;
    dev card;
    rmgr::dev_empty(card, 0);
    card.status = rmgr::kStatusPassed;
    card.bus = 0;
    // The card shares slot 11 with BAD and GOOD, so the VME row must stay empty there.
    card.slot = 11;
    write_file(kDatabase, rmtest::database({ctrl, ext, beside, twin1, twin2, bad, good, lost}, {card}));
    const Shown r = show({"-s", "vxi7"});
    ASSERT_EQ(r.code, 0);
    // The whole output is compared, so a section for bus 20 would fail the test. Address 8 is
    // listed under both buses.
    EXPECT_EQ(r.out,
              "VXI Current Configuration:\n\n\n"
              "VXI Bus: 0\n"
              "  Device Logical Addresses:  0  8  10  11  12  13  \n"
              "Slots:             0  1  2  3  4  5  6  7  8  9 10 11 12\n"
              "                  -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "Empty                 O     O  O  O     O  O  O  O     O \n"
              "Single Device      X     X                               \n"
              "Multiple Devices                     X                   \n"
              "VME                                                      \n"
              "Failed                                              *    \n"
              "\n"
              "VXI Bus: 8\n"
              "  Device Logical Addresses:  8  9  \n"
              "Slots:             0  1  2  3  4  5  6  7  8  9 10 11 12\n"
              "                  -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "Empty              O  O  O  O     O  O  O  O  O  O  O  O \n"
              "Single Device                                            \n"
              "Multiple Devices               X                         \n"
              "VME                                                      \n"
              "Failed                                                   \n");
}

// Checks how MXI buses are listed and how the extender's register values are decoded into routes
// and address ranges.
TEST_F(RmShow, MxiExtendersGetTheirTables) {
    // Slot -2 marks an MXI device, which sits in no slot; the device table prints "*" for it.
    dev ctrl = device(0, "CTRL", rmgr::kStatusPassed, rmgr::kClassMessage, 0x5D7, 0x0A1, -2);
    ctrl.bus_kind = rmgr::kKindExtenderMxi;
    dev mxi = device(1, "MXI1", rmgr::kStatusPassed, rmgr::kClassExtended, 0x5D7, 0x0B0, -2);
    mxi.bus_kind = rmgr::kKindExtenderMxi;
    mxi.ext_la = 1;
    mxi.ext_kind = rmgr::kKindExtenderMxi;
    // Bit 14 enables the window, bits 8 to 10 give its size and the low byte its base. In 0x4510
    // the size code is 5, so 2^(8-5) = 8 addresses from 0x10: 16 to 23.
    mxi.la_window = 0x4510;
    // The same layout scaled to 24 bits: base 0x20 becomes 0x200000, and size code 6 gives
    // 2^(24-6) = 0x40000 bytes, up to 0x23ffff.
    mxi.a24_window = 0x4620;
    mxi.a32_window = static_cast<int16_t>(0x8720);  // bit 14 clear: disabled
    mxi.int_cnfg_reg = 0x3F05;
    mxi.ttltrg_cnfg_reg = static_cast<int16_t>(0xFD81);
    dev behind = device(2, "BEHIND", rmgr::kStatusPassed, rmgr::kClassRegister, 0x5D7, 0x102, -2);
    behind.bus = 1;
    behind.bus_kind = rmgr::kKindExtenderMxi;
    write_file(kDatabase, rmtest::database({ctrl, mxi, behind}));
    Shown r = show({"-sd", "vxi7"});
    ASSERT_EQ(r.code, 0);
    // MXI buses get their address list without a slot grid. MXI1 is listed on bus 0 and, through
    // ext_la, on bus 1.
    EXPECT_EQ(r.out.substr(0, r.out.find("VXI Device Table")),
              "VXI Current Configuration:\n\n\n"
              "MXI Bus: 0\n  Device Logical Addresses:  0  1  \n\n"
              "MXI Bus: 1\n  Device Logical Addresses:  1  2  \n\n\n");
    EXPECT_NE(r.out.find("MXI1            1    *    0 Korvane-Dulcett   0xb0            \n"), std::string::npos) << r.out;
    // The last 17 characters are the legend for "*", printed because a device has slot -2.
    EXPECT_EQ(r.out.substr(r.out.size() - 17), "\n * - MXI device\n") << r.out;
    EXPECT_EQ(r.out.find("VXI-MXI"), std::string::npos) << "only by default";
    // Without letters the VXI-MXI tables are added after all the others, so they are compared with
    // the end of the output.
    r = show({"vxi7"});
    ASSERT_EQ(r.code, 0);
    const std::string legend = " I - MXI->VXI\n O - VXI->MXI\n * - Not Routed\n";
    const std::string tables = "\n\nVXI-MXI IRQ Routing:\n\n"
                               "Name          1 2 3 4 5 6 7\n"
                               "----          - - - - - - -\n"
                               "MXI1          I O I O O O * \n" +
                               legend +
                               "\n\nVXI-MXI TTL Trigger Routing:\n\n"
                               "Name          0 1 2 3 4 5 6 7\n"
                               "----          - - - - - - - -\n"
                               "MXI1          I * O O O O O I \n" +
                               legend +
                               "\n\nVXI-MXI Registers:\n\n"
                               "Name\n"
                               "----\n"
                               "MXI1        \n"
                               "   laddr window register: 0x4510 range: 16 - 23\n"
                               "   a24   window register: 0x4620 range: 0x200000 - 0x23ffff\n"
                               "   a32   window register: disabled\n"
                               "   Interrupt Configuration Register: 0x3f05\n";
    ASSERT_GE(r.out.size(), tables.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tables.size()), tables) << r.out;
}

// Checks the number reader alone first, then a whole name file with the awkward lines a user may
// write.
TEST(RmShowNames, CodesAndLines) {
    const struct {
        const char *text;
        bool ok;
        uint32_t value;
        const char *rest;
    } codes[] = {
        {"1495 x", true, 1495, " x"},       {"0x5D7\tx", true, 0x5D7, "\tx"}, {"0x5d7", true, 0x5D7, ""},
        {"0b10111010111 x", true, 1495, " x"}, {"017 x", true, 0, "17 x"}, {"0X12", true, 0, "X12"},
        {"0", true, 0, ""},                 {"  42", true, 42, ""},      {"12ab", true, 12, "ab"},
        {"0b102", true, 2, "2"},            {"0x", true, 0, ""},        {"99999999999 x", true, 0xFFFFFFFF, " x"},
        {"x12", false, 0, "x12"},           {"", false, 0, ""},         {"-1", false, 0, "-1"},
    };
    for (const auto &c : codes) {
        const char *p = c.text;
        uint32_t v = 0;
        // read_code moves p past the code on success; on failure p must still point at the start
        // of the text, as the rest column shows.
        EXPECT_EQ(rmshow::read_code(p, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_STREQ(p, c.rest) << c.text;
    }
    // The text holds a repeated key, a key without a name that is named later, a CRLF line end,
    // other number bases, a line of 300 blanks and a last line without a newline.
    const std::string text = "# models\n\n   \n0x10 0x20 First  name  # comment\n0x10 0x20 Second\n"
                             "0x10 0x21\n0x10 0x21 Named later\r\n16 0b100010 Decimal maker\n" +
                             std::string(300, ' ') + "\n0x10 0x23 Last";
    // fmemopen reads straight from the string's bytes, so text must outlive f. Its parameter is
    // not const, hence the cast; mode "r" does not write.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    rmshow::NameFile models(2);
    models.read(f);
    std::fclose(f);
    // The first of the two names wins. Blanks inside the name and before the "#" are kept; just
    // the comment is removed.
    EXPECT_STREQ(models.find(0x10, 0x20), "First  name  ");
    // The earlier line with a bare key did not claim it, and the carriage return is not part of
    // the name.
    EXPECT_STREQ(models.find(0x10, 0x21), "Named later");
    // 16 is 0x10 and 0b100010 is 0x22, so the keys match by value whatever base they were written
    // in.
    EXPECT_STREQ(models.find(0x10, 0x22), "Decimal maker");
    EXPECT_STREQ(models.find(0x10, 0x23), "Last");
    // Both keys must match: model 0x20 is named for maker 0x10 but not for 0x11.
    EXPECT_EQ(models.find(0x11, 0x20), nullptr);
    EXPECT_EQ(models.name_or_code(0x1a4, 0x10, 0x1a4), "0x1a4");
}

}  // namespace

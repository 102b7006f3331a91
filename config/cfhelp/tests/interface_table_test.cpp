/*
 * Checks how interface entries written to the test store come back through the open, next and
 * close calls. Each test puts the alias and template tables and some INTFn sections, calls
 * load_interface_table, then reads the loaded entries with walk or with a cursor of its own. The
 * sections must be written before the load, because the reads show what the load found. The cases
 * cover values sorted into fields by template, rejected sections, cursors per thread, a table of
 * 300 entries, unterminated strings and number order.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "test_root.h"

using storetest::put;

namespace {

// An entry's Interface value goes through Aliases to a driver name, and that driver's PARAMS list
// says which value fills which field. After LU, Name and Interface, the next two names fill param1
// and param2 and the rest fill args from index 0, so for rsport PortNumber is param2 and SRQ is
// args[0].
void standard_templates() {
    put("Aliases", {{"Serial", "rsport"}, {"kdt5291", "fwlink"}});
    put("PARAMS", {{"rsport", "LU,Name,Interface,NotUsed,PortNumber,SRQ,HWFlowControl"},
                   {"fwlink",
                    "LU,Name,Interface,NotUsed,NotUsed,CageIdHi,CageIdLo,RsrcMngrDelay,VmeBto,VmeBusReqLvl,"
                    "ExtClockEnable,ExtTrigOutPolarity,ExtTrigInLevel,ExtTrigInPolarity, UseAllExtendedMem"}});
}

// Opens, reads to the end and closes on the calling thread, so running it in another thread uses
// that thread's cursor.
std::vector<interface_entry> walk() {
    std::vector<interface_entry> out;
    interface_entry e;
    int h = open_interface_table();
    while (next_interface_entry(h, &e)) out.push_back(e);
    close_interface_table();
    return out;
}

}  // namespace

TEST(InterfaceTable, ReadsEntriesThroughAliasesAndTemplates) {
    standard_templates();
    put("INTF0", {{"LU", "1"},
                  {"Name", "COM1-with-a-name-longer-than-31-chars"},
                  {"Interface", "Serial"},
                  {"PortNumber", "3"},
                  {"SRQ", "DSR"},
                  {"HWFlowControl", "RTS/CTS"},
                  {"VISAName", "ASRL1"}});
    put("INTF1", {{"LU", "bad"}, {"Name", "x"}, {"Interface", "Serial"}});         // LU not a number
    put("INTF2", {{"LU", " 3"}, {"Name", "y"}, {"Interface", "Serial"}});          // LU begins with a blank
    put("INTF3", {{"LU", "7"}, {"Name", "vx"}, {"Interface", "GPIB-VXI-only"}});  // no template
    // LU is read with its 0x prefix, so 0x10 is 16. The 99 stored under NotUsed must not reach
    // param1 or param2, both expected as 0.
    put("INTF4", {{"LU", "0x10"},
                  {"Name", "fw0"},
                  {"Interface", "kdt5291"},
                  {"NotUsed", "99"},
                  {"CageIdHi", "0x1"},
                  {"UseAllExtendedMem", "True"}});
    put("INTF300", {{"LU", "9"}, {"Name", "last"}, {"Interface", "Serial"}});  // never read
    load_interface_table();
    auto entries = walk();
    ASSERT_EQ(entries.size(), 2u);

    const interface_entry &s = entries[0];
    EXPECT_EQ(s.logical_unit, 1);
    EXPECT_STREQ(s.name, "COM1-with-a-name-longer-than-31");
    EXPECT_STREQ(s.driver_name, "rsport");
    EXPECT_EQ(s.intftype, 0);
    EXPECT_EQ(s.param1, 0);  // NotUsed
    EXPECT_EQ(s.param2, 3);
    EXPECT_STREQ(s.args[0], "DSR");
    EXPECT_STREQ(s.args[1], "RTS/CTS");
    EXPECT_STREQ(s.args[2], "");
    EXPECT_STREQ(s.visa_name, "ASRL1");

    const interface_entry &f = entries[1];
    EXPECT_EQ(f.logical_unit, 16);
    EXPECT_STREQ(f.driver_name, "fwlink");
    EXPECT_EQ(f.param1, 0);
    EXPECT_EQ(f.param2, 0);
    EXPECT_STREQ(f.args[0], "0x1");
    EXPECT_STREQ(f.args[9], "True");  // ", UseAllExtendedMem" gives no empty name
    EXPECT_STREQ(f.args[10], "");
}

TEST(InterfaceTable, EndMarkerAndPerThreadCursors) {
    standard_templates();
    for (int i = 0; i < 3; ++i)
        put("INTF" + std::to_string(i), {{"LU", std::to_string(i)}, {"Name", "n"}, {"Interface", "rsport"}});
    interface_entry e;
    EXPECT_EQ(next_interface_entry(open_interface_table(), &e), 0);  // nothing loaded yet
    load_interface_table();
    int h = open_interface_table();
    ASSERT_EQ(next_interface_entry(h, &e), 1);
    EXPECT_EQ(e.logical_unit, 0);
    std::vector<int> other;
    // Runs a whole open, read and close on a second thread while h stands after its first entry;
    // the join makes other complete before it is compared.
    std::thread t([&] {
        for (const auto &x : walk()) other.push_back(x.logical_unit);
    });
    t.join();
    EXPECT_EQ(other, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(next_interface_entry(h, &e), 1);  // this thread's cursor was not moved
    EXPECT_EQ(e.logical_unit, 1);
    ASSERT_EQ(next_interface_entry(h, &e), 1);
    EXPECT_EQ(next_interface_entry(h, &e), 0);
    EXPECT_EQ(next_interface_entry(h, &e), 0);  // stays at the end
    close_interface_table();
}

TEST(InterfaceTable, HoldsAFullTable) {
    standard_templates();
    // INTF0 to INTF299 must all be kept; the first test expects INTF300 to be ignored.
    for (int i = 0; i < 300; ++i)
        put("INTF" + std::to_string(i), {{"LU", std::to_string(i)}, {"Name", "n"}, {"Interface", "rsport"}});
    load_interface_table();
    auto entries = walk();
    ASSERT_EQ(entries.size(), 300u);
    EXPECT_EQ(entries.back().logical_unit, 299);
}

TEST(InterfaceTable, ValuesThatFillTheirBufferWithoutATerminatorReadAsMissing) {
    standard_templates();
    put("INTF0", {{"LU", "1"}, {"Name", "n"}, {"Interface", "Serial"}});
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(CONFIG_ROOT) + "\\INTF0").c_str(), 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    std::string forty(40, 'n'), twenty(20, 's');
    // The lengths 40 and 20 count only the letters, so no terminator is stored. The 8 for RTS/CTS
    // counts its 7 characters and the terminator, so that value still reads.
    RegSetValueExA(k, "VISAName", 0, REG_SZ, reinterpret_cast<const BYTE *>(forty.data()), 40);
    RegSetValueExA(k, "SRQ", 0, REG_SZ, reinterpret_cast<const BYTE *>(twenty.data()), 20);
    RegSetValueExA(k, "HWFlowControl", 0, REG_SZ, reinterpret_cast<const BYTE *>("RTS/CTS"), 8);
    RegCloseKey(k);
    load_interface_table();
    auto entries = walk();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].visa_name, "");
    EXPECT_STREQ(entries[0].args[0], "");
    EXPECT_STREQ(entries[0].args[1], "RTS/CTS");
}

TEST(InterfaceTable, EntriesComeInNumberOrderWhateverTheirKeyNames) {
    standard_templates();
    // INTF10 sorts before INTF9 by name; intf5 is INTF5; INTF07 and INTFx
    // are no entries (no "INTF%d" names them).
    for (const char *s : {"INTF10", "INTF9", "intf5", "INTF07", "INTFx"})
        put(s, {{"LU", std::string(s).substr(4)}, {"Name", s}, {"Interface", "Serial"}});
    load_interface_table();
    std::vector<std::string> names;
    for (const auto &e : walk()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"intf5", "INTF9", "INTF10"}));
    char dest[16];
    // Sections 5, 9 and 10 are taken, yet the free name expected is INTF0 and not the number after
    // the last one.
    ASSERT_EQ(get_available_intf_section(dest), 1);
    EXPECT_STREQ(dest, "INTF0");
}

// The card as the bench makes it: a gpib-isa section's values, its
// instruments, and a section whose value cannot be used, which is logged
// and makes no card while the rest of the bench goes on.
#include "isa_card_fixture.h"

#include "winhost/paths.h"
#include "winhost/profile.h"

using namespace isatest;
using kdsim::GpibIsaCard;

namespace {

// Has to be the file that kdsim_pc_build_bench reads when its path is null, since both tests pass
// null.
constexpr const char *kBench = "C:\\KDIO\\etc\\bench.ini";

// Each test writes sections to the bench file first and then builds the PC from them. The card
// type has to be registered before that build.
class IsaCardBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        // The directory is made before the first write() puts the file into it.
        ASSERT_EQ(kdh_make_dirs("C:\\KDIO\\etc"), ERROR_SUCCESS);
        ASSERT_EQ(kdsim_gpib_isa_register(), KDSIM_PC_OK);
        ASSERT_EQ(kdsim_gpib_isa_register(), KDSIM_PC_OK);  // once is enough, twice is harmless
    }
    // pc is null here when a test has destroyed the PC itself or stopped before building one.
    void TearDown() override {
        kh_shutdown();
        kdsim_pc_destroy(pc);
    }
    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on, marked
    // as failed.
    void write(const std::string &section, const char *key, const std::string &value) {
        ASSERT_TRUE(WritePrivateProfileStringA(section.c_str(), key, value.c_str(), kBench));
    }
    // A card section with every value it needs.
    void card(const std::string &section, const std::string &base, const std::string &irq) {
        // These are the starting values. A later write() to the same key replaces one of them, as
        // GPIB0's Type goes from 4 to 2, so card() has to come first.
        write(section, "Bus", "ISA");
        write(section, "Model", "GPIB-ISA");
        write(section, "Type", "4");
        write(section, "Base", base);
        write(section, "IRQ", irq);
    }
    kdsim_pc *pc = nullptr;
};

// Both texts must be in the same line, so that a reason logged for one section does not pass for
// another's.
bool logged(const std::vector<std::string> &lines, const std::string &a, const std::string &b) {
    for (const std::string &l : lines)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(IsaCardBench, ASectionMakesItsCardWithItsValuesAndInstruments) {
    card("GPIB0", "0x270", "11");
    write("GPIB0", "Type", "2");
    write("GPIB0", "Slot", "8");
    write("GPIB0", "SysCtl", "0");
    // Blanks before a name and around the comma must not matter.
    write("GPIB0", "Faults", " fpga-never-done , broken-scratch");
    write("GPIB0", "Instrument1", "5 KDIO,METER,1,1.0");
    // Primary 7, secondary 3. The run of blanks after the address is skipped, while the blanks
    // inside the reply are kept.
    write("GPIB0", "Instrument12", "7,3   KDIO,SOURCE,2,1.0 with spaces");
    // Has the prefix but no number: it must be passed over without a log line and without counting
    // as an instrument.
    write("GPIB0", "InstrumentX", "not an instrument key");
    // Defaults, and instruments that answer through the card.
    card("GPIB1", "", "5");
    write("GPIB1", "Instrument0", "22 KDIO,COUNTER,3,1.0");
    ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);
    EXPECT_TRUE(event_log("kdsim_gpib").empty());
    EXPECT_TRUE(event_log("kdsim_pc").empty());

    // Written in lower case on purpose: the lookup ignores case.
    GpibIsaCard *c = GpibIsaCard::find("gpib0");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->config().type, 2);
    EXPECT_EQ(c->config().base, 0x270u);
    EXPECT_EQ(c->config().irq, 11u);
    EXPECT_TRUE(c->config().eight_bit_slot);
    EXPECT_FALSE(c->config().system_controller_strap);
    EXPECT_TRUE(c->faults().fpga_never_done && c->faults().broken_scratch);
    EXPECT_FALSE(c->faults().fpga_never_ready || c->faults().broken_buffer);
    EXPECT_EQ(c->instrument_count(), 2u);
    ASSERT_NE(c->instrument(7, 3), nullptr);
    // Feeds the instrument directly, not over the bus. The 6 is the length of the query with its
    // newline, and the reply comes back with a newline added.
    std::string reply = c->instrument(7, 3)->engine().feed(reinterpret_cast<const uint8_t *>("*IDN?\n"), 6);
    EXPECT_EQ(reply, "KDIO,SOURCE,2,1.0 with spaces\n");
    kdsim_pc_resource r;
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 11, 11, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "GPIB0");
    // The windows lie 0x400 apart: 0x270, 0x670, 0xA70, 0xE70. The last port tried is offset 7 of
    // the fourth window, 0xE77.
    for (uint32_t port : {0x270u, 0x670u, 0xA70u, 0xE77u}) {
        ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, port, port, &r), KDSIM_PC_OK) << std::hex << port;
        EXPECT_STREQ(r.owner, "GPIB0");
    }

    GpibIsaCard *d = GpibIsaCard::find("GPIB1");
    ASSERT_NE(d, nullptr);
    // The section gives an empty Base and neither Slot nor SysCtl, so these three checks show the
    // defaults.
    EXPECT_EQ(d->config().base, 0x250u);
    EXPECT_FALSE(d->config().eight_bit_slot);
    EXPECT_TRUE(d->config().system_controller_strap);
    const Ports p{0x250};
    take_control(p);
    ASSERT_TRUE(send_to(p, 22, "*IDN?\n"));
    EXPECT_EQ(read_from(p, 22), "KDIO,COUNTER,3,1.0\n");

    // Destroying the PC takes its cards out of the lookup. pc is then set to null so that TearDown
    // does not destroy it a second time.
    kdsim_pc_destroy(pc);
    pc = nullptr;
    EXPECT_EQ(GpibIsaCard::find("GPIB0"), nullptr);
}

TEST_F(IsaCardBench, AValueThatCannotBeUsedIsLoggedAndMakesNoCard) {
    struct Case {
        const char *section;
        const char *key;  // null: the key is left out
        const char *value;
        const char *why;  // in the card's log line
    } cases[] = {
        {"BadType", "Type", "7", "Type=7: not 2, 3, 4 or 5"},
        {"NoType", "Type", nullptr, "Type=: not 2, 3, 4 or 5"},
        {"PnpWithoutSerial", "Type", "5", "Serial=: not a Plug and Play serial"},
        {"SerialOfAPortCard", "Serial", "0x1E240", "Serial=0x1E240: only a card of type 5"},
        {"ModuleOfType4", "ExpansionSlot", "0", "ExpansionSlot=0: not a slot 0-5"},
        {"BadBase", "Base", "0x300", "Base=0x300: not an I/O base"},
        {"TextBase", "Base", "0x25O", "Base=0x25O: not an I/O base"},
        {"BadIrq", "IRQ", "4", "IRQ=4: not a line of the card"},
        {"HugeIrq", "IRQ", "4294967311", "IRQ=4294967311: not a line"},
        {"NoIrq", "IRQ", nullptr, "IRQ=: not a line"},
        {"BadSlot", "Slot", "12", "Slot=12: not 8 or 16"},
        {"BadSysCtl", "SysCtl", "2", "SysCtl=2: not 0 or 1"},
        {"BadFault", "Faults", "fpga-never-ready,melted", "Faults=fpga-never-ready,melted: not a list"},
        {"BadAddress", "Instrument1", "31 KDIO,X", "Instrument1=31 KDIO,X: not <primary"},
        {"NoReply", "Instrument1", "5", "Instrument1=5: not <primary"},
        {"BadSecondary", "Instrument1", "5,x KDIO,X", "Instrument1=5,x KDIO,X: not <primary"},
    };
    for (const Case &c : cases) {
        card(c.section, "0x250", "15");
        // A null value given to WritePrivateProfileStringA deletes the key that card() wrote.
        if (c.value) write(c.section, c.key, c.value);
        else ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, nullptr, kBench));
    }
    card("TwoAtFive", "0x250", "15");
    write("TwoAtFive", "Instrument1", "5 KDIO,A");
    write("TwoAtFive", "Instrument2", "5 KDIO,B");
    // Good stands first in the file and gets the windows. SameWindows asks for another line, so
    // only the ports clash.
    card("Good", "0x380", "10");
    card("SameWindows", "0x380", "12");  // refused by the PC's map
    // The build reports success although sections in it fail; failures show in the logs alone.
    ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);

    const auto mine = event_log("kdsim_gpib"), pcs = event_log("kdsim_pc");
    for (const Case &c : cases) {
        EXPECT_TRUE(logged(mine, std::string("[") + c.section + "]", c.why)) << c.section;
        EXPECT_TRUE(logged(pcs, std::string("[") + c.section + "]", "failed")) << c.section;
        EXPECT_EQ(GpibIsaCard::find(c.section), nullptr) << c.section;
    }
    EXPECT_TRUE(logged(mine, "[TwoAtFive]", "the address is Instrument1's"));
    EXPECT_TRUE(logged(pcs, "[SameWindows]", "failed (code 2)"));
    // The extra line is TwoAtFive's. SameWindows has usable values, so the card logs nothing about
    // it.
    EXPECT_EQ(mine.size(), std::size(cases) + 1);
    // One line for each section without a card: the table's, TwoAtFive and SameWindows.
    EXPECT_EQ(pcs.size(), std::size(cases) + 2);
    // Nothing of theirs is held; the good card is there.
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x250, 0x257, nullptr), KDSIM_PC_NOT_FOUND);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 15, 15, nullptr), KDSIM_PC_NOT_FOUND);
    EXPECT_NE(GpibIsaCard::find("Good"), nullptr);
    EXPECT_EQ(GpibIsaCard::find("SameWindows"), nullptr);
}

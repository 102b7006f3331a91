// The PC the bench file describes.
#include "pc_fixture.h"
#include "winhost/paths.h"
#include "winhost/profile.h"

using namespace pctest;

namespace {

// The tests pass nullptr as the bench path and expect kdsim_pc_build_bench to read this file;
// SetUp makes its directory.
constexpr const char *kBench = "C:\\KDIO\\etc\\bench.ini";

// A failed assertion returns from this helper alone: the test is marked failed but goes on to its
// next line.
void write(const char *section, const char *key, const char *value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, kBench));
}

// The tabs on both sides match the name as a whole field, so a line that merely mentions it in its
// text is not counted.
std::vector<std::string> pc_lines() {
    std::vector<std::string> out;
    for (const std::string &l : event_log())
        if (l.find("\tkdsim_pc\t") != std::string::npos) out.push_back(l);
    return out;
}

// Each test builds its PC after writing the bench file, so SetUp starts only the host and
// registers the card model. TearDown destroys whatever pc holds, so a test that destroys its PC
// early must build another or reset pc.
class PcBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        ASSERT_EQ(kdh_make_dirs("C:\\KDIO\\etc"), ERROR_SUCCESS);
        TestCard::register_model();
    }
    void TearDown() override {
        kh_shutdown();
        kdsim_pc_destroy(pc);
    }
    kdsim_pc *pc = nullptr;
};

}  // namespace

TEST_F(PcBench, ABenchWithoutCardSectionsIsABarePc) {
    // No bench file at all, then one with the serial simulator's section.
    ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_resource_count(pc), 8);  // the PC's own and the serial ports
    kdsim_pc_destroy(pc);
    // The section has no Bus key, so it is passed over without a line, unlike VME0 in the next
    // test.
    write("COM1", "Instrument", "serial-488");
    write("COM1", "Transport", "pty");
    ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_resource_count(pc), 8);  // the PC's own and the serial ports
    EXPECT_TRUE(pc_lines().empty());
    unsigned char id[2];
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 0, id, 2), 2u);  // bus 0, no card
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 1, 0, id, 2), 0u);
}

TEST_F(PcBench, CardSectionsBuildTheirModelsAndAnUnknownModelIsSkippedWithALine) {
    write("COM1", "Instrument", "serial-488");
    write("PC", "Reserved1", "irq 5 sound card");
    write("PC", "Reserved2", "port 0x220-0x22F sound card");
    write("PC", "Reserved3", "irq 99 nowhere");
    write("PC", "Comment", "not a reservation");
    write("GPIB0", "Bus", "ISA");
    write("GPIB0", "Model", "no-such-card");
    write("VME0", "Bus", "VME");
    write("CARD1", "Bus", "PCI");
    // The model is registered in lower case: the lookup ignores case.
    write("CARD1", "Model", "PC-Test-Card");
    write("CARD1", "Port", "0xE000");
    write("CARD1", "Line", "11");
    write("CARD1", "Device", "6");
    write("CARD2", "Bus", "ISA");  // its line is the sound card's
    write("CARD2", "Model", "pc-test-card");
    write("CARD2", "Port", "0x300");
    write("CARD2", "Line", "5");
    ASSERT_EQ(kdsim_pc_build_bench(nullptr, &pc), KDSIM_PC_OK);

    kdsim_pc_resource r;
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 5, 5, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "sound card");
    EXPECT_EQ(r.reserved, 1);
    // The system's serial driver holds the standard ports and lines.
    for (unsigned line : {3u, 4u}) {
        ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, line, line, &r), KDSIM_PC_OK);
        EXPECT_STREQ(r.owner, "Serial");
        EXPECT_EQ(r.reserved, 1);
    }
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x2F8, 0x2FF, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "Serial");
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0xE000, 0xE003, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "CARD1");
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 11, 11, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "CARD1");
    unsigned char id[4];
    ASSERT_EQ(HalGetBusData(PCIConfiguration, 0, 6, id, 4), 4u);
    EXPECT_EQ(id[0] | id[1] << 8, 0x1234);
    // The failed card left nothing behind.
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x300, 0x303, nullptr), KDSIM_PC_NOT_FOUND);

    auto lines = pc_lines();
    // One line each for Reserved3, GPIB0, VME0 and CARD2; the Comment key and the COM1 section add
    // none, and the build still succeeds.
    ASSERT_EQ(lines.size(), 4u);
    auto logged = [&](const char *a, const char *b) {
        for (const std::string &l : lines)
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(logged("[PC]", "Reserved3"));
    EXPECT_TRUE(logged("[GPIB0]", "no card model is named no-such-card"));
    EXPECT_TRUE(logged("[VME0]", "Bus=VME"));
    EXPECT_TRUE(logged("[CARD2]", "failed"));
    // The counter runs on across tests, so only its difference counts. CARD2 is not in it: a
    // failed claim deletes the card without the model's destroy callback.
    const int before = TestCard::destroyed;
    kdsim_pc_destroy(pc);
    pc = nullptr;
    EXPECT_EQ(TestCard::destroyed, before + 1);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 6, id, 4), 2u);  // back to the host's own bus 0
}

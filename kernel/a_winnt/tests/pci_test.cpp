// The architecture driver and the PCI bus of a PCI build.
#include <algorithm>
#include <cstring>

#include "arch_fixture.h"
#include "b_pci/pci.h"
#include "ierrno.h"
#include "kdsim/pc.h"

using namespace archtest;

namespace {

// A function-0 header with vendor and device, and a mark at offset 8.
void put_card(ULONG slot, uint16_t vendor, uint16_t device, uint8_t mark) {
    uint8_t header[64] = {};
    std::memcpy(header, &vendor, 2);
    std::memcpy(header + 2, &device, 2);
    header[8] = mark;
    kh_set_bus_data(slot, header, sizeof header);
}

}  // namespace

// The configuration ports the bus maps at its set-up.
static void config_ports() { add_ports(0xCF8, 8); }

TEST_F(Arch, APciBuildHasOnlyThePciBus) {
    config_ports();
    ASSERT_EQ(load({{"pci7", 7, 0, 0}}), STATUS_SUCCESS);
    EXPECT_EQ(arch()->getbus(2, 0), nullptr);
    ASSERT_NE(arch()->getbus(6, 0), nullptr);
    EXPECT_NE(card_of(7), nullptr);
    EXPECT_EQ(arch()->find_card(2, 1, 2, 0, nullptr, 0, nullptr, nullptr), I_ERR_NORSRC);  // PCI only
}

TEST_F(Arch, WithoutItsConfigurationPortsThePciBusSetsNoCardUp) {
    ASSERT_EQ(load({{"pci7", 7, 0, 0}}), STATUS_SUCCESS);
    EXPECT_EQ(card_of(7), nullptr);
    auto lines = kernel_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Can't map PnP for PCI card"), lines.end());
}

TEST_F(Arch, FindCardCountsMatchesAfterTheStartPosition) {
    put_card(2, 0x10B5, 0x9050, 1);
    put_card(4, 0x10B5, 0x1111, 2);  // another device
    put_card(6, 0x10B5, 0x9050, 3);
    put_card(9, 0x10B5, 0x9050, 4);
    ASSERT_EQ(load({}), STATUS_SUCCESS);
    uint8_t header[16];
    int b = -1, s = -1;
    ASSERT_EQ(arch()->find_card(6, 0x10B5, 0x9050, 1, header, sizeof header, &b, &s), 0);
    EXPECT_EQ(header[8], 3);  // the second match
    EXPECT_EQ(b, -1);         // read, not written
    b = 0;
    s = 2;  // after the first match
    ASSERT_EQ(arch()->find_card(6, 0x10B5, 0x9050, 0, header, sizeof header, &b, &s), 0);
    EXPECT_EQ(header[8], 3);
    s = 9;  // after the last one, the scan meets bus 1, which does not exist
    EXPECT_EQ(arch()->find_card(6, 0x10B5, 0x9050, 0, header, sizeof header, &b, &s), I_ERR_NORSRC);
    auto *p = static_cast<pci *>(arch()->getbus(6, 0));
    EXPECT_EQ(p->find_card(0x10B5, 0x9050, 2, header, sizeof header, &b, &s), I_ERR_NORSRC);
    b = s = -1;
    ASSERT_EQ(p->find_card(0x10B5, 0x9050, 2, header, sizeof header, &b, &s), 0);
    EXPECT_EQ(header[8], 4);
}

TEST_F(Arch, APciCardWhoseSetUpFailsGivesTwoLines) {
    config_ports();
    ASSERT_EQ(load({{"broken", 53, 2, 0}}), STATUS_SUCCESS);
    EXPECT_EQ(card_of(53), nullptr);
    auto lines = kernel_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PCI intf slot 2 NOT INSTALLED"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("PCI err: ") + pil_errstr(3)), lines.end());
}

// Over the simulated PC, whose PCI buses 0-7 all exist while bus 7 has a
// card: the scan reaches its end and says so; the configuration ports are
// the PC's, so the bus sets its card up.
TEST_F(Arch, OverTheSimulatedPcTheScanEndsWithItsLine) {
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    kdsim_pc *pc = nullptr;
    ASSERT_EQ(kdsim_pc_build(&pc), 0);
    unsigned char headers[2][256] = {};
    for (auto &h : headers) {
        h[0] = 0xB5;
        h[1] = 0x10;
        h[2] = 0x50;
        h[3] = 0x90;
    }
    ASSERT_EQ(kdsim_pc_claim_pci(pc, "test", 3, 4, headers[0], nullptr), 0);
    ASSERT_EQ(kdsim_pc_claim_pci(pc, "test", 7, 1, headers[1], nullptr), 0);
    ASSERT_EQ(load({{"pci7", 7, 0, 0}}), STATUS_SUCCESS);
    EXPECT_NE(card_of(7), nullptr);
    uint8_t header[4];
    int b = -1, s = -1;
    ASSERT_EQ(arch()->find_card(6, 0x10B5, 0x9050, 1, header, sizeof header, &b, &s), 0);
    b = 3;
    s = 4;
    ASSERT_EQ(arch()->find_card(6, 0x10B5, 0x9050, 0, header, sizeof header, &b, &s), 0);  // the one on bus 7
    EXPECT_EQ(arch()->find_card(6, 0x10B5, 0x9050, 2, header, sizeof header, nullptr, nullptr), I_ERR_NORSRC);
    auto lines = kernel_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "nt::find_card-end"), 1);
    kh_shutdown();
    kdsim_pc_destroy(pc);
}

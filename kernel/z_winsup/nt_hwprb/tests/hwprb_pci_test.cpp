// The PCI search of the hardware-check driver over simulated PCI GPIB
// cards: the match by vendor, device and subsystem word, resuming after a
// found position, the two ends of a scan, and the card's serial memory.
#include "hwprb_fixture.h"

#include <memory>
#include <vector>

#include "i_quarn/quarn_card.h"
#include "kdsim/gpib_pci_card.h"

namespace {

constexpr uint32_t kSubsystem = 0x00C110B5, kOtherSubsystem = 0x12345678;

class PciSearch : public hwprbtest::Driver {
  protected:
    void TearDown() override {
        cards.clear();
        Driver::TearDown();
    }
    void card(uint32_t bus, uint32_t device, uint32_t subsystem, uint32_t serial) {
        kdsim::GpibPciCardConfig c;
        c.owner = "card " + std::to_string(bus) + "," + std::to_string(device);
        c.bus = bus;
        c.device = device;
        c.irq = 11;
        c.subsystem = subsystem;
        c.serial = serial;
        std::unique_ptr<kdsim::GpibPciCard> p;
        ASSERT_EQ(kdsim::GpibPciCard::create(pc, c, &p), KDSIM_PC_OK);
        cards.push_back(std::move(p));
    }
    hwc_pci_record search(uint32_t bus, uint32_t device, uint32_t vendor = QUARN_PCI_VENDOR,
                          uint32_t device_id = QUARN_PCI_DEVICE, uint32_t subsystem = kSubsystem) {
        hwc_pci_record r{bus, device, vendor, device_id, subsystem, 0xEEEEEEEE};
        ULONG_PTR n = 0;
        EXPECT_EQ(request(HWC_IOCTL_FIND_PCI, r, &n), STATUS_SUCCESS);
        EXPECT_EQ(n, sizeof r);
        return r;
    }
    std::vector<std::unique_ptr<kdsim::GpibPciCard>> cards;
};

}  // namespace

TEST_F(PciSearch, MatchesResumeAfterAFoundPositionAndTheScanEndsAtEightThirtyTwo) {
    card(1, 0, kSubsystem, 0x00030D41);
    card(1, 5, kSubsystem, 0x0BADF00D);
    card(7, 3, kOtherSubsystem, 0x1);  // every bus is there up to 7
    hwc_pci_record r = search(0, 0);
    EXPECT_EQ(r.bus, 1u);
    EXPECT_EQ(r.device, 0u);
    EXPECT_EQ(r.vendor, QUARN_PCI_VENDOR);
    EXPECT_EQ(r.device_id, QUARN_PCI_DEVICE);
    EXPECT_EQ(r.subsystem, kSubsystem);
    EXPECT_EQ(r.serial_word, 0x00030D41u);
    r = search(r.bus, r.device);  // the next card with the same identifiers
    EXPECT_EQ(r.bus, 1u);
    EXPECT_EQ(r.device, 5u);
    EXPECT_EQ(r.serial_word, 0x0BADF00Du);
    // The card on bus 7 has another subsystem word: past the last match the
    // scan ends without one.
    r = search(r.bus, r.device);
    EXPECT_EQ(r.vendor, HWC_PCI_NOT_FOUND);
    EXPECT_EQ(r.bus, 8u);
    EXPECT_EQ(r.device, 32u);
    EXPECT_EQ(r.serial_word, 0u);
    r = search(0, 0, 0x1234, 0x5678, 0);  // identifiers no card has
    EXPECT_EQ(r.vendor, HWC_PCI_NOT_FOUND);
    EXPECT_EQ(r.bus, 8u);
    EXPECT_EQ(r.device, 32u);
    r = search(7, 2, QUARN_PCI_VENDOR, QUARN_PCI_DEVICE, kOtherSubsystem);
    EXPECT_EQ(r.bus, 7u);
    EXPECT_EQ(r.device, 3u);
    EXPECT_EQ(r.serial_word, 1u);
    r = search(8, 32);  // resuming after the end finds nothing
    EXPECT_EQ(r.vendor, HWC_PCI_NOT_FOUND);
}

TEST_F(PciSearch, AMissingBusEndsTheScanWithFiftyFiveWhereItWas) {
    card(1, 4, kSubsystem, 0x00030D41);  // buses 0 and 1 are there, 2 is not
    hwc_pci_record r = search(1, 4);
    EXPECT_EQ(r.vendor, HWC_PCI_NO_BUS);
    EXPECT_EQ(r.bus, 2u);
    EXPECT_EQ(r.device, 0u);
    EXPECT_EQ(r.serial_word, 0u);
    EXPECT_EQ(r.subsystem, kSubsystem);  // the identifiers come back as sent
    r = search(0, 0);
    EXPECT_EQ(r.vendor, QUARN_PCI_VENDOR);
    EXPECT_EQ(r.device, 4u);
    EXPECT_EQ(r.serial_word, 0x00030D41u);
}

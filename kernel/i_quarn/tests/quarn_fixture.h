// pcigpib32's card layer in process: a simulated PC with PCI GPIB cards,
// the card shell with the real architecture driver, PCI bus and card
// factory, and requests made on the test thread under the driver mutex
// (the ISA card's fixture, whose request helpers work on any zelph).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "i_quarn/quarn.h"
#include "kdsim/gpib_pci_card.h"
#include "zelph_fixture.h"

namespace qtest {

inline constexpr uint32_t kSubsystem = 0x123410B5;
inline constexpr uint32_t kSerial = 0x00C0FFEE;

// A card at bus 1 device 3 on line 11 with the subsystem and serial the
// card table names.
kdsim::GpibPciCardConfig card_config(const std::string &owner = "GPIB2");

// The cards on the bench and the card-table entry (logical unit 9, slot 0).
struct Bench {
    std::vector<kdsim::GpibPciCardConfig> cards{card_config()};
    uint32_t subsystem = kSubsystem, serial = kSerial;
    int32_t system_controller = 1;
    // Run on the built PC before the driver loads.
    void (*machine)(kdsim_pc *) = nullptr;
};

class Quarn : public ztest::Zelph {
  protected:
    void TearDown() override;
    // Builds the PC and cards, writes the card table and loads the driver;
    // q (and z) is the interface, or null when its set-up failed.
    void start_pci(const Bench &bench = Bench{});
    // The driver's lines in the kernel log.
    std::vector<std::string> pci_lines();
    bool pci_logged(const std::string &line);

    std::vector<std::unique_ptr<kdsim::GpibPciCard>> cards;
    quarn *q = nullptr;
};

}  // namespace qtest

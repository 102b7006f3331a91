// The installation's simulated machine: its card models, then the PC the
// bench file describes, with the embedded controller's memory when the
// bench has an embedded VXI controller.
#include "kdsim/machine.h"

#include "kdsim/gpib_isa_card.h"
#include "kdsim/gpib_pci_card.h"
#include "kdsim/gpio_card.h"
#include "kdsim/vxi_bench.h"

extern "C" int kdsim_machine_build(kdsim_pc **out) {
    if (int r = kdsim_gpib_isa_register()) return r;
    if (int r = kdsim_gpib_pci_register()) return r;
    if (int r = kdsim_gpio_register()) return r;
    int r = kdsim_pc_build_bench(nullptr, out);
    // A claim that conflicts with a card of the bench leaves the driver
    // without event areas (it answers QBX_OUT_OF_RSRCS); the PC stays.
    kdsim::VxiMainframeBench embedded;
    if (r == KDSIM_PC_OK && kdsim::vxi_embedded_mainframe(kdsim::kVxiBenchFile, embedded))
        (void)kdsim_pc_claim_isa_memory(*out, KDSIM_MACHINE_CONTROLLER_OWNER, KDSIM_MACHINE_CONTROLLER_MEMORY,
                                        KDSIM_MACHINE_CONTROLLER_LENGTH);
    return r;
}

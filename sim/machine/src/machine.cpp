// The installation's simulated machine: its card models, then the PC the
// bench file describes.
#include "kdsim/machine.h"

#include "kdsim/gpib_isa_card.h"
#include "kdsim/gpib_pci_card.h"
#include "kdsim/gpio_card.h"

extern "C" int kdsim_machine_build(kdsim_pc **out) {
    if (int r = kdsim_gpib_isa_register()) return r;
    if (int r = kdsim_gpib_pci_register()) return r;
    if (int r = kdsim_gpio_register()) return r;
    return kdsim_pc_build_bench(nullptr, out);
}

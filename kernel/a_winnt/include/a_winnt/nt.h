/* The architecture driver "ARCH": the owner of the card driver's buses.
 * Built once by the card shell (pil_new_arch); lives until the driver
 * stops.  Request thread, under the driver mutex. */
#ifndef A_WINNT_NT_H
#define A_WINNT_NT_H

#include "x_backbo/backbone.h"

class nt : public arch_driver {
  public:
    nt();
    /* Index 0: types 1 and 2 the EISA/ISA bus, type 6 the PCI bus, when
     * this build has it; anything else null. */
    bus *getbus(int type, int index) override;
    /* The PCI scan: 9 (nothing found) while this build has no PCI bus. */
    int find_card(int bus_type, uint32_t vendor, uint32_t device, int instance, void *buffer, int length,
                  int *bus_number, int *slot) override;

    bus *eisa_bus = nullptr;
    bus *pci_bus = nullptr;
};

#endif

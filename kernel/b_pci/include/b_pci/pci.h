/* The PCI bus ("PCI Bus", 1028): bus type 6; spaces 0xA00 (PCI memory)
 * and 0xB00 (PCI ports); configuration mechanism 1 through the ports
 * 0xCF8 and 0xCFC, mapped at its set-up. */
#ifndef B_PCI_PCI_H
#define B_PCI_PCI_H

#include "b_eisa/card_bus.h"

class pci : public card_bus {
  public:
    pci();
    /* Maps the configuration ports ("Can't map PnP for PCI card" when that
     * fails, and nothing more is set up), then the claimed slots' cards.
     * Answers 0. */
    int setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override;
    /* The callback form goes to the parent too (which answers 8). */
    int notify_install(void *context, notify_callback callback, void *argument, int irq, int32_t b, int c,
                       uint32_t d, uint32_t e, driver *requester) override;
    using card_bus::notify_install;
    /* Configuration mechanism 1: 0x80000000 | bus << 16 | device << 11 |
     * reg to config_address, then the 32-bit config_data.  Before the
     * set-up mapped the ports: all ones, writes dropped. */
    uint32_t pci_conf_read(int bus_number, int device, int reg);
    void pci_conf_write(int bus_number, int device, int reg, uint32_t value);
    /* The architecture driver's find_card for bus type 6. */
    int find_card(uint32_t vendor, uint32_t device, int instance, void *buffer, int length, int *bus_number,
                  int *slot);

    void *config_address = nullptr;
    void *config_data = nullptr;

  protected:
    bool takes_bus_type(int32_t type) const override { return type == 6; }
    uint32_t own_bus_type() const override { return 6; }
    bool passes_space(int32_t space) const override { return space == 0xA00 || space == 0xB00; }
    void not_installed(int slot, int32_t number) override;
};

#endif

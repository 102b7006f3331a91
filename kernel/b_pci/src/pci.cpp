// The PCI bus.
#include "b_pci/pci.h"

#include "ierrno.h"
#include "o_winnt/pil_os.h"

pci::pci() : card_bus("PCI Bus", 1028) {}

int pci::setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    session s;  // the bus's own: process tag 0, no waiting, no timeout
    s.may_block = 0;
    // Both are port spaces, so the architecture driver normally hands back port numbers as
    // pointers. If the first request fails, the second is not made.
    if (bmap(s, config_address, 0xB00, 0xCF8, 1, this, 1) != 0 || bmap(s, config_data, 0xB00, 0xCFC, 1, this, 1) != 0) {
        // Both are cleared even if the first succeeded, because the configuration calls test
        // config_address alone to learn whether both ports are ready.
        config_address = config_data = nullptr;
        pil_log << char(1) << "Can't map PnP for PCI card" << '\n';
        return 0;
    }
    setup_cards("Out of memory initializing PCI card");
    return 0;
}

int pci::notify_install(void *context, notify_callback callback, void *argument, int irq, int32_t b, int c,
                        uint32_t d, uint32_t e, driver *) {
    if (!parent) return fail(I_ERR_NOTSUPP, -10);
    // Unlike the driver form, this one passes its numbers on unchanged and replaces only the
    // requester.
    return parent->notify_install(context, callback, argument, irq, b, c, d, e, this);
}

uint32_t pci::pci_conf_read(int bus_number, int device, int reg) {
    if (!config_address) return 0xFFFFFFFFu;
    // Bus 1, device 2, register 0x10 gives 0x80000000 + 0x10000 + 0x1000 + 0x10 = 0x80011010. The
    // address selects what the data port reaches, so no other configuration access may come
    // between the two port operations.
    WRITE_PORT_ULONG(static_cast<PULONG>(config_address),
                     0x80000000u | uint32_t(bus_number) << 16 | uint32_t(device) << 11 | uint32_t(reg));
    return READ_PORT_ULONG(static_cast<PULONG>(config_data));
}

void pci::pci_conf_write(int bus_number, int device, int reg, uint32_t value) {
    if (!config_address) return;
    WRITE_PORT_ULONG(static_cast<PULONG>(config_address),
                     0x80000000u | uint32_t(bus_number) << 16 | uint32_t(device) << 11 | uint32_t(reg));
    WRITE_PORT_ULONG(static_cast<PULONG>(config_data), value);
}

int pci::find_card(uint32_t vendor, uint32_t device, int instance, void *buffer, int length, int *bus_number,
                   int *slot) {
    // The cast relies on the parent being the architecture driver, which sets itself as parent
    // when it creates the bus.
    auto *arch = static_cast<arch_driver *>(parent);
    return arch ? arch->find_card(6, vendor, device, instance, buffer, length, bus_number, slot) : I_ERR_NORSRC;
}

void pci::not_installed(int slot, int32_t number) {
    pil_log << char(1) << "PCI intf slot " << slot << " NOT INSTALLED" << '\n';
    pil_log << char(1) << "PCI err: " << pil_errstr(number) << '\n';
}

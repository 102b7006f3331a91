/* The architecture driver "ARCH" (module 516): the owner of the card
 * driver's bus and its road to the HAL for address translation, memory and
 * port mapping, interrupt connection and the PCI configuration search.
 * Built once by the card shell (pil_new_arch); lives until the driver
 * stops.
 *
 * Map spaces (the space argument of bmap and bunmap):
 *   0x100, 0x200, 0x300    ISA memory
 *   0xA00                  PCI memory
 *   0xB00                  PCI I/O ports
 *   0x3000000, 0x4000000   ISA I/O ports
 *
 * Contexts: request thread under the driver mutex, or the driver's start;
 * pil_eisa_isr at the card's interrupt level. */
#ifndef A_WINNT_NT_H
#define A_WINNT_NT_H

#include "x_backbo/backbone.h"

class nt : public arch_driver {
  public:
    /* Builds the bus of this build (pil_build.bus_type: 2 EISA/ISA, 6 PCI);
     * "Can't create EISA Bus PIL driver!" (or "... PCI Bus ...") through
     * ohno when that fails, the pointer left null. */
    nt();
    ~nt() override;
    /* Index 0: types 1 and 2 the EISA/ISA bus, type 6 the PCI bus, when
     * this build has it; anything else null. */
    bus *getbus(int type, int index) override;
    /* Bus type 6 only (else 9): scans PCI buses 0-7 and devices 0-31
     * (function 0) after the position *bus_number, *slot (read, not
     * written); length bytes of each header into buffer; a bus that does
     * not exist ends the scan with 9, an empty position is skipped; the
     * instance-th (0 first) header with vendor and device answers 0.  The
     * end of the scan writes "nt::find_card-end" and answers 9. */
    int find_card(int bus_type, uint32_t vendor, uint32_t device, int instance, void *buffer, int length,
                  int *bus_number, int *slot) override;
    /* Translates bus address first (bus 0) of the space's bus and kind:
     * an I/O-space result is the address itself, memory is mapped uncached
     * for count bytes.  0; 3 (no record) for an unknown space or a failed
     * translation or mapping. */
    int bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t count, driver *requester,
             int32_t flags) override;
    /* Memory spaces unmap count bytes at address, I/O spaces nothing: 0;
     * an unknown space 3. */
    int bunmap(session &s, void *address, int32_t space, uint32_t first, uint32_t count,
               driver *requester) override;
    /* 8, cid 3. */
    int bdocmd(session &s, int32_t command, int length, void *data) override;
    /* Connects a card's interrupt line irq to pil_eisa_isr with target as
     * its context.  Bus types 1 and 2: ISA, latched, not shared; 6: PCI,
     * level-sensitive, shared; another type "Wrong bustype in
     * notify_install, type = " and the type in hexadecimal at level 1 and
     * 3 (cid 2); a failed connection "can't install intr hdlr (" + status +
     * ")" at level 1 and 3 (cid 1).  The connection is never undone. */
    int notify_install(driver *target, int irq, int32_t b, int c, uint32_t d, uint32_t bus_type,
                       driver *requester) override;
    using arch_driver::notify_install;

    bus *eisa_bus = nullptr;
    bus *pci_bus = nullptr;
};

/* The service routine of every card interrupt: context's notify(0, 0),
 * false for a null context. */
BOOLEAN pil_eisa_isr(PKINTERRUPT interrupt, PVOID context);

#endif

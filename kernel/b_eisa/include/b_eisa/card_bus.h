/* What the EISA/ISA and PCI bus drivers share: up to 16 card slots claimed
 * from the card table, the card interface drivers filed by logical unit,
 * and the map spaces a bus passes on to the architecture driver.
 *
 * Contexts and locks: wantit and setup run once at the driver's start,
 * the rest under the driver mutex (notify at interrupt level). */
#ifndef B_EISA_CARD_BUS_H
#define B_EISA_CARD_BUS_H

#include "x_backbo/backbone.h"

class card_bus : public bus {
  public:
    card_bus(const char *name, int16_t modnum);
    /* The card filed under the logical unit, or null. */
    intf *getintf(int lu) override;
    /* Claims the slot for the first card-table entry (up to the first free
     * one) with a factory, a bus type of this bus, the given location2 and
     * Location == slot: 1, else 0. */
    int16_t wantit(int32_t slot, int b, int32_t location2) override;
    /* The spaces of this bus pass on to the parent with the bus as
     * requester; others answer 19 (cid 2 map, 3 unmap). */
    int bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t count, driver *requester,
             int32_t flags) override;
    int bunmap(session &s, void *address, int32_t space, uint32_t first, uint32_t count,
               driver *requester) override;
    /* The parent's notify_install(target, irq, b, 0, 0, this bus's type,
     * this bus). */
    int notify_install(driver *target, int irq, int32_t b, int c, uint32_t d, uint32_t bus_type,
                       driver *requester) override;
    using driver::notify_install;
    /* 0: a bus never interrupts. */
    int16_t notify(int which, int32_t value) override;
    /* 8, cid 1. */
    int bdocmd(session &s, int32_t command, int length, void *data) override;

    ihash interfaces;  // mask 0x300
    int32_t slots[16];  // the claimed card-table entry per slot, -1 none

  protected:
    /* Whether the entry's bus type is this bus's; the bus type passed on
     * to notify_install; whether a map space is this bus's. */
    virtual bool takes_bus_type(int32_t type) const = 0;
    virtual uint32_t own_bus_type() const = 0;
    virtual bool passes_space(int32_t space) const = 0;
    /* Sets up the claimed slots' cards (steps 2 to 4 of a bus's set-up):
     * the factory's failure ends it with out_of_memory at level 1; a card
     * whose setup answers non-zero is reported by not_installed and
     * destroyed. */
    void setup_cards(const char *out_of_memory);
    virtual void not_installed(int slot, int32_t number) = 0;
};

/* The EISA/ISA bus ("EISA Bus", 1025): bus types 1 and 2; spaces 0x100,
 * 0x200 (ISA memory) and 0x3000000, 0x4000000 (ISA ports). */
class eisa : public card_bus {
  public:
    eisa();
    int setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override;

  protected:
    bool takes_bus_type(int32_t type) const override { return type == 1 || type == 2; }
    uint32_t own_bus_type() const override { return 2; }
    bool passes_space(int32_t space) const override;
    void not_installed(int slot, int32_t number) override;
};

#endif

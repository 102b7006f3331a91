// The card slots of a bus, its interfaces by logical unit and the map
// spaces it passes on.
#include "b_eisa/card_bus.h"

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "x_backbo/cards.h"

card_bus::card_bus(const char *n, int16_t m) : bus(PIL_KIND_BUS, n, m) {
    // Index 0 is a valid card-table entry, so an unclaimed slot has to be marked with -1.
    for (int32_t &s : slots) s = -1;
    interfaces.setup(0x300);
}

intf *card_bus::getintf(int lu) { return static_cast<intf *>(interfaces[lu]); }

int16_t card_bus::wantit(int32_t slot, int, int32_t location2) {
    // Bad input: a Location outside 0-15 is never claimed.
    if (slot < 0 || slot > 15) return 0;
    // A logical unit of -1 ends the table early; a full table ends at PIL_CARD_ENTRIES.
    for (int i = 0; i < PIL_CARD_ENTRIES && pil_cards[i].LogicalUnit != -1; ++i) {
        const pil_card_entry &e = pil_cards[i];
        if (e.init && takes_bus_type(e.bus_type) && e.location2 == location2 && e.Location == slot) {
            slots[slot] = i;
            return 1;
        }
    }
    return 0;
}

int card_bus::bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t count, driver *,
                   int32_t flags) {
    if (!passes_space(space) || !parent) return fail(I_ERR_BADMAP, 2);
    // The bus names itself as requester in place of the caller.
    return parent->bmap(s, address, space, first, count, this, flags);
}

int card_bus::bunmap(session &s, void *address, int32_t space, uint32_t first, uint32_t count, driver *) {
    if (!passes_space(space) || !parent) return fail(I_ERR_BADMAP, 3);
    return parent->bunmap(s, address, space, first, count, this);
}

int card_bus::notify_install(driver *target, int irq, int32_t b, int, uint32_t, uint32_t, driver *) {
    if (!parent) return fail(I_ERR_NOTSUPP, -10);
    // The caller's bus type is dropped for the bus's own, so a card may pass 0 and still get the
    // right interrupt mode.
    return parent->notify_install(target, irq, b, 0, 0, own_bus_type(), this);
}

int16_t card_bus::notify(int, int32_t) { return 0; }

int card_bus::bdocmd(session &, int32_t, int, void *) { return fail(I_ERR_NOTSUPP, 1); }

// Works from the slots that wantit claimed, so the claims must be made first. Slots are handled in
// rising order, whatever the order of the table.
void card_bus::setup_cards(const char *out_of_memory) {
    for (int slot = 0; slot < 16; ++slot) {
        if (slots[slot] < 0) continue;
        const pil_card_entry &e = pil_cards[slots[slot]];
        intf *card = e.init(e.LogicalUnit);
        if (!card) {
            pil_log << char(1) << out_of_memory << '\n';
            // Ends the whole set-up: later slots are not tried, while cards already filed stay in
            // use.
            return;
        }
        // Must come before setup, in which a card may already connect its interrupt through the
        // parent.
        card->parent = this;
        int32_t n = card->setup(e.Location, e.location2, e.BusAddr, e.HwArg[0], e.HwArg[1], e.HwArg[2], e.HwArg[3],
                                e.HwArg[4], e.HwArg[5]);
        // A failed card costs only its own slot. It was never filed, so getintf cannot return the
        // deleted object.
        if (n != 0) {
            not_installed(slot, pil_errnum(n));
            delete card;
            continue;
        }
        // Filed only after setup answered 0, so a lookup by logical unit finds finished cards
        // only.
        interfaces.insert(e.LogicalUnit, card);
        pil_log << char(2) << e.driver_name << ": Initialized, slot = " << e.Location
                << ", symbolic name = " << e.symname << '\n';
    }
}

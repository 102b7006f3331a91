/*
 * Turns card-table entries into working cards in two passes. wantit notes in slots which pil_cards
 * entry claims a slot; setup then builds those cards and files the ones that succeed in cards,
 * where getintf and card_of find them. Slots must therefore be offered before setup runs, and the
 * table must keep its order in between.
 */
#include "stub_arch.h"

#include <new>

#include "o_winnt/pil_shell.h"

namespace stubarch {

StubBus::StubBus() : bus(PIL_KIND_BUS, "EISA Bus", 1025) {
    // Unclaimed is -1 because 0 is a valid table index.
    for (int &s : slots) s = -1;
}

intf *StubBus::getintf(int lu) {
    auto it = cards.find(lu);
    return it == cards.end() ? nullptr : it->second;
}

int16_t StubBus::wantit(int32_t slot, int, int32_t location2) {
    for (int i = 0; i < PIL_CARD_ENTRIES && pil_cards[i].LogicalUnit != -1; ++i) {
        const pil_card_entry &e = pil_cards[i];
        if (e.init && (e.bus_type == 1 || e.bus_type == 2) && e.location2 == location2 && e.Location == slot) {
            slots[slot] = i;
            return 1;
        }
    }
    return 0;
}

int StubBus::setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    for (int slot = 0; slot < 16; ++slot) {
        if (slots[slot] < 0) continue;
        const pil_card_entry &e = pil_cards[slots[slot]];
        intf *d = e.init(e.LogicalUnit);
        if (!d) continue;
        d->parent = this;
        // Zero means success; a card that fails is deleted and never filed.
        if (d->setup(e.Location, e.location2, e.BusAddr, e.HwArg[0], e.HwArg[1], e.HwArg[2], e.HwArg[3],
                     e.HwArg[4], e.HwArg[5]) == 0)
            cards[e.LogicalUnit] = d;
        else
            delete d;
    }
    return 0;
}

StubArch::StubArch() : arch_driver(PIL_KIND_ARCH, "ARCH", 516) { eisa.parent = this; }

// Types 1 and 2 share one bus; pil_cards_init also asks for type 6, gets null and skips it.
bus *StubArch::getbus(int type, int index) { return index == 0 && (type == 1 || type == 2) ? &eisa : nullptr; }

int StubArch::find_card(int, uint32_t, uint32_t, int, void *, int, int *, int *) { return 9; }

intf *card_of(int lu) {
    bus *b = pil_arch ? pil_arch->getbus(2, 0) : nullptr;
    return b ? b->getintf(lu) : nullptr;
}

}  // namespace stubarch

arch_driver *pil_new_arch() { return new (std::nothrow) stubarch::StubArch(); }

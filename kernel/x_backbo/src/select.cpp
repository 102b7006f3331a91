// Selecting a driver by name for an open request, and giving it back.
#include <cstring>

#include "backbone_internal.h"
#include "x_backbo/cards.h"

arch_driver *pil_arch = nullptr;

dev *intf::getdev(int, int, int) { return nullptr; }

void intf::freedev(dev *) {}

namespace {

bool same_name(const char (&symname)[PIL_CARD_NAME], const char *name) {
    return std::strlen(name) < PIL_CARD_NAME && std::strncmp(symname, name, PIL_CARD_NAME) == 0;
}

// The card entry the name selects: by logical unit when it reads as a
// non-zero number, else by symbolic name; the table ends at a free entry.
const pil_card_entry *find_card(const char *name) {
    int32_t number = pil_getnum(name);
    for (const pil_card_entry &e : pil_cards) {
        if (e.LogicalUnit == -1) break;
        if (number != 0 ? e.LogicalUnit == number : same_name(e.symname, name)) return &e;
    }
    return nullptr;
}

}  // namespace

selectable_driver *kselect(const char *name, int primary, int secondary, int third) {
    // Mend: a null or empty name selects nothing.
    if (!pil_arch || !name || !*name) return nullptr;
    const pil_card_entry *card = find_card(name);
    if (!card) return nullptr;
    intf *found = nullptr;
    for (int i = 0; !found; ++i) {
        bus *b = pil_arch->getbus(card->bus_type, i);
        if (!b) return nullptr;
        found = b->getintf(card->LogicalUnit);
    }
    if (primary == -1) return found;
    return found->getdev(primary, secondary, third);
}

void kunselect(selectable_driver *d) {
    if (!d || d->kind == PIL_KIND_INTERFACE) return;
    if (d->parent && d->parent->kind == PIL_KIND_INTERFACE)
        static_cast<intf *>(d->parent)->freedev(static_cast<dev *>(d));
}

// The card table.
#include "x_backbo/cards.h"

namespace {

constexpr pil_card_entry free_entry() {
    pil_card_entry e{};
    e.LogicalUnit = -1;
    return e;
}

}  // namespace

// Mend: the table starts free, so a reader before the card shell cleared
// it finds no card rather than 32 of logical unit 0.
pil_card_entry pil_cards[PIL_CARD_ENTRIES] = {
    free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(),
    free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(),
    free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(),
    free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(), free_entry(),
};

void pil_cards_clear() {
    for (pil_card_entry &e : pil_cards) e = free_entry();
}

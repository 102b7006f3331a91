// What the card services share among their files.
#pragma once

#include <cstdint>

namespace qarto {

struct Instrument;
struct Card;

// Results of the card services.
enum {
    CARD_OK = 0,
    CARD_DCL = 1,      // a device clear arrived
    CARD_TIMEOUT = 2,  // timed out
    CARD_TOVL = 3,     // a TOVL call failed
    CARD_BAD = 4,      // bad argument, no such card, or slot taken
};

// With delivery held by the caller: waits until done(in), a device clear
// or the timeout (ms, 0 = none); CARD_OK, CARD_DCL or CARD_TIMEOUT.
int wait_held(Instrument *in, uint32_t timeout_ms, bool (*done)(Instrument *));

// Takes apart the card's A24 windows (pos_close_cardlist).
void a24_close_card(Card *card);

}  // namespace qarto

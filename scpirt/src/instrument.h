// Finding and taking apart instruments.
#pragma once

#include "records.h"

namespace qarto {

// The instrument that a card session id belongs to; null for an id
// outside the session table, an empty entry, an interface session or a
// record whose session is not id.
Instrument *instrument_by_id(int id);

// Frees an instrument whose cards are closed: its status set, every block
// of its allocation chain, the driver record and the instrument record.
void discard_instrument(Instrument *instrument);

// The interface record of a card session (interfaces.cpp).
Interface *interface_of(int card_session);

}  // namespace qarto

// The process-wide state of the run time (one copy per process; the
// program opens and closes instruments from one thread).
#pragma once

#include <cstdint>
#include <string>

#include "kdqart.h"

namespace qarto {

struct Interface;
struct A24Window;

// The trigger lines of every interface: TOVL's interrupt mask (isetintr
// reason 3) and line code (ixtrig, ivxitrigon, ivxitrigoff) per index.
struct TriggerLines {
    uint32_t mask[11];
    uint32_t code[11];
    bool latch;       // the interface latches lines instead of interrupting on them
    uint32_t routed;  // lines routed to the external trigger in latch mode
    bool probed;
};
// The external trigger's line code, to which a latching interface routes
// the other lines.
constexpr uint32_t TRIGGER_EXTERNAL_LATCH = 0x2000000;

struct Process {
    int open_error;
    int16_t overlap;
    int16_t int_level;
    int16_t server;
    qarto_error_fn on_error;
    TriggerLines lines;
    int single_map;
    A24Window *a24_chain;  // windows mapped at setup, newest first
    int16_t a24_exhausted; // TOVL ran out of map windows
    int last_opened;       // the id of the instrument os_open opened last
};

Process &process();

// Rewrites a card address as TOVL takes it ("VXI::24" -> "vxi,24" in the
// VXIplug&play build); null (the default) takes addresses as they stand.
// Set once when the library loads, before any open.
using CardAddressForm = std::string (*)(const std::string &address);
extern CardAddressForm card_address_form;

// What a build keeps per card beyond the run time's own (the VXIplug&play
// build's VISA session).  opened runs once a card's TOVL session is open,
// with the card's address item as TOVL took it ("vxi,24"); release runs in
// pos_close_cardlist before the TOVL session closes.  Either may be null;
// set once when the library loads, before any open.
struct Card;
struct CardHooks {
    void (*opened)(Card *card, const std::string &item);
    void (*release)(Card *card);
};
extern CardHooks card_hooks;

// Non-zero once os_init's calibration produced a loop constant; instruments
// open only then.
bool started();

// The interface chain (qarto_gdata).
Interface *interfaces();
void set_interfaces(Interface *head);

}  // namespace qarto

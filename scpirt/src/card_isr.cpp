// Card interrupt routines: the dispatcher the run time installs on card
// sessions runs the driver's routine on TOVL's handler thread.
#include "card_services.h"
#include "init.h"
#include "records.h"
#include "session_table.h"
#include "tovl.h"

namespace qarto {
namespace {

Card *card_at(int la, void *instrument) {
    return static_cast<Card *>(pos_find_card(la, instrument));
}

// The ionintr routine of every card session with a routine set up.
void dispatch(int session, int32_t, int32_t value) {
    auto *card = static_cast<Card *>(session_entry(session));
    if (!card || !card->isr_armed || !card->isr) return;
    Process &p = process();
    Instrument *in = card->instrument;
    int16_t level = p.int_level;
    p.int_level = 1;
    if (card->isr(in->head.driver_record, card->la, card->isr_user1, card->isr_user2, value) == 1)
        in->interrupt_fired = 1;
    if (p.overlap) os_srq_check(in->head.driver_record);
    p.int_level = level;
}

}  // namespace
}  // namespace qarto

using namespace qarto;

extern "C" {

int pos_setup_isr(int la, qarto_isr_fn routine, void *user1, void *user2, void *instrument) {
    Card *card = card_at(la, instrument);
    if (!card) return CARD_BAD;
    iholdintr();
    card->isr = routine;
    card->isr_user1 = user1;
    card->isr_user2 = user2;
    card->isr_armed = 1;
    ireleaseintr();
    if (ionintr(card->session, dispatch) != 0) return CARD_TOVL;
    if (isetintr(card->session, I_INTR_VXI_SIGNAL, 1) != 0) return CARD_TOVL;
    return CARD_OK;
}

int pos_unsetup_isr(int la, void *instrument) {
    Card *card = card_at(la, instrument);
    if (!card) return CARD_BAD;
    if (ionintr(card->session, nullptr) != 0) return CARD_TOVL;
    iholdintr();
    card->isr_armed = 0;
    ireleaseintr();
    return CARD_OK;
}

}  // extern "C"

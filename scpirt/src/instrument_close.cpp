// os_close, and finding an instrument by its id.
#include "init.h"
#include "instrument.h"
#include "session_table.h"
#include "tovl.h"

namespace qarto {

// Turns a session id into its instrument and takes instruments down. The session table also holds
// interface records, so those are ruled out before an entry is read as a Card. os_close then
// closes the cards, frees the trigger lines and discards the memory, in that order.
Instrument *instrument_by_id(int id) {
    void *entry = session_entry(id);
    if (!entry) return nullptr;
    for (Interface *i = interfaces(); i; i = i->next)
        if (i == entry) return nullptr;
    auto *card = static_cast<Card *>(entry);
    return card->session == id ? card->instrument : nullptr;
}

void discard_instrument(Instrument *in) {
    if (!in) return;
    // The status set is reached through the context, so it is closed before the chain is freed.
    if (auto *c = static_cast<qarto_exec_context *>(in->head.context)) status_close(c->status);
    mem_free_chain(&in->head);
    os_mem_free(in->head.driver_record);
    os_mem_free(in);
}

}  // namespace qarto

extern "C" int os_close(int id) {
    // Held on every path to the end, so pos_trigger_handler cannot use a half-freed instrument.
    iholdintr();
    qarto::Instrument *in = id ? qarto::instrument_by_id(id) : nullptr;
    if (!in) {
        ireleaseintr();
        return 4;
    }
    pos_close_cardlist(in->cards);
    in->cards = nullptr;
    // Its trigger lines stop firing and become free for other instruments.
    bool armed = false;
    for (const qarto::TriggerSlot &slot : in->interface->triggers) armed |= slot.owner == in && slot.armed;
    if (armed) pos_disarm_trigger(in);
    pos_unsetup_trigger(in);
    qarto::discard_instrument(in);
    ireleaseintr();
    return 0;
}

// Opening and closing the cards of an instrument.
#include <string>
#include <vector>

#include "init.h"
#include "records.h"
#include "session_table.h"
#include "card_services.h"
#include "tovl.h"

namespace qarto {

CardAddressForm card_address_form = nullptr;
CardHooks card_hooks = {nullptr, nullptr};

namespace {

void set_open_error(int error) { process().open_error = error; }

// Closes a card's session after a failure and raises TOVL's error again,
// so that the caller sees the call that failed.
void close_failed(int session) {
    int error = igeterrno();
    iclose(session);
    icauseerr(0, error, 0);
}

// Opens the session of one card into `card`; false with the open error set
// and no session left open.
bool open_card(Card *card, Instrument *instrument, const std::string &address) {
    int session = open_table_session(address.c_str());
    if (session == 0) {
        set_open_error(QARTO_OPEN_CARD);
        return false;
    }
    int primary = 0, secondary = 0;
    if (igetdevaddr(session, &primary, &secondary) != 0) {
        set_open_error(QARTO_OPEN_DEVADDR);
        close_failed(session);
        return false;
    }
    char *a16 = imap(session, 3, 0, 1, nullptr);
    if (!a16) {
        set_open_error(QARTO_OPEN_MAP);
        close_failed(session);
        return false;
    }
    card->session = session;
    card->la = static_cast<int16_t>(primary);
    card->a16 = a16;
    card->instrument = instrument;
    pos_isetqartodata(session, card);
    if (card_hooks.opened) card_hooks.opened(card, address);
    return true;
}

Card *new_card(void *driver_record) { return static_cast<Card *>(os_mem_calloc2(sizeof(Card), driver_record)); }

// The items of "prefix(a,b,...)suffix" as whole addresses; false for a
// list without a ")" at least two characters after the "(".
bool split_list(const std::string &address, size_t open, std::vector<std::string> *out) {
    size_t close = address.find(')', open + 1);
    if (close == std::string::npos || close < open + 2) return false;
    std::string prefix = address.substr(0, open), suffix = address.substr(close + 1);
    std::string items = address.substr(open + 1, close - open - 1);
    size_t start = 0;
    for (;;) {
        size_t comma = items.find(',', start);
        out->push_back(prefix + items.substr(start, comma - start) + suffix);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace
}  // namespace qarto

extern "C" {

void *pos_open_cards(void *driver_record, void *instrument_record, const char *address) {
    using namespace qarto;
    auto *instrument = static_cast<Instrument *>(instrument_record);
    std::string text = address ? address : "";
    if (card_address_form) text = card_address_form(text);
    size_t open = text.find('(');
    std::vector<std::string> items;
    if (open == std::string::npos) {
        items.push_back(text);
    } else if (!split_list(text, open, &items)) {
        icauseerr(0, I_ERR_SYNTAX, 1);
        set_open_error(QARTO_OPEN_BAD_LIST);
        return nullptr;
    }
    Card *first = nullptr, **tail = &first;
    for (const std::string &item : items) {
        Card *card = new_card(driver_record);
        if (!card) {
            pos_close_cardlist(first);
            icauseerr(0, I_ERR_NORSRC, 1);
            set_open_error(QARTO_OPEN_NO_MEMORY);
            return nullptr;
        }
        if (!open_card(card, instrument, item)) {
            int error = igeterrno();
            os_mem_free(card);
            pos_close_cardlist(first);
            icauseerr(0, error, 0);
            return nullptr;
        }
        *tail = card;
        tail = &card->next;
    }
    // The list becomes the record's card set (the card search of the SCPI
    // interpreter's driver examines it with pos_validate_cardset).
    if (instrument) instrument->cards = first;
    return first;
}

int pos_close_cardlist(void *first_card) {
    using namespace qarto;
    for (Card *card = static_cast<Card *>(first_card); card;) {
        Card *next = card->next;
        ionintr(card->session, nullptr);
        if (card_hooks.release) card_hooks.release(card);
        iunmap(card->session, card->a16, 3, 0, 1);
        a24_close_card(card);
        iclose(card->session);
        clear_session_entry(card->session);
        os_mem_free(card);
        card = next;
    }
    return 0;
}

}  // extern "C"

// A24 memory windows.  Windows are mapped at setup while TOVL has map
// windows to give (the process chain, newest first); once it runs out the
// newest of the chain gives its window up, the mapping-exhausted flag is
// set, and later windows are mapped by os_a24_on and unmapped by
// os_a24_off.  In single-map mode every window is mapped once and the
// interface's one window is switched to it by icmd 0x40000005.
#include <cstdint>

#include "card_services.h"
#include "init.h"
#include "records.h"
#include "tovl.h"

namespace qarto {

struct A24Window {
    char *address;  // null: not mapped
    Card *card;
    uint32_t page, pages;
    int16_t mapped_by_on;
    int16_t held;  // single-map mode: os_a24_on holds delivery until os_a24_off
    int session;        // single-map mode: the card's session
    uint32_t a16_word;  // single-map mode: the card's A16 window word
    A24Window *next_of_card;
    A24Window *next_in_chain;
};

namespace {

constexpr int SPACE_A24 = 4;

// The address word of 0x40000005 is 32 bits wide (the interface's
// contract): the low half of the address.
uint32_t address_word(const void *address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

int validate(int session, uint32_t word) { return icmd(session, VORBA_CMD_VALIDATE_MAP, 4, 4, &word); }

bool out_of_windows(int error) { return error == I_ERR_NORSRC || error == I_ERR_LOCKED; }

// Maps the window with the session's lock wait off for the call; 0 or
// TOVL's error.
int map(A24Window *w) {
    int session = w->card->session;
    int lockwait = 1;
    igetlockwait(session, &lockwait);
    isetlockwait(session, 0);
    w->address = imap(session, SPACE_A24, w->page, w->pages, nullptr);
    int error = w->address ? 0 : igeterrno();
    isetlockwait(session, lockwait);
    return error;
}

void unmap(A24Window *w) {
    if (!w->address) return;
    iunmap(w->card->session, w->address, SPACE_A24, w->page, w->pages);
    w->address = nullptr;
}

// With delivery held: takes w out of the process chain; true when it was in.
bool leave_chain(A24Window *w) {
    for (A24Window **p = &process().a24_chain; *p; p = &(*p)->next_in_chain) {
        if (*p != w) continue;
        *p = w->next_in_chain;
        w->next_in_chain = nullptr;
        return true;
    }
    return false;
}

// With delivery held: the newest window of the chain gives its window up;
// false when the chain is empty.
bool give_up_newest() {
    Process &p = process();
    A24Window *newest = p.a24_chain;
    if (!newest) return false;
    p.a24_chain = newest->next_in_chain;
    newest->next_in_chain = nullptr;
    unmap(newest);
    p.a24_exhausted = 1;
    return true;
}

void unlink_from_card(A24Window *w) {
    auto **p = reinterpret_cast<A24Window **>(&w->card->a24_windows);
    for (; *p; p = &(*p)->next_of_card) {
        if (*p != w) continue;
        *p = w->next_of_card;
        return;
    }
}

void link_to_card(A24Window *w) {
    w->next_of_card = static_cast<A24Window *>(w->card->a24_windows);
    w->card->a24_windows = w;
}

A24Window *setup_single_map(A24Window *w) {
    if (map(w) != 0) {
        os_mem_free(w);
        return nullptr;
    }
    w->session = w->card->session;
    w->a16_word = address_word(w->card->a16);
    link_to_card(w);
    validate(w->session, w->a16_word);
    return w;
}

// Frees the window record (and its mapping when it has one).
void release(A24Window *w) {
    Process &p = process();
    if (!p.single_map && w->address) {
        unmap(w);
        if (leave_chain(w)) p.a24_exhausted = 0;
    } else if (p.single_map) {
        unmap(w);
    }
    unlink_from_card(w);
}

}  // namespace

void a24_close_card(Card *card) {
    iholdintr();
    while (auto *w = static_cast<A24Window *>(card->a24_windows)) {
        release(w);
        os_mem_free(w);
    }
    ireleaseintr();
}

}  // namespace qarto

using namespace qarto;

extern "C" {

void *pos_setup_a24(int la, int page, int pages, void *instrument) {
    auto *card = static_cast<Card *>(pos_find_card(la, instrument));
    if (!card || page < 0 || pages <= 0) return nullptr;
    Instrument *in = card->instrument;
    auto *w = static_cast<A24Window *>(os_mem_calloc2(sizeof(A24Window), in->head.driver_record));
    if (!w) return nullptr;
    w->card = card;
    w->page = static_cast<uint32_t>(page);
    w->pages = static_cast<uint32_t>(pages);
    Process &p = process();
    iholdintr();
    A24Window *result = w;
    if (p.single_map) {
        result = setup_single_map(w);
    } else if (p.a24_exhausted) {
        link_to_card(w);
    } else if (int error = map(w); error == 0) {
        link_to_card(w);
        w->next_in_chain = p.a24_chain;
        p.a24_chain = w;
    } else if (out_of_windows(error)) {
        give_up_newest();
        link_to_card(w);
    } else {
        os_mem_free(w);
        result = nullptr;
    }
    ireleaseintr();
    return result;
}

char *os_a24_on(void *window) {
    auto *w = static_cast<A24Window *>(window);
    if (!w) return nullptr;
    if (process().single_map) {
        // Delivery stays held until os_a24_off.
        iholdintr();
        if (validate(w->session, address_word(w->address)) == 0) {
            w->held = 1;
            return w->address;
        }
        // A failed switch leaves no hold behind: the driver gets null and
        // may not call os_a24_off, and a hold left would stop every
        // handler of the process.
        ireleaseintr();
        return nullptr;
    }
    if (w->address) return w->address;
    iholdintr();
    char *address = nullptr;
    for (;;) {
        if (map(w) == 0) {
            w->mapped_by_on = 1;
            address = w->address;
            break;
        }
        if (!give_up_newest()) break;
    }
    ireleaseintr();
    return address;
}

int os_a24_off(void *window) {
    auto *w = static_cast<A24Window *>(window);
    if (!w) return CARD_BAD;
    if (process().single_map) {
        if (!w->held) return 0;
        validate(w->session, w->a16_word);
        w->held = 0;
        ireleaseintr();
        return 0;
    }
    iholdintr();
    if (w->mapped_by_on) {
        unmap(w);
        w->mapped_by_on = 0;
    }
    ireleaseintr();
    return 0;
}

int os_unsetup_a24(void *window) {
    auto *w = static_cast<A24Window *>(window);
    if (!w) return CARD_BAD;
    iholdintr();
    if (process().single_map) {
        unlink_from_card(w);
    } else {
        release(w);
    }
    ireleaseintr();
    os_mem_free(w);
    return 0;
}

}  // extern "C"

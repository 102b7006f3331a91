// What drivers ask about the cards of their instrument.
#include <cstring>

#include "records.h"
#include "tovl.h"
#include "winhost/access.h"

namespace qarto {
namespace {

Instrument *as_instrument(void *p) { return static_cast<Instrument *>(p); }

// k counts from 1: for k = 3 the loop steps twice and stops when --k reaches 0. A k below 1 or
// past the end of the list gives null.
Card *card_at(int k, Instrument *in) {
    if (!in || k < 1) return nullptr;
    Card *c = in->cards;
    while (c && --k > 0) c = c->next;
    return c;
}

Card *card_with(int la, Instrument *in) {
    for (Card *c = in ? in->cards : nullptr; c; c = c->next)
        if (c->la == la) return c;
    return nullptr;
}

// The resource manager's numbers of the card's own device.
struct RmInfo {
    uint16_t manufacturer, model, value, slot;
};

// Copies the fields out of the raw record byte by byte, as a byte array promises no alignment for
// 16-bit reads. On failure *out is left untouched, so callers must not use it.
bool rm_info(const Card *card, RmInfo *out) {
    unsigned char record[TOVL_RMINFO_SIZE] = {};
    if (ibusrminfo(card->session, -1, record) != 0) return false;
    std::memcpy(&out->manufacturer, record + 50, 2);
    std::memcpy(&out->model, record + 52, 2);
    std::memcpy(&out->value, record + 58, 2);
    std::memcpy(&out->slot, record + 60, 2);
    return true;
}

// Puts TOVL's error in the high half: error 5 becomes 0x50000, apart from a 16-bit model number or
// the result 1. Call it right after the failed query, before another TOVL call can change the
// error.
int failed_query() { return static_cast<int>(static_cast<uint32_t>(igeterrno()) << 16); }

template <class T>
void zero(T *p) {
    if (p) *p = 0;
}

}  // namespace
}  // namespace qarto

extern "C" {

using qarto::Card;

int pos_number_cards(int *count, void *instrument) {
    int n = 0;
    for (Card *c = instrument ? qarto::as_instrument(instrument)->cards : nullptr; c; c = c->next) ++n;
    if (count) *count = n;
    return 0;
}

// Outputs are zeroed first, so a result of 4 (no k-th card) leaves zeros. With 3 (query failed) la
// is already set and the rest stay 0. Any output pointer may be null.
int pos_cardlist(int k, int *la, int *manufacturer, int *model, int *slot, void *instrument) {
    qarto::zero(la);
    qarto::zero(manufacturer);
    qarto::zero(model);
    qarto::zero(slot);
    Card *c = qarto::card_at(k, qarto::as_instrument(instrument));
    if (!c) return 4;
    if (la) *la = c->la;
    qarto::RmInfo rm;
    if (!qarto::rm_info(c, &rm)) return 3;
    if (manufacturer) *manufacturer = rm.manufacturer;
    if (model) *model = rm.model;
    if (slot) *slot = rm.slot;
    return 0;
}

int pos_rmgr_cardlist(int la, int k, int16_t *la_out, int16_t *manufacturer, int16_t *model, uint8_t *slot,
                      int16_t *value, void *instrument) {
    qarto::zero(la_out);
    qarto::zero(manufacturer);
    qarto::zero(model);
    qarto::zero(slot);
    qarto::zero(value);
    qarto::Instrument *in = qarto::as_instrument(instrument);
    // Answers only when la is that of the instrument's first card; otherwise the result is 0, the
    // same as for a k past the end.
    if (!in || !in->cards || in->cards->la != la) return 0;
    Card *c = qarto::card_at(k, in);
    if (!c) return 0;
    qarto::RmInfo rm;
    // Returns before la_out is set, so here a failed query leaves every output 0, unlike
    // pos_cardlist.
    if (!qarto::rm_info(c, &rm)) return qarto::failed_query();
    if (la_out) *la_out = c->la;
    if (manufacturer) *manufacturer = static_cast<int16_t>(rm.manufacturer);
    if (model) *model = static_cast<int16_t>(rm.model);
    if (slot) *slot = static_cast<uint8_t>(rm.slot);
    if (value) *value = static_cast<int16_t>(rm.value);
    return 1;
}

void *pos_find_card(int la, void *instrument) { return qarto::card_with(la, qarto::as_instrument(instrument)); }

void *pos_card_address(int la, void *instrument) {
    Card *c = qarto::card_with(la, qarto::as_instrument(instrument));
    return c ? c->a16 : nullptr;
}

// The mask keeps the low 12 bits, so a register value of 0xCFFF gives 0x0FFF, and 0xFFFF for an
// unknown card can't be a real result.
int pos_rmgr_dev_mfrid(int la, void *instrument) {
    Card *c = qarto::card_with(la, qarto::as_instrument(instrument));
    if (!c) return 0xFFFF;
    // The identification register, through the register accessor so that a
    // model behind the window sees the read.
    return static_cast<int>(kdh_access_read(reinterpret_cast<uintptr_t>(c->a16), 16) & 0x0FFF);
}

int pos_rmgr_dev_modelnum(int la, void *instrument) {
    Card *c = qarto::card_with(la, qarto::as_instrument(instrument));
    if (!c) return 0xFFFF;
    qarto::RmInfo rm;
    if (!qarto::rm_info(c, &rm)) return qarto::failed_query();
    return rm.model;
}

// Counts the cards to size the table, then walks the list again to fill it, so the list must not
// change in between. When the allocation fails the result is 0 and *table stays null.
int get_card_list(void *driver_record, void **table) {
    if (!table) return 0;
    *table = nullptr;
    qarto::Instrument *in = qarto::instrument_of(driver_record);
    int n = 0;
    pos_number_cards(&n, in);
    // 12 bytes of header, 10 for each card and 10 left over after the last: two cards take 42
    // bytes.
    auto *t = static_cast<unsigned char *>(os_mem_calloc2(10 * n + 22, driver_record));
    if (!t) return 0;
    auto put = [&](int offset, uint16_t v) { std::memcpy(t + offset, &v, 2); };
    put(0, static_cast<uint16_t>(n));
    int k = 0;
    for (Card *c = in->cards; c; c = c->next, ++k) {
        qarto::RmInfo rm{};
        if (!qarto::rm_info(c, &rm)) rm = {};  // an unreadable card gets zeros
        int at = 12 + 10 * k;
        put(at, rm.manufacturer);
        put(at + 2, rm.model);
        put(at + 4, static_cast<uint16_t>(c->la));
        // The card's register base in A16 space, 64 bytes per logical address: la 5 gives 0xC140,
        // and la 255 gives 0xFFC0, which still fits 16 bits.
        put(at + 6, static_cast<uint16_t>(0xC000 + 64 * c->la));
        put(at + 8, rm.slot);
    }
    *table = t;
    return n;
}

}  // extern "C"

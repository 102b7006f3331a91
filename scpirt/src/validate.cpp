// The driver's check of a card set.
#include "records.h"

// Asks the driver, through header_fn, whether it accepts the instrument's cards. The driver's
// return code goes in the high 16 bits and the verdict, 1 or 0, in the low ones; a null argument
// or an empty card list gives 0.
extern "C" int pos_validate_cardset(void *instrument_record, qarto_header_fn header_fn) {
    auto *instrument = static_cast<qarto::Instrument *>(instrument_record);
    if (!instrument || !header_fn || !instrument->cards) return 0;
    int count = 0;
    bool consecutive = true;
    for (qarto::Card *c = instrument->cards; c; c = c->next) {
        if (c->next && c->next->la != c->la + 1) consecutive = false;
        ++count;
    }
    qarto_cardset_answer answer{};
    int first = instrument->cards->la;
    void *driver_record = instrument->head.driver_record;
    int code = QARTO_REQ_CARDSET;
    if (!consecutive) {
        uint64_t cell = 0;
        // A set with gaps, such as 24 and 26, needs the second request, so the driver is first
        // asked whether it supports it.
        int has = header_fn(QARTO_REQ_HAS_CARDSET2, &cell);
        if (has != 0) return static_cast<int>(static_cast<uint32_t>(has) << 16);
        code = QARTO_REQ_CARDSET2;
    }
    int ret = header_fn(code, &answer, first, count, 0, driver_record);
    int accepted = ret != 1 && answer.accepted != 0 ? 1 : 0;
    return static_cast<int>((static_cast<uint32_t>(ret) << 16) | static_cast<uint32_t>(accepted));
}

/*
 * Keeps a card's instruments in a list that owns them, each attached to the bus from its
 * construction to its destruction.
 */
#include "card_instruments.h"

#include <mutex>

#include "kdsim/pc.h"

namespace kdsim {

int CardInstruments::add(int primary, int secondary, const std::string &idn, GpibInstrument **out) {
    if (out) *out = nullptr;
    if (primary < 0 || primary > 30 || secondary < -1 || secondary > 30 || idn.empty()) return KDSIM_PC_INVALID;
    // One lock spans the search, the attach and the reply, so no other thread can take the address
    // in between or find the instrument without its reply.
    std::lock_guard g(bus_.mutex());
    if (find(primary, secondary)) return KDSIM_PC_EXISTS;
    auto inst = std::make_unique<GpibInstrument>(bus_, primary, secondary);
    inst->engine().set_reply("*IDN?", idn);
    if (out) *out = inst.get();
    entries_.push_back({primary, secondary, std::move(inst)});
    return KDSIM_PC_OK;
}

GpibInstrument *CardInstruments::find(int primary, int secondary) {
    std::lock_guard g(bus_.mutex());
    for (Entry &e : entries_)
        if (e.primary == primary && e.secondary == (secondary < 0 ? -1 : secondary)) return e.device.get();
    return nullptr;
}

size_t CardInstruments::count() {
    std::lock_guard g(bus_.mutex());
    return entries_.size();
}

bool CardInstruments::uses_primary(int primary) {
    std::lock_guard g(bus_.mutex());
    for (const Entry &e : entries_)
        if (e.primary == primary) return true;
    return false;
}

void CardInstruments::clear() {
    std::lock_guard g(bus_.mutex());
    // Each destructor detaches its instrument, so the bus must still exist.
    entries_.clear();
}

}  // namespace kdsim

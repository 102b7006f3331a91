// The instruments on a card's bus, which the card owns: IEEE 488.2
// instruments answering a given *IDN? reply.  Every call takes the bus
// mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kdsim/gpib_bus.h"
#include "kdsim/gpib_instrument.h"

namespace kdsim {

class CardInstruments {
public:
    explicit CardInstruments(GpibBus &bus) : bus_(bus) {}

    // primary 0-30, secondary 0-30 or -1, idn not empty: KDSIM_PC_OK,
    // KDSIM_PC_INVALID or KDSIM_PC_EXISTS; *out (may be null) the
    // instrument.
    int add(int primary, int secondary, const std::string &idn, GpibInstrument **out);
    GpibInstrument *find(int primary, int secondary);
    size_t count();
    // Whether any instrument answers at primary, whatever its secondary.
    bool uses_primary(int primary);
    // Ends every instrument (before the bus).
    void clear();

private:
    struct Entry {
        int primary, secondary;
        std::unique_ptr<GpibInstrument> device;
    };
    GpibBus &bus_;
    std::vector<Entry> entries_;
};

}  // namespace kdsim

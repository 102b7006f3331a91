// What the GPIB card models' bench readers share: a card section's values,
// numbers, fault lists and Instrument<N> keys, and the event-log line that
// refuses a value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kdsim/pc.h"

namespace kdsim::bench {

struct Section {
    const kdsim_pc_card *card;

    std::string value(const char *key) const;
    std::vector<std::string> keys() const;
    // Writes "bench section [S]: key=text: why; the card is not made" to
    // the event log (source "kdsim_gpib"); answers KDSIM_PC_INVALID.
    int refuse(const std::string &key, const std::string &text, const std::string &why) const;
};

// Decimal or 0x-hexadecimal, no sign or blank.
bool parse_number(const std::string &text, unsigned long *out);
// A comma-separated list of names of the table (compared without case),
// each setting its flag; false for a name not there.
bool parse_flags(const std::string &text, const std::vector<std::pair<const char *, bool *>> &names);

// "<primary 0-30>[,<secondary 0-30>] <reply>"; secondary -1 when there is
// none.
bool parse_instrument(const std::string &text, int *primary, int *secondary, std::string *reply);

struct InstrumentEntry {
    std::string key;
    int primary, secondary;
    std::string reply;
};
// The section's Instrument<N>=<primary>[,<secondary>] <*IDN? reply> keys:
// KDSIM_PC_OK, or the refusal of a bad or repeated address.
int read_instruments(const Section &s, std::vector<InstrumentEntry> *out);

}  // namespace kdsim::bench

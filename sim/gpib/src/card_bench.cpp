/*
 * Turns text from a card's profile section into checked numbers, flags and instrument entries.
 * read_instruments() walks keys(), picks the Instrument ones, fetches each with value() and passes
 * it through parse_instrument(), which relies on parse_number(). A value that fails goes to
 * refuse(), which logs it and supplies the error code the reader returns.
 */
#include "card_bench.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "winhost/logs.h"
#include "winhost/profile.h"

namespace kdsim::bench {

bool parse_instrument(const std::string &text, int *primary, int *secondary, std::string *reply) {
    const size_t space = text.find_first_of(" \t");
    if (space == std::string::npos) return false;
    // The address ends at the first blank: "5,2 METER,A 1" gives primary 5, secondary 2 and reply
    // "METER,A 1". In "5, 2 METER" the address is "5,", whose empty secondary is refused.
    const std::string address = text.substr(0, space);
    const size_t comma = address.find(',');
    unsigned long p, s = 0;
    if (!parse_number(address.substr(0, comma), &p) || p > 30) return false;
    if (comma != std::string::npos && (!parse_number(address.substr(comma + 1), &s) || s > 30)) return false;
    *primary = static_cast<int>(p);
    *secondary = comma == std::string::npos ? -1 : static_cast<int>(s);
    *reply = text.substr(text.find_first_not_of(" \t", space));
    return true;
}

namespace {

// "Instrument" and digits.
bool instrument_key(const std::string &key) {
    constexpr size_t n = sizeof "Instrument" - 1;
    if (key.size() <= n || strncasecmp(key.c_str(), "Instrument", n) != 0) return false;
    return key.find_first_not_of("0123456789", n) == std::string::npos;
}

}  // namespace

std::string Section::value(const char *key) const {
    char buf[512];
    // A missing key reads as an empty string, and a value over 511 characters is cut.
    GetPrivateProfileStringA(card->section, key, "", buf, sizeof buf, card->file);
    return buf;
}

std::vector<std::string> Section::keys() const {
    std::vector<char> buf(65536);
    DWORD n =
        GetPrivateProfileStringA(card->section, nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), card->file);
    std::vector<std::string> out;
    // A null key asks for the names, each ended by a NUL and the list by another, so an empty name
    // is the end.
    for (DWORD i = 0; i < n && buf[i];) {
        out.emplace_back(buf.data() + i);
        i += static_cast<DWORD>(out.back().size()) + 1;
    }
    return out;
}

int Section::refuse(const std::string &key, const std::string &text, const std::string &why) const {
    const std::string line = std::string("bench section [") + card->section + "]: " + key + "=" + text + ": " + why +
                             "; the card is not made";
    if (HANDLE h = RegisterEventSourceA(nullptr, "kdsim_gpib")) {
        LPCSTR strings[1] = {line.c_str()};
        ReportEventA(h, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(h);
    }
    return KDSIM_PC_INVALID;
}

bool parse_number(const std::string &text, unsigned long *out) {
    // strtoul would take a sign, turning -1 into a huge value, so signs are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 reads the radix from the prefix: 0x1E is 30 and 010 is octal 8. Overflow sets errno,
    // and *end catches trailing text such as 5x.
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno || *end) return false;
    *out = v;
    return true;
}

bool parse_flags(const std::string &text, const std::vector<std::pair<const char *, bool *>> &names) {
    std::istringstream in(text);
    std::string name;
    // Empty text sets nothing and succeeds; flags set before an unknown name stay set.
    while (std::getline(in, name, ',')) {
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        bool known = false;
        for (const auto &[n, flag] : names)
            if (strcasecmp(name.c_str(), n) == 0) known = *flag = true;
        if (!known) return false;
    }
    return true;
}

int read_instruments(const Section &s, std::vector<InstrumentEntry> *out) {
    for (const std::string &key : s.keys()) {
        if (!instrument_key(key)) continue;
        InstrumentEntry e{key, 0, 0, ""};
        const std::string text = s.value(key.c_str());
        if (!parse_instrument(text, &e.primary, &e.secondary, &e.reply))
            return s.refuse(key, text, "not <primary 0-30>[,<secondary 0-30>] <*IDN? reply>");
        // The pair is compared, so 5 and 5,1 can coexist. On refusal the entries read so far stay
        // in *out.
        for (const InstrumentEntry &other : *out)
            if (other.primary == e.primary && other.secondary == e.secondary)
                return s.refuse(key, text, "the address is " + other.key + "'s");
        out->push_back(e);
    }
    return KDSIM_PC_OK;
}

}  // namespace kdsim::bench

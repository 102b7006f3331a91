// The SCPI interpreter driver's card address text ("vxi,24",
// "vxi,(24,25)"), as an application hands it to iopen.  Properties: an
// accepted text has a symbol of letters, digits, '_' and '-' (a logical
// unit 1-32767 when it begins with a digit) and one address, or a list
// when it is parenthesised, each at most 255; the text rebuilt from the
// parts parses to the same parts; a refusal is one of the two errors.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "ierrno.h"
#include "open_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    std::string symbol;
    std::vector<uint8_t> cards;
    bool listed = false;
    int error = orbel::parse_card_address(text.c_str(), nullptr, &symbol, &cards, &listed);
    if (error) {
        FUZZ_CHECK(error == I_ERR_SYNTAX || error == I_ERR_INVLADDR, "'%s' refused with error %d", text.c_str(), error);
        return 0;
    }
    FUZZ_CHECK(!symbol.empty() && !cards.empty(), "'%s' accepted without symbol or card", text.c_str());
    FUZZ_CHECK(listed || cards.size() == 1, "'%s' gives several cards without a list", text.c_str());
    for (char c : symbol) FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-', "'%s' gives symbol '%s'", text.c_str(), symbol.c_str());
    if (std::isdigit(static_cast<unsigned char>(symbol[0]))) {
        long lu = std::strtol(symbol.c_str(), nullptr, 10);
        FUZZ_CHECK(lu >= 1 && lu <= 32767, "'%s' gives logical unit %ld", text.c_str(), lu);
    }
    std::string rebuilt = symbol + "," + (listed ? "(" : "");
    for (size_t i = 0; i < cards.size(); ++i) rebuilt += (i ? "," : "") + std::to_string(cards[i]);
    if (listed) rebuilt += ")";
    std::string symbol2;
    std::vector<uint8_t> cards2;
    bool listed2 = false;
    FUZZ_CHECK(orbel::parse_card_address(rebuilt.c_str(), nullptr, &symbol2, &cards2, &listed2) == 0,
               "'%s' built again as '%s' is refused", text.c_str(), rebuilt.c_str());
    FUZZ_CHECK(symbol2 == symbol && cards2 == cards && listed2 == listed,
               "'%s' built again as '%s' parses otherwise", text.c_str(), rebuilt.c_str());
    return 0;
}

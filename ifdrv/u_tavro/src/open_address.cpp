// Address resolution and the driver search of open.
#include "open_address.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "ierrno.h"
#include "kdvscp.h"
#include "visa.h"

namespace orbel {
namespace {

// Turns the address parts of an open into an OpenRequest: an interface session when no device is
// named, otherwise a card set and the SCPI driver library that accepts it. resolve_address takes
// the cards from the remote text through parse_card_address, or probes upward from the primary
// address, and hands them to driver_search. That walks the name patterns and, for probed cards,
// ever smaller sets, while search_once loads the matching libraries one by one. Probing goes
// through g_probe, a process-wide pointer that set_probe swaps, and its resource manager stays
// open until the search has ended.
int visa_open_rm(uint32_t *rm) {
    ViSession s = 0;
    ViStatus st = viOpenDefaultRM(&s);
    *rm = static_cast<uint32_t>(s);
    return st < VI_SUCCESS ? static_cast<int>(st) : 0;
}
bool visa_answers(uint32_t rm, const char *resource) {
    ViSession s = 0;
    // Only negative status values are VISA errors, so an open that ends with a warning still
    // counts as an answer. The session served only as the test and is closed at once.
    if (viOpen(static_cast<ViSession>(rm), const_cast<char *>(resource), VI_NULL, VI_NULL, &s) < VI_SUCCESS) return false;
    viClose(s);
    return true;
}
void visa_close_rm(uint32_t rm) { viClose(static_cast<ViSession>(rm)); }

const Probe visa_probe = {visa_open_rm, visa_answers, visa_close_rm};
const Probe *g_probe = &visa_probe;

std::string upper(std::string s) {
    // Without the cast a negative char would be an invalid argument to toupper.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char *name_of(const vorba_info *info) { return info ? info->synname : ""; }
int lu_number(const vorba_info *info) { return info ? info->logical_unit : 0; }

bool symbol_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

}  // namespace

// Cards are appended as they are read, so a failing call can leave some in the list, while the
// symbol is stored only on success.
int parse_card_address(const char *text, const vorba_info *info, std::string *symbol, std::vector<uint8_t> *cards,
                    bool *listed) {
    std::string t = text;
    size_t comma = t.find(',');
    // Without a comma the whole text is taken as the symbol, so a bad symbol is reported before
    // the missing list.
    std::string sym = t.substr(0, comma);
    bool ok = !sym.empty();
    for (char c : sym) ok &= symbol_char(c);
    // A leading digit makes the whole symbol a number: "12" is logical unit 12, while "1a" is
    // refused.
    if (ok && std::isdigit(static_cast<unsigned char>(sym[0]))) {
        for (char c : sym) ok &= std::isdigit(static_cast<unsigned char>(c)) != 0;
        // At most six digits reach strtol, which fits a 32-bit long; a longer number becomes 0 and
        // fails the range test.
        long lu = ok && sym.size() < 7 ? std::strtol(sym.c_str(), nullptr, 10) : 0;
        ok = lu >= 1 && lu <= 32767;
    }
    if (!ok) {
        put_msg("%s <%d> INVALID LU SYMBOL %s", name_of(info), lu_number(info), text);
        return I_ERR_SYNTAX;
    }
    auto bad_list = [&] {
        put_msg("%s <%d> INVALID LADD LIST %s", name_of(info), lu_number(info), text);
        return I_ERR_SYNTAX;
    };
    if (comma == std::string::npos) return bad_list();
    std::string rest = t.substr(comma + 1);
    *listed = !rest.empty() && rest[0] == '(';
    if (*listed) {
        // The shortest list is one digit in parentheses. "(24,25)" goes on as "24,25".
        if (rest.size() < 3 || rest.back() != ')') return bad_list();
        rest = rest.substr(1, rest.size() - 2);
    }
    size_t start = 0;
    for (;;) {
        size_t next = rest.find(',', start);
        std::string item = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
        // The empty test catches "24,,25" and a trailing comma, and the length limit keeps strtol
        // from overflowing.
        if (item.empty() || item.size() > 6) return bad_list();
        for (char c : item)
            if (!std::isdigit(static_cast<unsigned char>(c))) return bad_list();
        long la = std::strtol(item.c_str(), nullptr, 10);
        if (la > 255) {
            put_msg("%s <%d> DEVICE ADDRESS <%ld> OUT OF RANGE", name_of(info), lu_number(info), la);
            return I_ERR_INVLADDR;
        }
        cards->push_back(static_cast<uint8_t>(la));
        if (next == std::string::npos) break;
        // Without parentheses only one address is allowed, so "vxi,24,25" is refused here, after
        // 24 was added.
        if (!*listed) return bad_list();
        start = next + 1;
    }
    *symbol = sym;
    return 0;
}

namespace {

// status follows symbolic links, so the target's type and permission bits decide. Any error gives
// false, which leaves the file out.
bool others_cannot_write(const std::filesystem::path &file) {
    std::error_code ec;
    auto st = std::filesystem::status(file, ec);
    return !ec && std::filesystem::is_regular_file(st) &&
           (st.permissions() & std::filesystem::perms::others_write) == std::filesystem::perms::none;
}

// Loads each library of the pattern and asks it about the card set at
// address: 0 with the library's path when one accepts it, I_ERR_BADADDR
// when the cards do not open, I_ERR_NODEV when none accepts them.
int search_once(const std::string &pattern_folder, const std::string &pattern, const std::string &address,
                std::string *library) {
    void *record = vscp_instrument_new();
    if (!record) return I_ERR_NORSRC;
    void *cards = pos_open_cards(nullptr, record, address.c_str());
    bool found = false;
    if (cards) {
        for (const std::string &path : matching_libraries(pattern_folder, pattern)) {
            HMODULE m = LoadLibraryA(path.c_str());
            // A library that does not load is passed over, and the search goes on with the next
            // one.
            if (!m) continue;
            auto *tag = reinterpret_cast<const char *>(GetProcAddress(m, KDH_ORDINAL(1)));
            auto header = reinterpret_cast<qarto_header_fn>(GetProcAddress(m, KDH_ORDINAL(2)));
            // The tests run from left to right, so the card set is checked only for a library with
            // the right tag and a header function. Only the low 16 bits of the answer count.
            found = tag && std::strncmp(tag, "SCPI0000", 8) == 0 && header &&
                    (pos_validate_cardset(record, header) & 0xFFFF) != 0;
            // The library is released even when it is accepted, since only its path is kept. tag
            // and header point into it and must not be used after this.
            FreeLibrary(m);
            if (found) {
                *library = path;
                break;
            }
        }
        pos_close_cardlist(cards);
    }
    vscp_instrument_free(record);
    return !cards ? I_ERR_BADADDR : found ? 0 : I_ERR_NODEV;
}

// The search with the driver name's patterns: as written (or "*"), then
// "%.6s32" / "%s32".  Probed sets drop their last card while more than one
// is left.  0, 3 or 20.
int driver_search(const std::string &symbol, std::vector<uint8_t> *cards, bool probed, const std::string &driver,
                  std::string *library, std::string *address) {
    const std::string folder = vxipnp_bin_folder();
    std::vector<std::string> patterns{driver.empty() ? "*" : driver};
    // "abcdefgh" adds the pattern "abcdef32", and "abc" adds "abc32".
    if (!driver.empty()) patterns.push_back(driver.size() > 6 ? driver.substr(0, 6) + "32" : driver + "32");
    for (const std::string &pattern : patterns) {
        // Every pattern starts again with the full set. For probed cards 24, 25 and 26, the first
        // pattern is tried with three, two and one cards before the second pattern gets its turn.
        std::vector<uint8_t> set = *cards;
        for (;;) {
            *address = card_address_text(symbol, set);
            int result = search_once(folder, pattern, *address, library);
            // The caller's list shrinks to the accepted set. Cards are dropped from the end, so
            // the first address stays the same.
            if (result == 0) *cards = set;
            // Only I_ERR_NODEV lets the search go on; cards that do not open end it for all
            // patterns.
            if (result != I_ERR_NODEV) return result;
            if (!probed || set.size() <= 1) break;
            set.pop_back();
        }
    }
    return I_ERR_NODEV;
}

}  // namespace

void set_probe(const Probe *probe) { g_probe = probe ? probe : &visa_probe; }

std::string card_address_text(const std::string &symbol, const std::vector<uint8_t> &cards) {
    std::string sym = upper(symbol);
    size_t lead = sym.find_first_not_of(' ');
    sym = lead == std::string::npos ? "" : sym.substr(lead);
    if (cards.size() == 1) return sym + "::" + std::to_string(cards[0]);
    std::string text = sym + "::(";
    for (size_t i = 0; i < cards.size(); ++i) text += (i ? "," : "") + std::to_string(cards[i]);
    return text + ")";
}

std::vector<std::string> matching_libraries(const std::string &folder, const std::string &pattern) {
    std::vector<std::string> out;
    char host[4096];
    if (kdh_host_path(folder.c_str(), host, sizeof host) != 0) return out;
    const std::string want = "lib" + lower(pattern) + ".so";
    std::error_code ec;
    // A folder that cannot be read sets ec and gives an empty iteration, so the result is an empty
    // list, not an exception.
    for (const auto &e : std::filesystem::directory_iterator(host, ec)) {
        const std::string name = e.path().filename().string();
        // Both sides are lower-cased for the comparison only; the path stored below keeps its real
        // spelling.
        if (!kdh_wild_match(want.c_str(), lower(name).c_str())) continue;
        if (!others_cannot_write(e.path())) continue;
        out.push_back(e.path().string());
    }
    return out;
}

int resolve_address(int32_t primary, const char *bracket, const char *remote, const vorba_info *info,
                    OpenRequest *out) {
    std::string symbol;
    std::vector<uint8_t> cards;
    bool listed = false;
    const std::string driver = bracket ? bracket : "";
    // The driver name becomes part of a file pattern, so wildcards in it would match more than the
    // one driver asked for.
    if (!driver.empty() && (!kdh_is_plain_file_name(driver.c_str()) || driver.find_first_of("*?") != std::string::npos)) {
        put_msg("%s <%d> INVALID DRIVER NAME %s", name_of(info), lu_number(info), driver.c_str());
        return I_ERR_SYNTAX;
    }
    if (remote && *remote) {
        if (int error = parse_card_address(remote, info, &symbol, &cards, &listed)) return error;
    } else {
        symbol = info && info->hwarg[1] && *info->hwarg[1] ? info->hwarg[1] : "vxi";
    }
    // A parsed remote text yields at least one card, so an empty list means that none was given.
    // With primary -1 this leaves only the interface.
    if (primary == -1 && cards.empty()) {
        if (!driver.empty()) {
            put_msg("%s <%d> DRIVER SPECIFIED WITHOUT DEVICE ADDRESS", name_of(info), lu_number(info));
            return I_ERR_SYNTAX;
        }
        out->kind = KIND_INTERFACE;
        return 0;
    }
    // The run time's start-up; it takes no argument (the -1 or 0 the design
    // passes, no driver name or one, would not be read).
    if (os_init() != 0) return I_ERR_OS;
    if (primary >= 256) {
        put_msg("%s <%d> DEVICE ADDRESS <%d> OUT OF RANGE", name_of(info), lu_number(info), primary);
        return I_ERR_INVLADDR;
    }
    if (primary >= 0 && !cards.empty()) {
        put_msg("%s <%d> COLON STRING WITH A PRIMARY ADDRESS IS NOT \nALLOWED", name_of(info), lu_number(info));
        return I_ERR_SYNTAX;
    }
    uint32_t rm = 0;
    bool probed = false;
    if (primary >= 0) {
        if (g_probe->open_rm(&rm) != 0) {
            put_msg("%s <%d> FAILED TO OPEN VXI INTERFACE %s", name_of(info), lu_number(info), symbol.c_str());
            return I_ERR_OS;
        }
        vscp_set_rm(rm);
        // Only the part before a comma names the interface: "vxi ,x" becomes "VXI".
        std::string sym = upper(symbol.substr(0, symbol.find(',')));
        while (!sym.empty() && sym.back() == ' ') sym.pop_back();
        symbol = sym;
        // The run ends at the first address that does not answer: with devices at 24, 25 and 27,
        // primary 24 collects 24 and 25. Cards of a neighbouring instrument may be included, which
        // is why driver_search may shorten a probed set.
        for (int la = primary; la < 256; ++la) {
            std::string resource = sym + "::" + std::to_string(la);
            if (!g_probe->answers(rm, resource.c_str())) break;
            cards.push_back(static_cast<uint8_t>(la));
        }
        probed = true;
    }
    const int first = cards.empty() ? primary : cards[0];
    // The list is empty here when nothing answered at primary, or when primary is below -1; both
    // end as I_ERR_BADADDR.
    int error = cards.empty() ? I_ERR_BADADDR : driver_search(symbol, &cards, probed, driver, &out->library, &out->address);
    // The resource manager was opened only for a probed set, and it is given up whether or not the
    // search succeeded.
    if (probed) {
        vscp_take_rm(nullptr);
        g_probe->close_rm(rm);
    }
    if (error == I_ERR_BADADDR) put_msg("%s <%d> NO DEVICE AT <%d>", name_of(info), lu_number(info), first);
    if (error == I_ERR_NODEV) put_msg("%s <%d> FAILED TO FIND A DRIVER FOR <%d>", name_of(info), lu_number(info), first);
    if (error) return error;
    // Kind, first address and cards are filled in only on success, but the search may already have
    // written address when it fails.
    out->kind = KIND_DEVICE;
    out->first_la = cards[0];
    out->cards = cards;
    return 0;
}

}  // namespace orbel

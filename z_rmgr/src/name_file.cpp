/*
 * Reads tables that map one or two numeric codes to a name, and looks names up in them.
 * NameFile::read takes whole lines, not fields, because a name may contain blanks; read_code
 * consumes the leading codes and what remains is the name. Lookups scan the entries in file order,
 * so the first of several equal lines wins.
 */
#include "name_file.h"

#include "cf_line.h"

namespace rmshow {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above every base in use, so any other character ends the digit loop.
    return 99;
}

}  // namespace

bool read_code(const char *&p, uint32_t *value) {
    while (blank(*p)) ++p;
    if (*p < '0' || *p > '9') return false;
    int base = 10;
    if (p[0] == '0') {
        ++p;
        if (*p == 'x') {
            base = 16;
        } else if (*p == 'b') {
            base = 2;
        } else {
            *value = 0;
            // "017" therefore yields 0 and leaves p on the '1', which becomes the next code or
            // part of the name.
            return true;
        }
        ++p;
    }
    uint64_t v = 0;
    for (int d; (d = digit_value(*p)) < base; ++p) {
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Pinned at 2^32 after each digit, v times 16 still fits 64 bits however many digits
        // follow.
        if (v > 0xFFFFFFFFu) v = 0x100000000u;  // stays beyond 32 bits
    }
    *value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    return true;
}

void NameFile::read(FILE *f) {
    rmgr::CfReader reader(f, rmgr::PrefixRule::kNone);
    std::string line;
    while (reader.next_line(line)) {
        Entry e{{0, 0}, {}};
        const char *p = line.c_str();
        bool ok = true;
        for (int k = 0; ok && k < keys_; ++k) ok = read_code(p, &e.codes[k]);
        if (!ok) continue;
        while (blank(*p)) ++p;
        e.name = p;
        if (!e.name.empty() && e.name.back() == '\r') e.name.pop_back();
        if (!e.name.empty()) entries_.push_back(std::move(e));
    }
}

// The pointer refers to text inside entries_, so a further read, which may move the entries, can
// invalidate it. k1 is ignored for a one-key file.
const char *NameFile::find(uint32_t k0, uint32_t k1) const {
    for (const Entry &e : entries_)
        if (e.codes[0] == k0 && (keys_ < 2 || e.codes[1] == k1)) return e.name.c_str();
    return nullptr;
}

std::string NameFile::name_or_code(uint32_t shown, uint32_t k0, uint32_t k1) const {
    if (const char *name = find(k0, k1)) return name;
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", shown);
    return code;
}

}  // namespace rmshow

// The configuration display's name files: any text as a maker or a model
// file.  Every code read_code takes agrees with C's strtoull over the
// same digits (decimal, "0x" hexadecimal, "0b" binary, a lone leading
// "0"); every name a lookup gives is not empty, holds no '#', newline or
// NUL, does not start with a blank or a tab and fits a line; the display
// shows a fixed database with the file, exit 0.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "name_file.h"
#include "rmshow_util.h"

namespace {

bool digit_of(char c, int base) {
    if (base == 2) return c == '0' || c == '1';
    if (base == 10) return c >= '0' && c <= '9';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What read_code should give for text: the code's value and length.
bool model_code(const std::string &text, uint32_t *value, size_t *length) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    int base = 10;
    size_t start = i;
    if (text[i] == '0') {
        if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'b')) {
            base = text[i + 1] == 'x' ? 16 : 2;
            start = i + 2;
        } else {
            *value = 0;
            *length = i + 1;
            return true;
        }
    }
    size_t end = start;
    while (end < text.size() && digit_of(text[end], base)) ++end;
    const std::string digits = text.substr(start, end - start);
    errno = 0;
    const unsigned long long v = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, base);
    *value = errno == ERANGE || v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    *length = end;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string etc = kdio::fuzz::rmshow_etc();
    static const bool ready = [] {
        std::string db = kdio::fuzz::empty_database();
        uint8_t rec[rmgr::kRecordSize];
        for (int la : {0, 24, 40}) {
            rmgr::dev d;
            rmgr::dev_empty(d, la);
            d.status = la == 40 ? rmgr::kStatusFailed : rmgr::kStatusPassed;
            d.man_id = static_cast<uint16_t>(0x5D7 + la);
            d.model = static_cast<uint16_t>(0x100 + la);
            d.bus = 0;
            rmgr::record_pack(d, rec);
            db.replace(static_cast<size_t>(la) * rmgr::kRecordSize, rmgr::kRecordSize, reinterpret_cast<char *>(rec),
                       sizeof rec);
        }
        kdio::fuzz::put_text(etc + "/vxi7/rsrcmgr.out", db);
        return true;
    }();
    FUZZ_CHECK(ready, "root");
    if (!size) return 0;
    const int keys = (data[0] & 1) + 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    // The codes at the start of the text, one after another.
    const std::string first_line = text.substr(0, text.find_first_of("\n#"));
    if (first_line.find('\0') == std::string::npos) {
        const char *p = first_line.c_str();
        std::string rest = first_line;
        for (int n = 0; n < 3; ++n) {
            uint32_t want = 0, got = 0;
            size_t length = 0;
            const bool ok = model_code(rest, &want, &length);
            FUZZ_CHECK(rmshow::read_code(p, &got) == ok, "code in '%s'", rest.c_str());
            if (!ok) break;
            FUZZ_CHECK(got == want && std::string(p) == rest.substr(length), "'%s': %u, want %u", rest.c_str(), got,
                       want);
            rest = rest.substr(length);
        }
    }

    FILE *f = size > 1 ? fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r") : nullptr;
    if (f) {
        rmshow::NameFile names(keys);
        names.read(f);
        std::fclose(f);
        for (uint32_t k0 : {0u, 1u, 0x5D7u, 0xFFFFFFFFu})
            for (uint32_t k1 : {0u, 1u, 0x101u}) {
                const char *name = names.find(k0, k1);
                if (!name) continue;
                const std::string n = name;
                FUZZ_CHECK(!n.empty() && n.find_first_of("#\n") == std::string::npos && n[0] != ' ' && n[0] != '\t' &&
                               n.size() <= 255,
                           "name '%s'", name);
            }
    }

    kdio::fuzz::put_file(etc + (keys == 1 ? "/vximanuf.cf" : "/vximodel.cf"), data + 1, size - 1);
    kdio::fuzz::put_text(etc + (keys == 1 ? "/vximodel.cf" : "/vximanuf.cf"), "");
    const rmtest::Shown r = rmtest::show_capture({"-dfs", "vxi7"});
    FUZZ_CHECK(r.code == 0 && r.err.empty(), "exit %d: %s", r.code, r.err.c_str());
    return 0;
}

// The name files of the configuration display: vximanuf.cf (manufacturer
// code, blanks or tabs, the name) and vximodel.cf (manufacturer code,
// model code, the name).  Lines are read by the configuration files' line
// reader without its prefix rule: cut at the first '#' or newline, long
// lines in 255-character pieces.  The name is the rest of the line after
// the blanks and tabs that follow the codes (a carriage return at its end
// dropped); a line without a code or without a name names nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rmshow {

// One code at *p (blanks and tabs before it skipped): decimal, "0x"
// hexadecimal or "0b" binary; a "0" followed by anything else reads 0 and
// ends there.  The digits end at the first character that is not one of
// the base's.  *p moves past the code.  False when *p holds no code (no
// digit); a code beyond 32 bits reads 0xFFFFFFFF, which names no record.
bool read_code(const char *&p, uint32_t *value);

class NameFile {
public:
    // keys: the number of leading codes of a line (1 or 2).
    explicit NameFile(int keys) : keys_(keys) {}
    // Reads every line of f (which stays open).
    void read(FILE *f);
    // The name of the first line whose codes are k0 (and k1); null when no
    // line names them.
    const char *find(uint32_t k0, uint32_t k1 = 0) const;
    // The name, or "0x%x" of shown when there is none.
    std::string name_or_code(uint32_t shown, uint32_t k0, uint32_t k1 = 0) const;

private:
    struct Entry {
        uint32_t codes[2];
        std::string name;
    };
    int keys_;
    std::vector<Entry> entries_;
};

}  // namespace rmshow

// The protocol table: per passed message-based device one mark per
// protocol column, from the protocol register and the Read Protocol
// response.  A mark stands under the first half of a 4- or 2-wide column
// ("CMDR" " X  "), in the middle of a 3-wide one.
#include "show.h"

namespace rmshow {
namespace {

bool bit(uint16_t word, int n) { return (word >> n) & 1; }

struct Column {
    int width;
    bool (*marked)(uint16_t protocol, uint16_t x_protocol);
};

// V: Read Protocol bit 15.
bool v_of(uint16_t x) { return bit(x, 15); }

const Column kColumns[] = {
    {4, [](uint16_t p, uint16_t) { return !bit(p, 15); }},                 // CMDR
    {3, [](uint16_t p, uint16_t) { return !bit(p, 14); }},                 // SIG
    {4, [](uint16_t p, uint16_t) { return !bit(p, 13); }},                 // MSTR
    {3, [](uint16_t p, uint16_t) { return bit(p, 12); }},                  // INT
    {3, [](uint16_t p, uint16_t) { return !bit(p, 11); }},                 // FHS
    {3, [](uint16_t p, uint16_t) { return !bit(p, 10); }},                 // SMP
    {2, [](uint16_t, uint16_t x) { return !bit(x, 9) && v_of(x); }},       // RG
    {2, [](uint16_t, uint16_t x) { return !bit(x, 8) && v_of(x); }},       // EG
    {3, [](uint16_t, uint16_t x) { return !(bit(x, 7) && !v_of(x)); }},    // ERR
    {2, [](uint16_t, uint16_t x) { return !bit(x, 6); }},                  // PI
    {2, [](uint16_t, uint16_t x) { return !bit(x, 5); }},                  // PH
    {3, [](uint16_t, uint16_t x) { return !bit(x, 4); }},                  // TRG
    {2, [](uint16_t, uint16_t x) { return !bit(x, 3); }},                  // I4
    {1, [](uint16_t, uint16_t x) { return !bit(x, 2); }},                  // I
    {2, [](uint16_t, uint16_t x) { return !bit(x, 1); }},                  // LW
    {3, [](uint16_t, uint16_t x) { return !bit(x, 0); }},                  // ELW
    {3, [](uint16_t, uint16_t x) { return v_of(x); }},                     // 1.3
};

const char *mark(int width, bool marked) {
    switch (width) {
    case 1: return marked ? "X" : " ";
    case 2: return marked ? "X " : "  ";
    case 3: return marked ? " X " : "   ";
    default: return marked ? " X  " : "    ";
    }
}

}  // namespace

void show_protocol(const Show &s) {
    std::fputs("\n\nProtocol Support (Msg Based Devices):\n\n", s.out);
    std::fputs("Name          CMDR SIG MSTR INT FHS SMP RG EG ERR PI PH TRG I4 I LW ELW 1.3\n", s.out);
    std::fputs("----          ---- --- ---- --- --- --- -- -- --- -- -- --- -- - -- --- ---\n", s.out);
    for (const dev &d : s.db.devices) {
        if (!passed(d) || (d.devclass & 0xC000) != rmgr::kClassMessage) continue;
        std::fprintf(s.out, "%-12.*s  ", kShownName, d.name);
        bool first = true;
        for (const Column &c : kColumns) {
            if (!first) std::fputs(" ", s.out);
            first = false;
            std::fputs(mark(c.width, c.marked(d.protocol, d.x_protocol)), s.out);
        }
        std::fputs("\n", s.out);
    }
}

}  // namespace rmshow

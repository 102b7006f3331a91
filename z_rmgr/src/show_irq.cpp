// The IRQ table: per passed device the lines 1-7 its handler slots and
// its interrupter slots hold.
#include "show.h"

namespace rmshow {
namespace {

void lines(const Show &s, const int16_t slots[rmgr::kLines]) {
    for (int line = 1; line <= 7; ++line) {
        bool held = false;
        for (int k = 0; k < rmgr::kLines; ++k) held = held || slots[k] == line;
        std::fputs(held ? "X " : "  ", s.out);
    }
}

}  // namespace

void show_irq(const Show &s) {
    std::fputs("\n\nInterrupt Request Lines:\n\n", s.out);
    std::fputs("                 Handler        Interrupter\n", s.out);
    std::fputs("Name          1 2 3 4 5 6 7    1 2 3 4 5 6 7\n", s.out);
    std::fputs("----          - - - - - - -    - - - - - - -\n", s.out);
    for (const dev &d : s.db.devices) {
        if (!passed(d)) continue;
        std::fprintf(s.out, "%-12.*s  ", kShownName, d.name);
        lines(s, d.handlers);
        std::fputs("   ", s.out);
        lines(s, d.interrupters);
        std::fputs("\n", s.out);
    }
}

}  // namespace rmshow

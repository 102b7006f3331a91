// The VXI-MXI tables of the extenders (records 1-255 whose own-address
// field holds their address): how each routes the interrupt lines and the
// TTL trigger lines, and its window registers.  None without extenders.
#include <cinttypes>
#include <vector>

#include "show.h"

namespace rmshow {
namespace {

bool bit(uint16_t word, int n) { return (word >> n) & 1; }

// A line's route from a configuration register: bit route_bit clear, not
// routed; else bit in_bit set, into VXI.
const char *route(uint16_t reg, int route_bit, int in_bit) {
    if (!bit(reg, route_bit)) return "* ";
    return bit(reg, in_bit) ? "I " : "O ";
}

void legend(FILE *out) {
    std::fputs(" I - MXI->VXI\n", out);
    std::fputs(" O - VXI->MXI\n", out);
    std::fputs(" * - Not Routed\n", out);
}

// A window register: enabled with bit 14 set and bit 15 clear; it covers
// 2^(8 - bits 8-10) units from its low byte on.
bool window(uint16_t reg, uint64_t *low, uint64_t *units) {
    if (!bit(reg, 14) || bit(reg, 15)) return false;
    *low = reg & 0xFF;
    *units = uint64_t{1} << (8 - ((reg >> 8) & 7));
    return true;
}

void window_line(FILE *out, const char *label, uint16_t reg, uint64_t unit) {
    uint64_t low = 0, units = 0;
    if (!window(reg, &low, &units)) {
        std::fprintf(out, "   %s window register: disabled\n", label);
    } else if (unit == 1) {
        std::fprintf(out, "   %s window register: 0x%x range: %d - %d\n", label, reg, static_cast<int>(low),
                     static_cast<int>(low + units - 1));
    } else {
        std::fprintf(out, "   %s window register: 0x%x range: 0x%" PRIx64 " - 0x%" PRIx64 "\n", label, reg, low * unit,
                     (low + units) * unit - 1);
    }
}

}  // namespace

void show_mxi(const Show &s) {
    std::vector<const dev *> extenders;
    for (int la = 1; la < rmgr::kAddresses; ++la)
        if (s.db.devices[la].ext_la == la) extenders.push_back(&s.db.devices[la]);
    if (extenders.empty()) return;

    std::fputs("\n\nVXI-MXI IRQ Routing:\n\n", s.out);
    std::fputs("Name          1 2 3 4 5 6 7\n", s.out);
    std::fputs("----          - - - - - - -\n", s.out);
    for (const dev *d : extenders) {
        std::fprintf(s.out, "%-12.*s  ", kShownName, d->name);
        const auto reg = static_cast<uint16_t>(d->int_cnfg_reg);
        for (int line = 1; line <= 7; ++line) std::fputs(route(reg, 7 + line, line - 1), s.out);
        std::fputs("\n", s.out);
    }
    legend(s.out);

    std::fputs("\n\nVXI-MXI TTL Trigger Routing:\n\n", s.out);
    std::fputs("Name          0 1 2 3 4 5 6 7\n", s.out);
    std::fputs("----          - - - - - - - -\n", s.out);
    for (const dev *d : extenders) {
        std::fprintf(s.out, "%-12.*s  ", kShownName, d->name);
        const auto reg = static_cast<uint16_t>(d->ttltrg_cnfg_reg);
        for (int line = 0; line <= 7; ++line) std::fputs(route(reg, 8 + line, line), s.out);
        std::fputs("\n", s.out);
    }
    legend(s.out);

    std::fputs("\n\nVXI-MXI Registers:\n\n", s.out);
    std::fputs("Name\n", s.out);
    std::fputs("----\n", s.out);
    for (const dev *d : extenders) {
        std::fprintf(s.out, "%-12.*s\n", kShownName, d->name);
        window_line(s.out, "laddr", static_cast<uint16_t>(d->la_window), 1);
        window_line(s.out, "a24  ", static_cast<uint16_t>(d->a24_window), 0x10000);
        window_line(s.out, "a32  ", static_cast<uint16_t>(d->a32_window), 0x1000000);
        std::fprintf(s.out, "   Interrupt Configuration Register: 0x%x\n", static_cast<uint16_t>(d->int_cnfg_reg));
    }
}

}  // namespace rmshow

// The VXI-MXI tables of the extenders (records 1-255 whose own-address
// field holds their address): how each routes the interrupt lines and the
// TTL trigger lines, and its window registers.  None without extenders.
#include <cinttypes>
#include <string>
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

// A routing table of lines first-last: line j is routed by bit
// route_bit + j of the register and goes into VXI by bit j + in_offset.
void routing_table(const Show &s, const std::vector<const dev *> &extenders, const char *title, int16_t dev::*reg,
                   int first, int last, int route_bit, int in_offset) {
    std::fprintf(s.out, "\n\n%s\n\n", title);
    std::string numbers = "Name         ", dashes = "----         ";
    for (int line = first; line <= last; ++line) {
        numbers += " " + std::to_string(line);
        dashes += " -";
    }
    std::fprintf(s.out, "%s\n%s\n", numbers.c_str(), dashes.c_str());
    for (const dev *d : extenders) {
        std::fprintf(s.out, "%-12.*s  ", kShownName, d->name);
        const auto bits = static_cast<uint16_t>(d->*reg);
        for (int line = first; line <= last; ++line) std::fputs(route(bits, route_bit + line, line + in_offset), s.out);
        std::fputs("\n", s.out);
    }
    legend(s.out);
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

    routing_table(s, extenders, "VXI-MXI IRQ Routing:", &dev::int_cnfg_reg, 1, 7, 7, -1);
    routing_table(s, extenders, "VXI-MXI TTL Trigger Routing:", &dev::ttltrg_cnfg_reg, 0, 7, 8, 0);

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

// The memory map: the A24 and then the A32 blocks of passed devices and
// configured VME records, first and last address.
#include "show.h"

namespace rmshow {
namespace {

// Prints the blocks of A24 or A32; false when there are none.
bool blocks(const Show &s, bool a32) {
    bool any = false;
    auto one = [&](const dev &d) {
        if (!passed(d) || d.memtype != (a32 ? rmgr::kMemA32 : rmgr::kMemA24) || d.reqmem == 0) return;
        any = true;
        const unsigned first = d.membase, last = d.membase + d.reqmem - 1;
        if (a32)
            std::fprintf(s.out, "0x%8.8x - 0x%8.8x  %.*s\n", first, last, kShownName, d.name);
        else
            std::fprintf(s.out, "0x%6.6x - 0x%6.6x  %.*s\n", first, last, kShownName, d.name);
    };
    for (const dev &d : s.db.devices) one(d);
    for (const dev &v : s.db.vme) one(v);
    return any;
}

}  // namespace

void show_memory(const Show &s) {
    std::fputs("\n\nMemory Map:\n\n", s.out);
    std::fputs("A24                  Device Name\n", s.out);
    std::fputs("---                  -----------\n", s.out);
    if (!blocks(s, false)) std::fputs("No devices mapped into A24 space.\n", s.out);
    std::fputs("\n", s.out);
    std::fputs("A32                      Device Name\n", s.out);
    std::fputs("---                      -----------\n", s.out);
    if (!blocks(s, true)) std::fputs("No devices mapped into A32 space.\n", s.out);
}

}  // namespace rmshow

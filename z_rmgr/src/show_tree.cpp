// The commander/servant hierarchy: every passed device without a
// commander, each followed by its passed servants in address order,
// four blanks further in per level.  Each device has one commander, so
// the walk from a device without one never meets a device twice.
#include "show.h"

namespace rmshow {
namespace {

void show_servants(const Show &s, const dev &commander, int depth) {
    std::fprintf(s.out, "%*s%.*s\n", 4 * depth, "", kShownName, commander.name);
    for (const dev &d : s.db.devices)
        if (passed(d) && d.commander == commander.la && d.la != commander.la) show_servants(s, d, depth + 1);
}

}  // namespace

void show_hierarchy(const Show &s) {
    std::fputs("\n\nCommander/Servant Hierarchy;\n\n", s.out);
    for (const dev &d : s.db.devices)
        if (passed(d) && d.commander == -1) show_servants(s, d, 1);
}

}  // namespace rmshow

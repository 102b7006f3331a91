/*
 * Translates trigger lines between three bit layouts: the TOVL lines, the controller's trigger
 * word and the event bits. One table, kLines, ties the layouts together, and each function walks
 * it. trigger_events first sends its lines through trigger_to_bus, so both resolve the standard
 * trigger the same way, through the driver's standard_lines.
 */
#include "triggers.h"

#include "driver.h"
#include "embvxi/busward_records.h"
#include "ierrno.h"

namespace velvxi {
namespace {

// Each line with its word bit and its event bit.
struct Line {
    uint32_t line, word, event;
};
constexpr Line kLines[] = {
    {kLineTtl0 << 0, BUS_TRIGGER_TTL0 << 0, BUS_EVENT_TTL0 << 0},
    {kLineTtl0 << 1, BUS_TRIGGER_TTL0 << 1, BUS_EVENT_TTL0 << 1},
    {kLineTtl0 << 2, BUS_TRIGGER_TTL0 << 2, BUS_EVENT_TTL0 << 2},
    {kLineTtl0 << 3, BUS_TRIGGER_TTL0 << 3, BUS_EVENT_TTL0 << 3},
    {kLineTtl0 << 4, BUS_TRIGGER_TTL0 << 4, BUS_EVENT_TTL0 << 4},
    {kLineTtl0 << 5, BUS_TRIGGER_TTL0 << 5, BUS_EVENT_TTL0 << 5},
    {kLineTtl0 << 6, BUS_TRIGGER_TTL0 << 6, BUS_EVENT_TTL0 << 6},
    {kLineTtl0 << 7, BUS_TRIGGER_TTL0 << 7, BUS_EVENT_TTL0 << 7},
    {kLineEcl0 << 0, BUS_TRIGGER_ECL0 << 0, BUS_EVENT_ECL0 << 0},
    {kLineEcl0 << 1, BUS_TRIGGER_ECL0 << 1, BUS_EVENT_ECL0 << 1},
    {kLineExt0 << 0, BUS_TRIGGER_EXT0 << 0, 0x400000},
    {kLineExt0 << 1, BUS_TRIGGER_EXT0 << 1, 0x800000},
};

}  // namespace

int trigger_to_bus(uint32_t lines, uint32_t supported, uint32_t *word) {
    if (lines == 0xFFFFFFFFu) lines = supported;
    // The standard bit is swapped for the lines it stands for before the check, so these must be
    // supported too: 0x1001 with standard_lines 0x2000 becomes 0x3000.
    if (lines & kLineStandard) lines = (lines & ~kLineStandard) | driver().standard_lines;
    const uint32_t lacking = lines & ~supported;
    // The higher lines are tested first, so a mixed request such as 0x802 gives I_ERR_NOTIMPL. On
    // either failure *word stays as it was.
    if (lacking & ~0x7FFu) return I_ERR_NOTIMPL;
    if (lacking) return I_ERR_PARAM;
    uint32_t w = 0;
    for (const Line &l : kLines)
        if (lines & l.line) w |= l.word;
    *word = w;
    return I_ERR_NOERROR;
}

uint32_t bus_to_trigger(uint32_t word) {
    uint32_t lines = 0;
    for (const Line &l : kLines)
        if (word & l.word) lines |= l.line;
    return lines;
}

int trigger_events(uint32_t lines, uint32_t capabilities, uint32_t *events) {
    uint32_t all = 0;
    for (const Line &l : kLines) all |= l.line;
    uint32_t word = 0;
    if (int e = trigger_to_bus(lines, all, &word)) return e;
    uint32_t bits = 0;
    bool every = true;
    for (const Line &l : kLines) {
        if (!(word & l.word)) continue;
        if (capabilities & l.event)
            bits |= l.event;
        else
            every = false;
    }
    // One line without an event fails the whole request, and *events is then left unwritten.
    if (!bits || !every) return I_ERR_NOTIMPL;
    *events = bits;
    return I_ERR_NOERROR;
}

uint32_t event_to_trigger(uint32_t event) {
    for (const Line &l : kLines)
        if (event == l.event) return l.line;
    return 0;
}

}  // namespace velvxi

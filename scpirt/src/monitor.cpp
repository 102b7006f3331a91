// The display monitor: a flag in the driver's flags word and the monitor
// area behind it (kdqart.h gives the layout).
#include <cstdint>
#include <cstring>

#include "kdqart.h"

namespace {

char *record_of(void *driver_data) { return static_cast<char *>(driver_data) - 8; }

intptr_t *flags_of(char *record) {
    return reinterpret_cast<intptr_t *>(&QARTO_DRIVER_SLOT(record, QARTO_DRIVER_FLAGS_SLOT));
}

}  // namespace

extern "C" {

int ui_monitor_on(void *driver_data, int width) {
    // The text area has room for QARTO_MONITOR_TEXT_MAX characters; a wider
    // one would write past the monitor area into the driver's own data.
    if (!driver_data || width < 0 || width > QARTO_MONITOR_TEXT_MAX) return 4;
    char *record = record_of(driver_data);
    auto *area = reinterpret_cast<qarto_monitor_area *>(record + QARTO_MONITOR_OFFSET);
    *flags_of(record) |= QARTO_FLAG_DISP_MON;
    area->flags2 |= QARTO_FLAG2_MONITOR;
    std::memset(area->line, ' ', sizeof area->line - 1);
    area->line[sizeof area->line - 1] = '\0';
    area->width = static_cast<int16_t>(width);
    area->counters[0] = area->counters[1] = area->counters[2] = 0;
    std::memset(area->text, ' ', static_cast<size_t>(width));
    area->text[width] = '\0';
    return 0;
}

int ui_monitor_off(void *driver_data) {
    if (!driver_data) return 4;
    *flags_of(record_of(driver_data)) &= ~static_cast<intptr_t>(QARTO_FLAG_DISP_MON);
    return 0;
}

}  // extern "C"

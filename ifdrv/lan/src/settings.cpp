/*
 * Parses the driver's numeric settings from the hwarg texts. The shared record is written only
 * inside the call_once, so read_settings_once must come before settings() for configured values to
 * be seen; core_port_of reads its text anew at each call.
 */
#include "settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <mutex>

#include "lan_lines.h"
#include "lan_timeout.h"

namespace lan {
namespace {

Settings current;
std::once_flag read_once;

const char *hwarg(const vorba_info *info, int i) { return info && info->hwarg[i] ? info->hwarg[i] : ""; }

}  // namespace

// Base 0 reads "0x10" as 16 and "010" as 8, and text after the number is ignored. On false, out is
// unchanged.
bool setting_number(const char *text, long &out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (end == text) return false;
    out = v;
    return true;
}

void read_settings_once(const vorba_info *info) {
    std::call_once(read_once, [info] {
        long v = 0;
        if (setting_number(hwarg(info, 0), v) && v >= 0 && v <= INT32_MAX) current.tovl_infinity = static_cast<int32_t>(v);
        if (setting_number(hwarg(info, 1), v) && v > 0 && v <= INT32_MAX) current.lan_delta = static_cast<int32_t>(v);
        if (setting_number(hwarg(info, 3), v)) set_error_lines(v != 0);
        init_lan_timeout(current.lan_delta);
    });
}

const Settings &settings() { return current; }

bool core_port_of(const vorba_info *info, uint16_t &port) {
    port = 0;
    const char *text = hwarg(info, 4);
    if (!*text) return true;
    long v = 0;
    // A refused text leaves port at 0, so the result tells it from a missing one.
    if (!setting_number(text, v) || v < 1 || v > 65535) return false;
    port = htons(static_cast<uint16_t>(v));
    return true;
}

}  // namespace lan

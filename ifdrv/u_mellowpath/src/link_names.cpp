// The names of the link service's shared objects.
#include <cstdio>

#include "mellowpath/link_service.h"

namespace {

// Builds shared object names in a caller's buffer and returns the length, or -1 when snprintf
// fails or the name and its terminating null do not fit, so a cut name never passes as success.
int fitted(int n, size_t size) { return n < 0 || static_cast<size_t>(n) >= size ? -1 : n; }

}  // namespace

extern "C" int linksvc_unit_block_name(const char *synname, char *out, size_t size) {
    if (!synname || !out) return -1;
    return fitted(std::snprintf(out, size, "%s%s", LINKSVC_UNIT_BLOCK_PREFIX, synname), size);
}

// The unit is written in decimal and the pid in lowercase hex: unit 7 and pid 255 end the name in
// "7_ff".
extern "C" int linksvc_event_name(int32_t logical_unit, uint32_t pid, char *out, size_t size) {
    if (!out) return -1;
    return fitted(std::snprintf(out, size, "%s%d_%x", LINKSVC_EVENT_PREFIX, static_cast<int>(logical_unit),
                                static_cast<unsigned>(pid)),
                  size);
}

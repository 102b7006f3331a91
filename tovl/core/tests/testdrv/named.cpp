// A driver that only names itself: its entry NAMED_PREFIX_getentry writes
// NAMED_CARD as its card name, and its sessions do nothing.  Built under
// several library names to show which one TOVL binds.
#include <cstring>

#include "vorba.h"

#define NAMED_CAT2(a, b) a##b
#define NAMED_CAT(a, b) NAMED_CAT2(a, b)

namespace {
int dummy;
int named_open(void *, int32_t, int32_t, int32_t, const char *, const char *, vorba_info *, void **session) {
    *session = &dummy;
    return 0;
}
int named_close(void *) { return 0; }
}  // namespace

extern "C" __attribute__((visibility("default"))) void NAMED_CAT(NAMED_PREFIX, _getentry)(vorba_table *table,
                                                                                        vorba_info *info) {
    table->open = named_open;
    table->close = named_close;
    std::memset(info->cardname, 0, sizeof info->cardname);
    std::strncpy(info->cardname, NAMED_CARD, sizeof info->cardname - 1);
}

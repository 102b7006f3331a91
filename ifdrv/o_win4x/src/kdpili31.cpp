// The one source of the four shims: KDPILI_PREFIX (a bare name) and
// KDPILI_INTFTYPE come from the build, which compiles it once per library.
#include "entries.h"
#include "shim.h"

#define KDPILI_TEXT2(x) #x
#define KDPILI_TEXT(x) KDPILI_TEXT2(x)
#define KDPILI_JOIN2(a, b) a##b
#define KDPILI_JOIN(a, b) KDPILI_JOIN2(a, b)

const kdpili::Build kdpili::build = {KDPILI_TEXT(KDPILI_PREFIX), KDPILI_TEXT(KDPILI_PREFIX) "31", KDPILI_INTFTYPE};

extern "C" {

__attribute__((visibility("default"))) void KDPILI_JOIN(KDPILI_PREFIX, _getentry)(vorba_table *table,
                                                                                   vorba_info *info) {
    kdpili::getentry(table, info);
}

// The loader's check at the first load: the library is refused when its
// 16-bit driver cannot be loaded and connected.
__attribute__((visibility("default"))) int kdh_init_check(void) { return kdpili::connect() ? 1 : 0; }
}

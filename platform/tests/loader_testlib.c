/*
 * Exports an answer, an ordinal table ended by a zero entry, and an init check that
 * KDH_TESTLIB_REFUSE turns to 0.
 */
#include <stdlib.h>

#include "winhost/loader.h"

WINHOST_API int testlib_answer(void) { return 42; }
/* Static, so other modules reach it only through ordinal 2. */
static int second(void) { return 7; }

WINHOST_API const kdh_ordinal kdh_ordinal_table[] = {
    {1, (void (*)(void))testlib_answer},
    {2, (void (*)(void))second},
    {0, 0},
};

WINHOST_API int kdh_init_check(void) { return getenv("KDH_TESTLIB_REFUSE") == NULL; }

/*
 * Exports one more than testlib_answer returns: 43 when that function returns 42.
 */
#include "winhost/wintypes.h"

int testlib_answer(void);

WINHOST_API int testdep_answer(void) { return testlib_answer() + 1; }

/* An application built against visa.h alone: opens the default resource
 * manager, reports the status and closes it again.  Exits 0 when both
 * succeed. */
#include <stdio.h>

#include "visa.h"

int main(void) {
    ViSession rm = 12345;
    ViChar desc[256];
    ViStatus s = viOpenDefaultRM(&rm);
    viStatusDesc(VI_NULL, s, desc);
    printf("viOpenDefaultRM: 0x%08lx %s (session %lu)\n", (unsigned long)(ViUInt32)s, desc, (unsigned long)rm);
    return s == VI_SUCCESS && viClose(rm) == VI_SUCCESS ? 0 : 1;
}

/* An application built against visa.h alone: opens the default resource
 * manager and reports the status.  Exits 0 when the call came back with a
 * status the library documents. */
#include <stdio.h>

#include "visa.h"

int main(void) {
    ViSession rm = 12345;
    ViChar desc[256];
    ViStatus s = viOpenDefaultRM(&rm);
    viStatusDesc(VI_NULL, s, desc);
    printf("viOpenDefaultRM: 0x%08lx %s (session %lu)\n", (unsigned long)(ViUInt32)s, desc, (unsigned long)rm);
    if (s == VI_SUCCESS) return viClose(rm) == VI_SUCCESS ? 0 : 1;
    return (s == VI_ERROR_NIMPL_OPER && rm == 0) ? 0 : 1;
}

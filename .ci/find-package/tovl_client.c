/* Calls TOVL through the installed headers and library: opening an
 * interface that is not configured fails with an error number.  Exits 0
 * when TOVL answers so. */
#include <stdio.h>

#include "tovl.h"

int main(void) {
    INST id = iopen("nosuch-interface");
    int err = igeterrno();
    printf("iopen(\"nosuch-interface\"): %d, error %d\n", (int)id, err);
    return id == 0 && err != I_ERR_NOERROR ? 0 : 1;
}

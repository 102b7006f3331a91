/* The card factory of the GPIO card driver. */
#ifndef I_T8374_INIT_KDT8374_H
#define I_T8374_INIT_KDT8374_H

class intf;

/* A new interface driver for the logical unit, or null.  Request thread,
 * under the driver mutex (the card shell's start). */
intf *init_kdt8374(int lu);

#endif

/* The card factory of the PCI GPIB card driver. */
#ifndef I_QUARN_INIT_QUARN_H
#define I_QUARN_INIT_QUARN_H

class intf;

/* A new interface driver for the logical unit, or null.  Request thread,
 * under the driver mutex (the card shell's start). */
intf *init_quarn(int lu);

#endif

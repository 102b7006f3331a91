/* The card factory of the ISA/EISA GPIB card driver. */
#ifndef I_ZELPH_INIT_ZELPH_H
#define I_ZELPH_INIT_ZELPH_H

class intf;

/* A new interface driver for the logical unit, or null.  Request thread,
 * under the driver mutex (the card shell's start). */
intf *init_zelph(int lu);

#endif

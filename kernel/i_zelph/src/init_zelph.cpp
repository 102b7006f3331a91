// The ISA/EISA GPIB card factory.  The card's interface driver is not
// built yet, so no card of this kind is set up.
#include "i_zelph/init_zelph.h"

intf *init_zelph(int) { return nullptr; }

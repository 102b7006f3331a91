// pcigpib32.sys: the card driver of the PCI GPIB card.
#include "i_quarn/init_quarn.h"
#include "o_winnt/pil_shell.h"

const pil_build_info pil_build = {"pcigpib", 6, init_quarn};

// isagpib32.sys: the card driver of the ISA/EISA GPIB cards.
#include "i_zelph/init_zelph.h"
#include "o_winnt/pil_shell.h"

const pil_build_info pil_build = {"isagpib", 2, init_zelph};

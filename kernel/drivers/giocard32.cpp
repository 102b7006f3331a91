// giocard32.sys: the card driver of the T8374 GPIO cards.
#include "i_t8374/init_kdt8374.h"
#include "o_winnt/pil_shell.h"

const pil_build_info pil_build = {"giocard", 2, init_kdt8374};

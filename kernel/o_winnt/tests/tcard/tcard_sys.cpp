// tcard32.sys: the card shell over the test card, with the device prefix
// of the ISA GPIB driver, so that clients reach it as that driver.
#include "o_winnt/pil_shell.h"
#include "test_card.h"

const pil_build_info pil_build = {"isagpib", 2, tcard::make_test_card};

/*
 * Build description that makes the shell an ISA one, bus type 2.
 */
#include "arch_fixture.h"

namespace archtest {
intf *make_probe_card(int lu);
}
const pil_build_info pil_build = {"isagpib", 2, archtest::make_probe_card};

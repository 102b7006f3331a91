/*
 * Build description that makes the shell a PCI one, bus type 6.
 */
#include "arch_fixture.h"

namespace archtest {
intf *make_probe_card(int lu);
}
const pil_build_info pil_build = {"pcigpib", 6, archtest::make_probe_card};

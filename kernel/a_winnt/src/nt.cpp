// The architecture driver.
#include "a_winnt/nt.h"

#include <new>

#include "ierrno.h"
#include "o_winnt/pil_shell.h"

nt::nt() : arch_driver(PIL_KIND_ARCH, "ARCH", 516) {}

bus *nt::getbus(int type, int index) {
    if (index != 0) return nullptr;
    if (type == 1 || type == 2) return eisa_bus;
    if (type == 6) return pci_bus;
    return nullptr;
}

int nt::find_card(int, uint32_t, uint32_t, int, void *, int, int *, int *) { return I_ERR_NORSRC; }

arch_driver *pil_new_arch() { return new (std::nothrow) nt(); }

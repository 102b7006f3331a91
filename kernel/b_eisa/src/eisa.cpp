// The EISA/ISA bus.
#include "b_eisa/card_bus.h"
#include "ierrno.h"
#include "o_winnt/pil_os.h"

eisa::eisa() : card_bus("EISA Bus", 1025) {}

// Space 0x300 is left out although the architecture driver can map it; asked for through this bus,
// it answers I_ERR_BADMAP.
bool eisa::passes_space(int32_t space) const {
    return space == 0x100 || space == 0x200 || space == 0x3000000 || space == 0x4000000;
}

int eisa::setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    setup_cards("Out of memory initializing EISA/ISA card");
    // Answers 0 even when cards failed; those failures show only in the log.
    return 0;
}

void eisa::not_installed(int slot, int32_t number) {
    pil_log << char(1) << "ISA card in slot #" << slot << " NOT INSTALLED (" << pil_errstr(number) << ")" << '\n';
}

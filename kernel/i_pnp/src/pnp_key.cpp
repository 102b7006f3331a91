// The initiation key that brings the Plug and Play cards out of waiting.
#include "i_pnp/pnp.h"
#include "nthost/ntkernel.h"
#include "o_winnt/pil_os.h"

void pnpSendInitKey(uintptr_t address_port) {
    auto *port = reinterpret_cast<PUCHAR>(address_port);
    WRITE_PORT_UCHAR(port, 0);
    pil_short_delay(1);
    WRITE_PORT_UCHAR(port, 0);
    pil_short_delay(1);
    uint8_t b = 0x6A;
    for (int i = 0; i < 32; ++i) {
        WRITE_PORT_UCHAR(port, b);
        pil_short_delay(1);
        b = static_cast<uint8_t>(((b ^ (b >> 1)) & 1) << 7 | (b >> 1));
    }
}

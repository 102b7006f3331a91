// The PCI card's own slots: the buffer size, the windows' map and the
// shared line's interrupt service.
#include "i_quarn/quarn.h"
#include "ierrno.h"

int quarn::hw_buffersize(uint16_t size) {
    // Mend: a size of 0 is refused with the odd ones; a buffered transfer
    // of 0-byte chunks would never end.
    if (size == 0 || (size & 1) || size > QUARN_MAX_CHUNK) return fail(I_ERR_PARAM, 106);
    buffer_size = size;
    return 0;
}

int quarn::bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t, driver *requester, int32_t) {
    if (space != ZELPH_MAP_SPACE_WINDOWS) return fail(I_ERR_BADMAP, 201);
    if (first >= QUARN_WINDOWS) return fail(I_ERR_BADMAP, 200);
    // Mend: only the transfer buffer is plain memory; the register block,
    // the FPGA status and the bridge have side effects on every access and
    // are not handed to a client (whose request names the session's own
    // driver).
    if (requester != nullptr && requester == s.driver && first != QUARN_WINDOW_BUFFER)
        return fail(I_ERR_BADMAP, 212);
    address = reinterpret_cast<void *>(window_port[first]);
    return 0;
}

int16_t quarn::notify(int which, int32_t value) {
    if (window_port[QUARN_WINDOW_REGS] == 0) return 0;
    // The line is shared: nothing pending here is another device's.
    if (!(in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS) & ZELPH_INT_PENDING)) return 0;
    return zelph::notify(which, value);
}

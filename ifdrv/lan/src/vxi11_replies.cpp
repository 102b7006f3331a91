/*
 * Stateless checks of numbers from a server's reply: each returns 0, or logs a line and returns
 * I_ERR_IO.
 */
#include "vxi11_replies.h"

#include "ierrno.h"
#include "lan_lines.h"

namespace lan {

int check_max_recv_size(uint64_t size) {
    if (size >= kLeastMaxRecvSize && size <= kLargestMaxRecvSize) return 0;
    lan_line(I_ERR_IO, "create_link_1 reply has a maxRecvSize outside 1024-2147483647");
    return I_ERR_IO;
}

int check_write_size(uint32_t sent, uint64_t size, int32_t error, uint32_t *taken) {
    *taken = 0;
    // Compared in 64 bits before the narrowing cast, so 2^32 + 1 is refused, not cut to 1.
    if (size > sent) {
        lan_line(I_ERR_IO, "device_write_1 reply takes more bytes than were sent");
        return I_ERR_IO;
    }
    // With error set, a zero size passes; the error is not reported here.
    if (size == 0 && sent > 0 && error == 0) {
        lan_line(I_ERR_IO, "device_write_1 reply takes no byte and gives no error");
        return I_ERR_IO;
    }
    *taken = static_cast<uint32_t>(size);
    return 0;
}

int check_read_reason(int32_t reason) {
    // Reason 5 (1 + 4) passes; 8 or any negative value fails.
    if ((reason & ~7) == 0) return 0;
    lan_line(I_ERR_IO, "device_read_1 reply has an undefined reason bit");
    return I_ERR_IO;
}

}  // namespace lan

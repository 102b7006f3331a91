/* The per-handle session of a numbered device: the kernel end of one
 * client session.  It keeps the handle's last error and runs the handle's
 * reads and writes through the driver it selected.
 *
 * Contexts and locks: every entry runs inside a request of its handle,
 * holding the driver mutex. */
#ifndef O_WINNT_PK_K_H
#define O_WINNT_PK_K_H

#include <stdint.h>

#include "nthost/ntkernel.h"
#include "x_backbo/backbone.h"

class pk_k : public session {
  public:
    /* index: the device index 0..199. */
    explicit pk_k(int32_t index);
    /* Leaves the selected driver's session list and gives the driver back
     * (kunselect) when the session is in that list. */
    ~pk_k() override;

    /* The device-control decoder: the NT status of last_result.  record is
     * the request's system buffer (in_length bytes in, out_length out). */
    NTSTATUS ioctl(uint32_t code, void *record, uint32_t in_length, uint32_t out_length);
    /* Through the selected driver's bfread/bfwrite: length bytes asked for,
     * count those moved; the NT status of the driver's ierrno.  Without a
     * selected driver: ierrno 4. */
    NTSTATUS read(void *buffer, uint32_t length, uint32_t &count);
    NTSTATUS write(void *buffer, uint32_t length, uint32_t &count);

    /* True when the session is in its driver's session list. */
    bool listed() const;

    int32_t last_result = 0;
    uint32_t last_count = 0;
    int32_t last_reason = 0;
    int32_t index;
};

#endif

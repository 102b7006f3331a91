/* The per-handle session of a numbered device: the kernel end of one
 * client session.  It decodes the handle's device-control requests (the
 * records of o_winnt/pil_records.h) into calls on the driver the handle
 * selected, runs its reads and writes through that driver, maps card
 * memory into the calling process, keeps the handle's last error, and
 * queues service requests and interrupts until the client collects them
 * with its parked signal request.
 *
 * Contexts and locks: the requests run inside a request of the handle,
 * holding the driver mutex.  dosrq and dointr run in any context (the
 * card's interrupt path); the ring, parked and parked_flag are touched
 * only with interrupts masked.  The signal request stays pending without
 * the driver mutex; PilSignalDpc completes it on the DPC thread. */
#ifndef O_WINNT_PK_K_H
#define O_WINNT_PK_K_H

#include <stdint.h>

#include "nthost/ntkernel.h"
#include "o_winnt/pil_records.h"
#include "x_backbo/backbone.h"

/* One queued notification. */
struct pil_notify_queue {
    int32_t reason;  // 33 a service request, -1 the end of signalling
    int32_t value;
    int16_t flag;
};

#define PIL_RING_SLOTS 16
#define PIL_SESSION_MAPS 5
#define PIL_SYSTEM_MAPS 1000
#define PIL_MAP_UNIT 65536u

/* One user mapping of a handle; in use while refs > 0.  uaddr is the
 * kernel host's 32-bit view id of the mapping in the calling process. */
struct session_map {
    void *kaddr;
    uint32_t uaddr;
    int32_t count;  // units of 64 KB
    int16_t refs;
    int32_t sys_index;  // its system_maps entry
    int32_t space;
    uint32_t first;
};

/* One mapping of the driver, shared by the handles of one process. */
struct system_map {
    void *kaddr;
    uint32_t uaddr;
    int32_t count;
    int16_t refs;
    uint32_t process_tag;
    int32_t space;
    uint32_t first;
};
extern system_map pil_system_maps[PIL_SYSTEM_MAPS];
/* Set once a full ring has been reported, cleared by the next queueing. */
extern int16_t pil_ring_full_reported;

class pk_k : public session {
  public:
    /* index: the device index 0..199. */
    explicit pk_k(int32_t index);
    /* Queues {33, 0, 0}: 1 when queued, 0 when the ring was full. */
    int16_t dosrq() override;
    /* Queues {reason, value, flag}. */
    void dointr(int reason, int32_t value, int16_t flag) override;
    /* Leaves the selected driver's session list and gives the driver back
     * (kunselect) when the session is in that list. */
    ~pk_k() override;

    /* The device-control decoder: the NT status of last_result.  record is
     * the request's system buffer (in_length bytes in, out_length out); a
     * buffer shorter than the code's record answers ierrno 5 before
     * anything else. */
    NTSTATUS ioctl(uint32_t code, void *record, uint32_t in_length, uint32_t out_length);
    /* Through the selected driver's bfread/bfwrite: length bytes asked for,
     * count those moved; the NT status of the driver's ierrno.  Without a
     * selected driver: ierrno 4, which last_result keeps. */
    NTSTATUS read(void *buffer, uint32_t length, uint32_t &count);
    NTSTATUS write(void *buffer, uint32_t length, uint32_t &count);
    /* The signal request: the oldest notification at once (STATUS_SUCCESS,
     * the request completed), or the request parked (STATUS_PENDING). */
    NTSTATUS psig_ioctl(PIRP request, void *record, uint32_t out_length);

    /* Maps count units of kaddr into the calling process: 0 and *uaddr,
     * or 19 (place codes 4-7) / 128 (3). */
    int iomap(void *kaddr, uint32_t *uaddr, int32_t count, int32_t space, uint32_t first);
    /* The in-use entry with that user address and count: 0, *kaddr and *i;
     * 19 (place code 8) when none. */
    int iomapkaddr(uint32_t uaddr, void **kaddr, int32_t count, int *i);
    /* One reference of entry i off; the view goes with its system entry's
     * last.  0, or 128 (place code 9). */
    int iounmap(int i);
    /* At close: every reference of every entry, each with its bunmap. */
    void iounmapall();

    /* True when the session is in its driver's session list. */
    bool listed() const;

    int32_t last_result = 0;
    uint32_t last_count = 0;
    int32_t last_reason = 0;
    int32_t index;
    pil_notify_queue ring[PIL_RING_SLOTS] = {};
    int32_t ring_write = 0;  // the slot last written
    int32_t ring_read = 0;   // the slot last handed out
    PIRP parked = nullptr;
    int16_t parked_flag = 0;
    session_map maps[PIL_SESSION_MAPS] = {};

  private:
    int queue(int32_t reason, int32_t value, int16_t flag);
    int docmd(void *record, uint32_t in_length, uint32_t out_length);
    int open(pil_open_record &r);
    void map(pil_map_record &r);
    void unmap(pil_map_record &r);
    void stopsig();
};

/* The per-device DPC (arguments: the parked request, the device index)
 * and the cancel routine of a parked signal request. */
void PilSignalDpc(PKDPC dpc, PVOID device, PVOID request, PVOID index);
void pil_cancel(PDEVICE_OBJECT device, PIRP request);

/* Maps the physical range [start, start + length) of bus 0 memory into the
 * calling process: 0 and *uaddr the view id; non-zero (a level-1 line)
 * when a step failed, for a range in I/O space, one not starting on a page,
 * or one that is not plain simulated memory; nothing is mapped then. */
int nt_iomap(PHYSICAL_ADDRESS start, uint32_t length, uint32_t *uaddr);

#endif

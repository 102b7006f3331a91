/* libvelvxi32.so: the interface driver through which TOVL reaches the VXI
 * devices of the embedded controller, through the bus library vxibus32
 * and the device database ZRDBW32 (both attached at the load).
 *
 * The entries follow vorba.h; this header gives what is the driver's own.
 * Every entry returns an ierrno; the bus library's and the database's
 * statuses are translated (status_map).  A timeout of 0 means no limit:
 * every deadline is GetTickCount() + timeout, 0 standing for 0xFFFFFFFF.
 * Entries run on the application's threads; none of them throws. */
#ifndef VELVXI_H
#define VELVXI_H

#include <stdint.h>

#include "vorba.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELVXI_API __attribute__((visibility("default")))

/* Writes the 14 slots (abort is slot 14 and not exported), the card name
 * "Velkorn VXI VORBA Driver" and intftype 2. */
VELVXI_API void velvxi_getentry(vorba_table *table, vorba_info *info);

/* primary -1 an interface session; 0-255 the VXI device of that unique
 * logical address (its class from the database); -2 (a commander
 * session) I_ERR_NOTIMPL; an address outside 0-255 or without a device in
 * the database I_ERR_INVLADDR; a class that is missing or not 0-3, or a
 * controller whose own entry, handler lines or servant map cannot be read,
 * I_ERR_OS; no free record or bus session I_ERR_NORSRC (the bus library's
 * record arena is the true limit: 174 sessions beside the database's).
 * secondary, protocol and both texts are ignored; info is copied. */
VELVXI_API int velvxi_open(void *reserved, int32_t primary, int32_t secondary, int32_t protocol,
                           const char *bracket, const char *remote, vorba_info *info, void **session);
/* Withdraws the session's handlers, drops its queued events, releases one
 * lock level and closes its bus session.  Inside the session's own
 * handler it only marks the session, which closes when the handler
 * returns.  A record that is not open: 0, nothing done. */
VELVXI_API int velvxi_close(void *session);
/* Word-serial write and read of a message-based device session (any other
 * session: I_ERR_NOTSUPP), under the session lock (flags bit 0: wait).
 * END with the last byte for VORBA_FLAG_END; the termination character
 * with VORBA_FLAG_TERMCHR; reasons I_TERM_*. */
VELVXI_API int velvxi_write(void *session, int32_t flags, uint32_t timeout, const char *buffer, uint32_t count,
                            uint32_t *actual);
VELVXI_API int velvxi_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buffer,
                           uint32_t size, uint32_t *actual, int32_t *reason);
/* The interface commands.  Each runs under the driver lock and the
 * session lock (flags and timeout as for lock; a time-out of 0 waits at
 * most 10 s for the lock, then I_ERR_TIMEOUT), on the caller's thread, and
 * returns an ierrno: codes the driver does not answer I_ERR_NOTSUPP,
 * lines or features the controller lacks I_ERR_NOTIMPL, a null data or a
 * length shorter than the code's block (below) I_ERR_PARAM before
 * anything is touched.  width is ignored.  Words are 32-bit, host order,
 * unless said otherwise.  Blocks: 2, 0x10001-0x10003, 0x10005, 0x40000004
 * and 0x40000005 one word; 3 one byte; 4 three words; 8, 15, 0x1000A,
 * 0x1000B, 0x40000000 and 0x40000003 two words; 12, 20 and 0x40000006 one
 * 16-bit word; 17 velvxi_move; 0x10004 32 bytes; 0x1000F 96 bytes;
 * 0x10010 48 bytes; 0x40000007 velvxi_slave_memory.
 *
 * The records stay in the process, so their address words are
 * pointer-sized; counts and codes are 32-bit.  0x40000005 takes a
 * pointer-sized address with a length of sizeof(void *), else the low 32
 * bits of an address that map handed to this session. */
typedef struct velvxi_move {
    uintptr_t source, destination; /* process or mapped addresses */
    uint32_t count;                /* units of the opcode */
    int32_t opcode;                /* |opcode| 0-2 copy, 10-12 push, 20-22 pop of 1, 2, 4-byte units */
} velvxi_move;
typedef struct velvxi_slave_memory {
    uint32_t space;       /* 24 or 32 */
    uint32_t bus_address; /* the shared memory's bus address + the slave base */
    uint32_t size;        /* the shared memory's size in bytes */
    uint32_t reserved;    /* 0 */
    void *address;        /* the shared memory's process address */
} velvxi_slave_memory;
VELVXI_API int velvxi_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length,
                            int32_t width, void *data);
/* Maps pagecnt pages (64 KB) of space (0 A16, 1 A24, 2 A32, 3 the
 * device's 64 configuration bytes, 4 the device's memory, 6 the
 * controller's shared memory) from pagestart on; *address (not null, else
 * I_ERR_PARAM) receives the process address, reached only through the
 * register accessor for spaces 0-4.  Failures: I_ERR_PARAM space, page or
 * count out of range; I_ERR_NOTSUPP space not for the session kind;
 * I_ERR_NOTIMPL outside the controller's window or beyond the shared
 * memory; I_ERR_BADMAP beyond the device's memory or a device without
 * memory; the mapping refused I_ERR_LOCKED, or with flags bit 0 repeated
 * until the deadline, I_ERR_TIMEOUT.  Holds the session lock meanwhile. */
VELVXI_API int velvxi_map(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space,
                          uint32_t pagestart, uint32_t pagecnt);
/* Releases a map of spaces 0-4 (I_ERR_BADMAP when the bus library holds
 * none at address); space 6 stays mapped until the process's last close
 * (0); other spaces I_ERR_PARAM.  The page arguments are ignored. */
VELVXI_API int velvxi_unmap(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt);
/* The session lock: an interface session locks the interface (every other
 * session of the process waits or fails), a device session its logical
 * address.  Another session's lock: I_ERR_LOCKED, or with flags bit 0 a
 * wait of three Sleep(0) a step until it is free or the deadline passes
 * (I_ERR_TIMEOUT).  Nested locks of the owner count; unlock by a session
 * that is not the owner: I_ERR_NOLOCK. */
VELVXI_API int velvxi_lock(void *session, int32_t flags, uint32_t timeout);
VELVXI_API int velvxi_unlock(void *session);
/* Service-request and interrupt handlers (null removes); reasons 3
 * trigger, 16 a signal or interrupt of a device session's own device, 18
 * an interrupt and 20 a signal from a device that is not the controller's
 * servant (value 0).  Handlers are called on the bus library's event
 * thread or on the driver's delivery thread, one at a time, with the
 * driver lock held, and only while TOVL lets delivery run; events wait in
 * the process's queue (1024 nodes; more are lost) meanwhile. */
VELVXI_API int velvxi_install_srq(void *session, vorba_srq_handler handler, void *arg);
VELVXI_API int velvxi_install_intr(void *session, vorba_intr_handler handler, void *arg);
/* Reason 0 disables every reason; 3 (interface: trigger lines), 16
 * (device), 18 and 20 (interface; 20 only when the controller reports
 * signals) are served; 1, 2 and 17 give I_ERR_NOTIMPL on an interface
 * session, 4, 5 and 19 on a commander session, else I_ERR_NOTSUPP; 6-15
 * and above 20 I_ERR_PARAM.  A failure changes nothing. */
VELVXI_API int velvxi_set_intr(void *session, int32_t reason, int32_t value);
/* Keeps TOVL's three callbacks; returns 0. */
VELVXI_API int velvxi_tovlinfo(const vorba_tovlinfo *record);

#ifdef __cplusplus
}
#endif

#endif

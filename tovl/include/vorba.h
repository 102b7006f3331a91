/* The driver interface between TOVL and the user-mode interface drivers.
 *
 * A driver library exports <prefix>_getentry(table, info); TOVL clears the
 * entry slots, calls it, and from then on drives every session of the
 * interface through the table.  Every entry returns an ierrno.
 *
 * These records stay inside one process, so address fields are pointer
 * sized on 64-bit hosts; every other field keeps its documented width and
 * order. */
#ifndef KDIO_VORBA_H
#define KDIO_VORBA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface type codes. */
#define VORBA_INTF_GPIB 1
#define VORBA_INTF_VXI 2
#define VORBA_INTF_RS232 3
#define VORBA_INTF_GPIO 4
#define VORBA_INTF_SCPI 6
#define VORBA_INTF_LAN 9

/* Flags word of write, read, docmd and lock. */
#define VORBA_FLAG_LOCKWAIT 0x01 /* wait for another session's lock */
#define VORBA_FLAG_END 0x08      /* write: the last byte ends the message */
#define VORBA_FLAG_TERMCHR 0x80  /* read: the termination character ends the read */

/* Read termination reasons (a bit set). */
#define I_TERM_MAXCNT 1
#define I_TERM_CHR 2
#define I_TERM_END 4

/* Generic docmd codes; interface kinds add blocks from 0x10000 on. */
#define VORBA_CMD_CLEAR 0
#define VORBA_CMD_TRIGGER 1
#define VORBA_CMD_XTRIG 2
#define VORBA_CMD_READSTB 3
#define VORBA_CMD_PAGES 4
#define VORBA_CMD_DEVSTATUS 5
#define VORBA_CMD_INTFTYPE 6
#define VORBA_CMD_SESSTYPE 7
#define VORBA_CMD_DEVADDR 8
#define VORBA_CMD_GETLU 9
#define VORBA_CMD_LOCAL 10
#define VORBA_CMD_REMOTE 11
#define VORBA_CMD_SIHINT 12
#define VORBA_CMD_GATEWAYTYPE 13
#define VORBA_CMD_SETSTB 14
#define VORBA_CMD_VERSION 15
#define VORBA_CMD_GETHINTS 16
#define VORBA_CMD_BLOCKCOPY 17
#define VORBA_CMD_VISASESS 18
#define VORBA_CMD_BUFFERSIZE 19
#define VORBA_CMD_PEEK 21
#define VORBA_CMD_POKE 22
#define VORBA_CMD_VXI_BASE 0x10000
#define VORBA_CMD_GPIB_BASE 0x20000
#define VORBA_CMD_GPIO_BASE 0x30000
#define VORBA_CMD_RS232_BASE 0x40000
#define VORBA_CMD_LAN_BASE 0x60000
#define VORBA_CMD_LINK_BASE 0x70000
#define VORBA_CMD_CLEAR_TRIG_LATCH 0x40000003
#define VORBA_CMD_ENABLE_TRIG_INTR 0x40000004
#define VORBA_CMD_VALIDATE_MAP 0x40000005

/* Driver info record (the logical-unit record). */
typedef struct vorba_info {
    int32_t logical_unit;
    char synname[32];
    char cardname[36];
    int32_t intftype;
    int32_t location;
    int32_t busaddr;
    char *hwarg[16];
    char reserved[48];
} vorba_info;

typedef void (*vorba_srq_handler)(void *user);
typedef void (*vorba_intr_handler)(void *user, int32_t reason, int32_t value);
typedef void (*vorba_intr_enable_fn)(int enabled);

/* What TOVL hands to the tovlinfo entry. */
typedef struct vorba_tovlinfo {
    void (*register_intr_enable)(vorba_intr_enable_fn fn, int on);
    void (*get_intr_enable)(int *state);
    void (*put_msg)(const char *text);
} vorba_tovlinfo;

typedef int (*vorba_open_fn)(void *reserved, int32_t primary, int32_t secondary, int32_t protocol,
                             const char *bracket, const char *remote, vorba_info *info, void **session);
/* close may come while other entries of the session run on other threads; it ends them. */
typedef int (*vorba_close_fn)(void *session);
typedef int (*vorba_write_fn)(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count,
                              uint32_t *actual);
typedef int (*vorba_read_fn)(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf,
                             uint32_t size, uint32_t *actual, int32_t *reason);
/* docmd refuses a data block shorter than its code's record with I_ERR_PARAM, touching nothing. */
typedef int (*vorba_docmd_fn)(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length,
                              int32_t width, void *data);
typedef int (*vorba_map_fn)(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space,
                            uint32_t pagestart, uint32_t pagecnt);
typedef int (*vorba_unmap_fn)(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt);
typedef int (*vorba_lock_fn)(void *session, int32_t flags, uint32_t timeout);
typedef int (*vorba_unlock_fn)(void *session);
typedef int (*vorba_install_srq_fn)(void *session, vorba_srq_handler handler, void *user);
typedef int (*vorba_install_intr_fn)(void *session, vorba_intr_handler handler, void *user);
typedef int (*vorba_set_intr_fn)(void *session, int32_t reason, int32_t value);
typedef int (*vorba_tovlinfo_fn)(const vorba_tovlinfo *record);
typedef int (*vorba_abort_fn)(void *session);

/* Driver entry table: the first 200 bytes are TOVL's own; the 14 slots
 * follow in this order. */
typedef struct vorba_table {
    char tovl_private[200];
    vorba_open_fn open;
    vorba_close_fn close;
    vorba_write_fn write;
    vorba_read_fn read;
    vorba_docmd_fn docmd;
    vorba_map_fn map;
    vorba_unmap_fn unmap;
    vorba_lock_fn lock;
    vorba_unlock_fn unlock;
    vorba_install_srq_fn install_srq;
    vorba_install_intr_fn install_intr;
    vorba_set_intr_fn set_intr;
    vorba_tovlinfo_fn tovlinfo;
    vorba_abort_fn abort;
} vorba_table;

typedef void (*vorba_getentry_fn)(vorba_table *table, vorba_info *info);

/* Deadline on the millisecond tick: now + t + 15, 0 for no limit, a
 * computed 0 stored as 1. */
static inline uint32_t vorba_deadline(uint32_t now, uint32_t timeout) {
    if (timeout == 0) return 0;
    uint32_t d = now + timeout + 15u;
    return d == 0 ? 1u : d;
}

/* Milliseconds left until a deadline (clipped at 0); UINT32_MAX when
 * there is no deadline. */
static inline uint32_t vorba_time_left(uint32_t now, uint32_t deadline) {
    if (deadline == 0) return UINT32_MAX;
    int32_t left = (int32_t)(deadline - now);
    return left > 0 ? (uint32_t)left : 0u;
}

#ifdef __cplusplus
}
#endif

#endif

/* The driver interface between TOVL and the user-mode interface drivers.
 *
 * A driver library lib<name>32.so exports <prefix>_getentry(table, info);
 * TOVL clears the 14 entry slots of the table, calls it, and from then on
 * drives every session of the interface through the table.  Every entry
 * returns an ierrno (ierrno.h): I_ERR_NOERROR (0) or the error that TOVL
 * reports to its caller.  A slot the driver leaves null is an operation the
 * driver does not offer: TOVL never calls it and answers its caller
 * I_ERR_NOTSUPP ("Operation not supported"); an empty close, tovlinfo or
 * abort slot is simply not called.
 *
 * Time.  Every timeout is in milliseconds of the host layer's clock
 * (winhost/wintime.h, so KDIO_TIME_SCALE speeds a driver up with
 * everything else); 0 means no limit.  A driver turns the timeout into a
 * deadline at the entry (vorba_deadline, below) and uses what is left of
 * it (vorba_time_left) for every wait of the call; a call whose deadline
 * passes returns I_ERR_TIMEOUT.
 *
 * Threads.  Entries are called from any thread of the application, also at
 * the same time on different sessions and on one session; each driver
 * serialises what it shares.  TOVL holds none of its locks while it calls
 * an entry, except where an entry below says otherwise.  Errors are
 * returned, never thrown across the boundary.
 *
 * These records stay inside one process, so address fields are pointer
 * sized on 64-bit hosts (the slots no longer lie at the byte offsets
 * 200 + 4n); every other field keeps its documented width and order. */
#ifndef KDIO_VORBA_H
#define KDIO_VORBA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface type codes (vorba_info.intftype, VORBA_CMD_INTFTYPE). */
#define VORBA_INTF_GPIB 1
#define VORBA_INTF_VXI 2
#define VORBA_INTF_RS232 3
#define VORBA_INTF_GPIO 4
#define VORBA_INTF_SCPI 6
#define VORBA_INTF_LAN 9

/* Flags word of write, read, docmd and lock. */
#define VORBA_FLAG_LOCKWAIT 0x01 /* another session's lock: wait for it until the deadline (then
                                    I_ERR_TIMEOUT) instead of failing at once with I_ERR_LOCKED */
#define VORBA_FLAG_END 0x08      /* write: the last byte of the buffer ends the message */
#define VORBA_FLAG_TERMCHR 0x80  /* read: the low byte of termchar ends the read */

/* Read termination reasons, a bit set; more than one bit may be set. */
#define I_TERM_MAXCNT 1 /* the requested count was reached */
#define I_TERM_CHR 2    /* the termination character arrived (it is stored and counted) */
#define I_TERM_END 4    /* END arrived */

/* docmd codes.  For each code: what the caller's block (data) carries and
 * the least length in bytes it must have, with the width TOVL passes.
 * "in" blocks are read by the driver, "out" blocks written by it; 32-bit
 * and 16-bit words are in host byte order.
 *
 * Every driver checks, before it does anything else, the length it was
 * given against the size its code needs and refuses a shorter block, or a
 * null data for a code that carries data, with I_ERR_PARAM, touching
 * neither the block nor the device.  Codes without data ignore length,
 * width and data (data may be null).  A code the driver does not serve
 * gives I_ERR_NOTSUPP and changes nothing; a code it knows but does not
 * carry out may give I_ERR_NOTIMPL.  A code meant for the other session
 * kind (device or interface) gives I_ERR_NOTSUPP. */
#define VORBA_CMD_CLEAR 0        /* device clear, or interface clear; no data */
#define VORBA_CMD_TRIGGER 1      /* trigger the device or the interface; no data */
#define VORBA_CMD_XTRIG 2        /* interface: trigger on lines; in: 32-bit line mask (length 4, width 4) */
#define VORBA_CMD_READSTB 3      /* device: out: the status byte in byte 0 (length 1, width 1) */
#define VORBA_CMD_PAGES 4        /* VXI: page counts of the address spaces; out: 32-bit words, as the
                                    VXI drivers define them */
#define VORBA_CMD_DEVSTATUS 5    /* GPIB: device status, as the GPIB drivers define it */
#define VORBA_CMD_INTFTYPE 6     /* out: 32-bit interface type code (length 4, width 4) */
#define VORBA_CMD_SESSTYPE 7     /* out: 32-bit session kind, 1 interface, 2 device (length 4, width 4) */
#define VORBA_CMD_DEVADDR 8      /* device: out: 32-bit primary, 32-bit secondary (-1 none)
                                    (length 8, width 4) */
#define VORBA_CMD_GETLU 9        /* out: 32-bit logical unit (length 4, width 4) */
#define VORBA_CMD_LOCAL 10       /* device: to local mode; no data */
#define VORBA_CMD_REMOTE 11      /* device: to remote mode; no data */
#define VORBA_CMD_SIHINT 12      /* in: 16-bit session hint (length 2, width 2); a driver that takes no
                                    hints answers I_ERR_NOTSUPP, which ihint does not report */
#define VORBA_CMD_GATEWAYTYPE 13 /* out: 32-bit, 0 reached directly, 9 through a LAN gateway
                                    (length 4, width 4) */
#define VORBA_CMD_SETSTB 14      /* in: the status byte the interface reports as a device, byte 0
                                    (length 1, width 1) */
#define VORBA_CMD_VERSION 15     /* out: two 16-bit numbers, the driver's version (length 4, width 2) */
#define VORBA_CMD_GETHINTS 16    /* out: 16-bit hints, 0 when none (length 2, width 2) */
#define VORBA_CMD_BLOCKCOPY 17   /* VXI block copy through opaque map handles; in: vorba_blockcopy
                                    (length sizeof, width sizeof(void *)); 20 and 23 are related VXI
                                    codes, as the VXI drivers define them */
#define VORBA_CMD_VISASESS 18    /* notice that VISA opened the session; no data; callers ignore the
                                    result */
#define VORBA_CMD_BUFFERSIZE 19  /* buffer size, as the drivers that have one define it */
#define VORBA_CMD_PEEK 21        /* VXI read through an opaque map handle; in: vorba_peek (length
                                    sizeof, width sizeof(void *)); the driver writes the value at result
                                    with the width's size */
#define VORBA_CMD_POKE 22        /* VXI write through an opaque map handle; in: vorba_poke (length
                                    sizeof, width sizeof(void *)) */
/* Blocks of each interface kind; the codes TOVL's calls send are below,
 * each driver documents the rest of its own. */
#define VORBA_CMD_VXI_BASE 0x10000
#define VORBA_CMD_GPIB_BASE 0x20000
#define VORBA_CMD_GPIO_BASE 0x30000
#define VORBA_CMD_RS232_BASE 0x40000
#define VORBA_CMD_LAN_BASE 0x60000
#define VORBA_CMD_LINK_BASE 0x70000

/* VXI block, shared by the link and the embedded-controller drivers.
 * Trigger lines are the 32-bit line bits of ixtrig. */
#define VORBA_CMD_VXI_WAITNORMOP 0x10000  /* wait until the bus is in normal operation; no data */
#define VORBA_CMD_VXI_TRIGON 0x10001      /* interface: in: 32-bit lines to assert (length 4, width 4) */
#define VORBA_CMD_VXI_TRIGOFF 0x10002     /* interface: in: 32-bit lines to release (length 4, width 4) */
#define VORBA_CMD_VXI_BUSSTATUS 0x10003   /* interface: in: 32-bit request; out: the answer in its place
                                             (length 4, width 4) */
#define VORBA_CMD_VXI_SERVANTS 0x10004    /* interface: out: 32-byte map, bit n % 8 of byte n / 8 set for
                                             each servant's logical address n (length 32, width 4) */
#define VORBA_CMD_VXI_WS 0x10005          /* message-based device: in: 16-bit word-serial command in the low
                                             half, VORBA_VXI_WS_RESPONSE when a response is wanted; out: the
                                             16-bit response, with VORBA_VXI_WS_RESPONSE set when it answers
                                             the read-protocol-error query after a protocol error (length 4,
                                             width 4) */
#define VORBA_CMD_VXI_TRIGROUTE 0x1000A   /* interface: in: 32-bit source lines, 32-bit destination lines
                                             (length 8, width 4) */
#define VORBA_CMD_VXI_GETTRIGROUTE 0x1000B /* interface: in: 32-bit source lines; out: the destination in the
                                              second word (length 8, width 4) */
#define VORBA_CMD_VXI_RMDATA 0x1000F      /* in: 16-bit logical address in word 0 (0xFFFF the session's own
                                             device); out: the resource-manager numbers, 16-bit words: la,
                                             manufacturer, model, class, passed, bus, slot, protocol,
                                             read-protocol response, servant area, memory width, size, base,
                                             word 13, commander (offsets 0-28), then 8 interrupt handler and 8
                                             interrupter lines from offset 32 (length VORBA_VXI_RMDATA_SIZE,
                                             width 2); a logical address without a device gives the
                                             driver's error */
#define VORBA_CMD_VXI_RMNAMES 0x10010     /* in: the logical address as byte 0 most significant, byte 1 least
                                             (0xFF 0xFF the session's own device); out: device, manufacturer
                                             and model names, 16 bytes each (length VORBA_VXI_RMNAMES_SIZE,
                                             width 1) */
#define VORBA_VXI_WS_RESPONSE 0x10000
#define VORBA_VXI_RMDATA_SIZE 96
#define VORBA_VXI_RMNAMES_SIZE 48

/* GPIB block. */
#define VORBA_CMD_GPIB_SENDCMD 0x20000     /* interface: in: command bytes sent with ATN (length the count,
                                              width 1) */
#define VORBA_CMD_GPIB_BUSSTATUS 0x20001   /* interface: in: 16-bit request; out: the 16-bit answer in its
                                              place (length 2, width 2).  Requests: 1 REN, 2 SRQ, 3 NDAC, 4
                                              system controller, 5 active controller, 6 talker, 7 listener, 8
                                              own bus address, 9 the lines as bits (0x0002 NDAC) */
#define VORBA_CMD_GPIB_ATNCTL 0x20002      /* interface: in: 16-bit, non-zero asserts ATN (length 2, width 2) */
#define VORBA_CMD_GPIB_RENCTL 0x20003      /* interface: in: 16-bit, non-zero asserts REN (length 2, width 2) */
#define VORBA_CMD_GPIB_PASSCTL 0x20004     /* interface: in: 32-bit bus address 0-30 to pass control to
                                              (length 4, width 4) */
#define VORBA_CMD_GPIB_PPOLL 0x20005       /* interface: out: 32-bit parallel poll byte (length 4, width 4) */
#define VORBA_CMD_GPIB_PPOLLCONFIG 0x20006 /* in: the parallel poll configuration byte (length 1, width 1) */
#define VORBA_CMD_GPIB_LLO 0x20008         /* interface: local lockout; no data */
#define VORBA_CMD_GPIB_BUSADDR 0x2000A     /* interface: in: 32-bit own bus address 0-31 (length 4, width 4) */
#define VORBA_CMD_GPIB_PPOLLRESP 0x2000B   /* in: 32-bit, non-zero answers parallel polls (length 4, width 4) */
#define VORBA_CMD_GPIB_GETT1DELAY 0x2000C  /* interface: out: 16-bit T1 delay (length 2, width 2) */
#define VORBA_CMD_GPIB_SETT1DELAY 0x2000D  /* interface: in: 16-bit T1 delay (length 2, width 2) */
#define VORBA_CMD_GPIB_CHECKSRQ 0x2000E    /* re-examine SRQ after a session serviced it; no data */
#define VORBA_CMD_GPIB_PULSEIFC 0x2000F    /* interface: pulse IFC; no data */

/* RS-232 block (ifdrv/u_nt232/src/rsport_codes.h gives the requests). */
#define VORBA_CMD_SERIALCTRL 0x40000    /* interface: in: 32-bit request, 32-bit value (length 8, width 4) */
#define VORBA_CMD_SERIALSTAT 0x40001    /* interface: in: 32-bit request; out: the value in the second word
                                           (length 8, width 4) */
#define VORBA_CMD_SERIALMCLCTRL 0x40002 /* interface: in: 32-bit line (0x1000 RTS, 0x2000 DTR), 32-bit state
                                           (length 8, width 4) */
#define VORBA_CMD_SERIALMCLSTAT 0x40004 /* interface: in: 32-bit line; out: its state, 0 or 1, in the second
                                           word (length 8, width 4) */
#define VORBA_CMD_SERIALBREAK 0x40008   /* interface: send a break; no data */
/* Commands of the suite's own, sent to VXI interface sessions by the VISA
 * resource classes and the SCPI run time (the SCPI interpreter driver gives
 * 0x40000000-0x40000003 meanings of its own). */
#define VORBA_CMD_CLEAR_TRIG_LATCH 0x40000003 /* in: 32-bit trigger lines, 32-bit timeout in ms for
                                                 the latch to clear, 0 no limit (length 8, width 4) */
#define VORBA_CMD_ENABLE_TRIG_INTR 0x40000004 /* re-enable trigger interrupts; in: 32-bit trigger
                                                 lines (length 4, width 4) */
#define VORBA_CMD_VALIDATE_MAP 0x40000005     /* in: the 32-bit address word of a mapping the
                                                 session made (length 4, width 4): the low 32
                                                 bits of the mapped address, so a driver matches
                                                 it against the low halves of its mappings;
                                                 I_ERR_BADMAP when no mapping holds it */
#define VORBA_CMD_CONTROLLER_KIND 0x40000006  /* embedded VXI controller: out: 16-bit controller
                                                 kind number (length 2, width 2) */

/* Blocks of the map codes.  They stay inside one process, so the handle
 * and address words are pointer sized.  map is what the driver's map entry
 * stored for the map; offsets are bytes from the map's start; widths are in
 * bits, 8, 16, 32 or 64. */
typedef struct vorba_peek {
    void *map;
    uint32_t offset;
    int32_t width;
    void *result;
} vorba_peek;

typedef struct vorba_poke {
    void *map;
    uint32_t offset;
    int32_t width;
    uint32_t value_low, value_high;
} vorba_poke;

#define VORBA_BLOCKCOPY_OP 2000
typedef struct vorba_blockcopy {
    uintptr_t source;      /* offset in the source map, or a process address when source_map is null */
    uintptr_t destination; /* the same for the destination */
    uint32_t count;        /* items */
    int32_t operation;     /* VORBA_BLOCKCOPY_OP */
    void *source_map, *destination_map;
    uint32_t widths;       /* source width in the high 16 bits, destination width in the low 16 */
    uint32_t increments;   /* the same for the increments: 0 every item at one address (a FIFO) */
} vorba_blockcopy;

/* Driver info record (the logical-unit record).  TOVL builds it from the
 * interface's configuration entry, passes it to <prefix>_getentry and to
 * every open, and returns it to applications through igetluinfo.  It stays
 * valid at least until the last session of the interface is closed. */
typedef struct vorba_info {
    int32_t logical_unit; /* logical unit number of the interface */
    char synname[32];     /* symbolic interface name, zero-terminated */
    char cardname[36];    /* the driver's name or description, written by <prefix>_getentry
                             (at most 35 characters and the terminator) */
    int32_t intftype;     /* interface type code (VORBA_INTF_*), written by <prefix>_getentry */
    int32_t location;     /* location value of the configuration entry */
    int32_t busaddr;      /* bus address of the configuration entry (RS-232: the COM port number) */
    char *hwarg[16];      /* the entry's interface-specific settings in its template's order:
                             zero-terminated texts owned by TOVL, never null (an absent one is
                             the empty text) */
    char reserved[48];    /* read and written by no driver */
} vorba_info;

/* Handlers that TOVL hands to install_srq and install_intr; user is TOVL's
 * word, passed back unchanged.  They only queue the event under TOVL's
 * delivery lock and return at once (TOVL runs the application's handler
 * on a thread of its own), never call an entry and never take a session
 * lock, so a driver may call them holding its own locks and from any
 * thread.  A driver calls them on a thread of its own, never inside an
 * entry call, and only while TOVL lets delivery run (its intr_enable_fn
 * was last called with 1).  reason is 1-32, value the event's value masked
 * by the mask set_intr gave for the reason. */
typedef void (*vorba_srq_handler)(void *user);
typedef void (*vorba_intr_handler)(void *user, int32_t reason, int32_t value);
/* The driver's function that TOVL calls with 0 to hold handler delivery
 * back and with 1 to let it run.  TOVL calls it at registration with the
 * state in effect, then whenever the state changes: on the application
 * thread that holds or releases delivery (iholdintr, ireleaseintr,
 * iwaithdlr), under TOVL's interrupt-enable lock, so calls never overlap.
 * It must only set or reset the driver's state (an event) and return: it
 * may not block, take a lock an entry holds, or call TOVL. */
typedef void (*vorba_intr_enable_fn)(int enabled);

/* What TOVL hands to the tovlinfo entry: three functions that stay valid
 * while TOVL is loaded, callable from any thread. */
typedef struct vorba_tovlinfo {
    /* on = 1 registers fn, on = 0 withdraws it; a null fn is ignored.  A
     * driver registers when its count of handler needs goes from 0 to 1
     * (RS-232: an installed SRQ handler, an interrupt handler while its
     * session has a reason enabled) and withdraws it when the count returns
     * to 0.  Registering calls fn once at once with the state in effect, on
     * the calling thread; registering twice is one registration. */
    void (*register_intr_enable)(vorba_intr_enable_fn fn, int on);
    /* Writes into *state whether TOVL lets handlers run now (non-zero yes);
     * a null state is ignored. */
    void (*get_intr_enable)(int *state);
    /* Writes one error or trace line (text, with its "\n") through TOVL's
     * log; text is not kept. */
    void (*put_msg)(const char *text);
} vorba_tovlinfo;

/* 1. open: opens a session on the interface info describes.  reserved is
 * null and read by no driver.  primary -1 opens an interface session, any
 * other value addresses a device in the driver's own terms (RS-232: 488);
 * secondary is -1 when absent; protocol 0 is the ordinary protocol.
 * bracket is the text the application wrote in square brackets after the
 * interface name, remote the address text beyond it that only remote
 * interfaces use; each is null when absent and valid during the call only.
 * On success the driver stores its own session record through session
 * (never null) and returns 0; that record is passed back to every other
 * entry until close.  On failure it returns the error (I_ERR_BADADDR for
 * an address it does not take) and the stored value is not used. */
typedef int (*vorba_open_fn)(void *reserved, int32_t primary, int32_t secondary, int32_t protocol,
                             const char *bracket, const char *remote, vorba_info *info, void **session);
/* 2. close: removes the session's handlers, releases every lock level it
 * holds, detaches it from the interface (the last session may stop the
 * interface's threads and release the device) and frees it.  TOVL calls it
 * once, when no handler of the session runs.  For a driver without an abort
 * entry it may come while other entries of the session still run on other
 * threads: close must end them (a read in flight returns I_ERR_IO) and free
 * the session only once they have left.  A driver with an abort entry is
 * asked to abort first and TOVL waits up to 1000 ms for its calls to return.
 * Returns 0. */
typedef int (*vorba_close_fn)(void *session);
/* 3. write: sends count bytes of buf (null only when count is 0; else
 * I_ERR_PARAM).  *actual receives the number sent, also on a failure or a
 * timeout; a null actual is not reported.  count 0 sends nothing and
 * returns 0 with *actual 0.  VORBA_FLAG_END marks the message end. */
typedef int (*vorba_write_fn)(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count,
                              uint32_t *actual);
/* 4. read: receives up to size bytes into buf until a termination
 * condition; *actual receives the count stored and *reason the I_TERM_*
 * bits (null pointers are not reported).  With VORBA_FLAG_TERMCHR the low
 * byte of termchar ends the read.  size 0 returns 0 at once with *actual 0
 * and *reason I_TERM_MAXCNT, touching nothing; a null buf with a size is
 * I_ERR_PARAM.  A read whose deadline passes returns I_ERR_TIMEOUT with
 * the bytes that had arrived stored in buf, *actual their count and
 * *reason 0: they are the caller's, the driver keeps none of them. */
typedef int (*vorba_read_fn)(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf,
                             uint32_t size, uint32_t *actual, int32_t *reason);
/* 5. docmd: performs the numbered command code (VORBA_CMD_* above and the
 * interface blocks).  length and width describe the caller's block as the
 * application gave them to icmd (a length in bytes and a unit width: "8, 4"
 * for two 32-bit words); data points to it, read or written as the code
 * says, or is null when length is 0.  The block is checked against the
 * code's size first (see the codes above). */
typedef int (*vorba_docmd_fn)(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length,
                              int32_t width, void *data);
/* 6. map: makes pagecnt pages of address space space, from pagestart on,
 * reachable and stores their address through address (never null); only
 * memory-mapped interfaces fill this slot.  Pages are as the interface kind
 * defines them (VORBA_CMD_PAGES).  What is stored is either a process
 * address of the window's first byte, which TOVL reads and writes through
 * its accessor, or, for a driver that TOVL knows to hand out opaque maps
 * (the VXI link driver), a non-null handle of the driver's own that TOVL
 * never dereferences and passes back in VORBA_CMD_PEEK, VORBA_CMD_POKE and
 * VORBA_CMD_BLOCKCOPY.  TOVL unmaps every map a session still holds before
 * it closes the session. */
typedef int (*vorba_map_fn)(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space,
                            uint32_t pagestart, uint32_t pagecnt);
/* 7. unmap: releases a mapping of map; space, pagestart and pagecnt must
 * match the map's, else I_ERR_BADMAP. */
typedef int (*vorba_unmap_fn)(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt);
/* 8. lock: locks the session's target (the device for a device session,
 * the interface for an interface session) for this session; nested locks
 * of one session count.  Another session's lock gives I_ERR_LOCKED, or with
 * VORBA_FLAG_LOCKWAIT a wait until it is free or the deadline passes
 * (I_ERR_TIMEOUT).  write, read and most docmd codes check the same lock. */
typedef int (*vorba_lock_fn)(void *session, int32_t flags, uint32_t timeout);
/* 9. unlock: releases one lock level; I_ERR_NOLOCK when the session holds
 * none. */
typedef int (*vorba_unlock_fn)(void *session);
/* 10. install_srq: a non-null handler is installed, replacing one already
 * installed; null removes it.  user is passed back to the handler.  TOVL
 * calls it holding the TOVL session's own lock (only that one; see the
 * handlers above). */
typedef int (*vorba_install_srq_fn)(void *session, vorba_srq_handler handler, void *user);
/* 11. install_intr: the same for the interrupt handler. */
typedef int (*vorba_install_intr_fn)(void *session, vorba_intr_handler handler, void *user);
/* 12. set_intr: reason 1-32 with a non-zero value enables that reason with
 * value as the mask of what the handler sees; value 0 disables it; reason
 * 0 disables every reason of the session.  Other reasons give
 * I_ERR_PARAM. */
typedef int (*vorba_set_intr_fn)(void *session, int32_t reason, int32_t value);
/* 13. tovlinfo: the driver copies the three functions of record (valid
 * during the call) for its later use.  TOVL calls it once per process and
 * library, right after the first <prefix>_getentry, under the same locks;
 * its result carries nothing. */
typedef int (*vorba_tovlinfo_fn)(const vorba_tovlinfo *record);
/* 14. abort: asks the driver to end a call of the session that is running
 * on another thread.  TOVL calls it from the thread of iclose, holding none
 * of its locks, while such a call runs; abort returns at once without
 * waiting for that call, which ends soon (with I_ERR_ABORTED, or with what
 * it had when it ends normally).  TOVL then waits up to 1000 ms for the
 * call to return before it calls close (a driver must cope with close
 * while a late call still runs).  An abort that arrives when the call has just
 * ended changes nothing. */
typedef int (*vorba_abort_fn)(void *session);

/* Driver entry table: the first 200 bytes are TOVL's own and no driver
 * reads or writes them; the 14 slots follow in this order.  TOVL clears
 * every slot before <prefix>_getentry; a slot left null is an operation
 * the driver does not offer. */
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

/* <prefix>_getentry: writes the entries the driver offers into table's
 * slots, copies its cardname into info and sets info->intftype; nothing
 * else, so a second call changes nothing.  TOVL calls it under its
 * interface and driver locks when it binds the driver to an interface,
 * before the interface's first open (again after the configuration is
 * read anew); neither pointer is null. */
typedef void (*vorba_getentry_fn)(vorba_table *table, vorba_info *info);

/* The deadline of a call on the host layer's millisecond tick (now):
 * now + timeout + 15; timeout 0 gives 0, no limit; a computed 0 (the
 * counter wrapped) is stored as 1. */
static inline uint32_t vorba_deadline(uint32_t now, uint32_t timeout) {
    if (timeout == 0) return 0;
    uint32_t d = now + timeout + 15u;
    return d == 0 ? 1u : d;
}

/* Milliseconds left from now until a deadline, clipped at 0 (the deadline
 * has passed: I_ERR_TIMEOUT); UINT32_MAX when there is no deadline. */
static inline uint32_t vorba_time_left(uint32_t now, uint32_t deadline) {
    if (deadline == 0) return UINT32_MAX;
    int32_t left = (int32_t)(deadline - now);
    return left > 0 ? (uint32_t)left : 0u;
}

#ifdef __cplusplus
}
#endif

#endif

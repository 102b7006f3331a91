/* The road between the Windows 95 shims (lib<prefix>31.so) and their
 * 16-bit interface drivers (lib<prefix>17.so in BaseDir\DRIVERS).
 *
 * A shim binds the 16-bit driver's numbered calls 0-15 into its table
 * to16_ThunkData32 and hands it the four services of to32_ThunkData32, the
 * calls the 16-bit driver makes into the shim, through the driver's
 * KDPILI16_CONNECT_SYMBOL.  Everything here stays in one process.
 *
 * Widths.  A parameter declared uint16_t passes only the low 16 bits of
 * the shim's 32-bit value.  Every call returns the register the 16-bit
 * driver leaves its result in: the shim keeps the low 16 bits and extends
 * their sign (call 1's result passes whole).  A 16:16 argument
 * (kdpili_far) is a mapping the shim makes for the call and removes when
 * the call returns: the 16-bit driver reaches its memory only through
 * kdpili_system16.map_sl during the call.  Handlers and their arguments
 * are flat addresses and pass pointer sized.
 *
 * Threads.  The calls come from the threads of TOVL's callers, call 15 from
 * the shim's interrupt window thread, call 0 from every thread that called
 * into the shim, as it ends.  The 16-bit driver serialises what it shares
 * and holds none of its locks while it calls a service. */
#ifndef KDIO_O_WIN4X_THUNK16_H
#define KDIO_O_WIN4X_THUNK16_H

#include <stdint.h>

#include "vorba.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A 16:16 pointer: selector in the high half, offset in the low; 0 is the
 * null pointer. */
typedef uint32_t kdpili_far;
/* The interrupt window's handle as the 16-bit driver holds it. */
typedef uint16_t kdpili_hwnd16;

/* Messages the 16-bit driver posts to the interrupt window. */
#define KDPILI_WM_CLOSE 0x0010u
#define KDPILI_WM_USER 0x0400u /* run call 15 on the window thread */

/* The driver info record as open hands it to the 16-bit driver: the
 * 196-byte record of 32-bit Windows, its 16 hwarg texts as 16:16 pointers
 * (mapped for the call like every other 16:16 argument). */
typedef struct kdpili_info16 {
    int32_t logical_unit;
    char synname[32];
    char cardname[36];
    int32_t intftype;
    int32_t location;
    int32_t busaddr;
    kdpili_far hwarg[16];
    char reserved[48];
} kdpili_info16;

/* The numbered calls into the 16-bit driver, in number order.  Results
 * are ierrno numbers in 16 bits (see Widths above). */
typedef struct kdpili_calls16 {
    /* 0: the thread thread_id leaves the process. */
    uint32_t (*thread_ended)(uint32_t thread_id);
    /* 1: TOVL handed the shim its callbacks. */
    uint32_t (*tovlinfo_given)(void);
    /* 2: TOVL lets handlers run (1) or holds them back (0). */
    uint32_t (*intr_delivery)(uint16_t flag);
    /* 3-13: the entries of vorba.h with the session the 16-bit driver
     * gave at open; map stores the window's flat address through result,
     * read writes the reason as a 16-bit number into the first two bytes
     * of its 32-bit place. */
    uint32_t (*set_intr)(uint32_t session, uint16_t reason, uint32_t value);
    uint32_t (*install_intr)(uint32_t session, vorba_intr_handler handler, void *argument);
    uint32_t (*install_srq)(uint32_t session, vorba_srq_handler handler, void *argument);
    uint32_t (*unlock)(uint32_t session);
    uint32_t (*lock)(uint32_t session, uint16_t flags, uint32_t timeout);
    uint32_t (*unmap)(uint32_t session, kdpili_far address, uint32_t space, uint32_t pagestart, uint32_t pagecnt);
    uint32_t (*map)(uint32_t session, uint16_t flags, uint32_t timeout, kdpili_far result, uint32_t space,
                    uint32_t pagestart, uint32_t pagecnt);
    uint32_t (*docmd)(uint32_t session, uint16_t flags, uint32_t timeout, uint32_t cmd, uint16_t length,
                      uint16_t width, kdpili_far data);
    uint32_t (*read)(uint32_t session, uint16_t flags, uint32_t timeout, uint16_t termchar, kdpili_far buffer,
                     uint32_t size, kdpili_far actual, kdpili_far reason);
    uint32_t (*write)(uint32_t session, uint16_t flags, uint32_t timeout, kdpili_far buffer, uint32_t count,
                      kdpili_far actual);
    uint32_t (*close)(uint32_t session);
    /* 14: open; info is 0 when open got no record; the 16-bit driver
     * writes its 32-bit session through session_out; window is the
     * interrupt window (0 when there is none). */
    uint32_t (*open)(kdpili_far reserved, uint16_t primary, uint16_t secondary, uint16_t protocol,
                     kdpili_far bracket, kdpili_far remote, kdpili_far info, kdpili_far session_out,
                     kdpili_hwnd16 window);
    /* 15: the interrupt window took a KDPILI_WM_USER; the 16-bit driver
     * runs the handlers that are due through the services. */
    uint32_t (*serve_interrupt)(void);
} kdpili_calls16;

/* The calls of the 16-bit driver into the shim. */
typedef struct kdpili_services32 {
    /* register_intr_enable(the shim's delivery function, on): TOVL then
     * calls that function, which passes its flag on as call 2. */
    void (*register_enable)(int32_t on);
    /* get_intr_enable: non-zero while TOVL lets handlers run. */
    int32_t (*delivery_state)(void);
    /* handler(argument), when handler is not null. */
    void (*call_srq_handler)(vorba_srq_handler handler, void *argument);
    /* handler(argument, reason, value), when handler is not null. */
    void (*call_intr_handler)(vorba_intr_handler handler, void *argument, int32_t reason, int32_t value);
} kdpili_services32;

/* What the system gives 16-bit code, from the shim. */
typedef struct kdpili_system16 {
    /* The flat address of a 16:16 pointer while its mapping lasts, null
     * otherwise (also for 0). */
    void *(*map_sl)(kdpili_far pointer);
    /* Posts message to the interrupt window window; 0 when no such window
     * exists. */
    int32_t (*post_message)(kdpili_hwnd16 window, uint32_t message);
} kdpili_system16;

/* The 16-bit driver's connection: called once when the shim loads, with
 * the paths of the 16-bit driver and of the shim ("<BaseDir>\DRIVERS\
 * <prefix>17.dll" and "...31.dll"); it fills every slot of calls and keeps
 * services and system, which stay valid while the shim is loaded.
 * Non-zero when connected; the shim refuses to load otherwise. */
typedef int32_t (*kdpili16_connect_fn)(const char *path16, const char *path32, kdpili_calls16 *calls,
                                       const kdpili_services32 *services, const kdpili_system16 *system);
#define KDPILI16_CONNECT_SYMBOL "kdpili16_connect"

#ifdef __cplusplus
}
#endif

#endif

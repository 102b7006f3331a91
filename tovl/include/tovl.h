/* TOVL, the instrument I/O library: the calls applications and the
 * system's libraries make.  Every call that returns int returns 0 or an
 * ierrno (ierrno.h); a failing call records the number for igeterrno of
 * the calling thread and runs the process's error handler before it
 * returns.  Session ids are ints; 0 is no session; iopen hands out the
 * smallest id not in use.
 *
 * Addresses given to iopen:
 *   "name"                 interface session of the interface with that
 *                          symbolic name (compared without case) or, for a
 *                          text of digits, that logical unit
 *   "name,primary"         device session
 *   "name,primary,second"  device session with a secondary address
 *   "name[text]..."        text in square brackets handed to the driver
 *   "name...:remote"       the text after ':' handed to the driver as the
 *                          remote address (interface-style open)
 * An empty text, a text longer than TOVL_MAX_ADDRESS characters, a
 * malformed text or an unknown interface fails with I_ERR_BADADDR.  A
 * driver library that cannot be loaded fails with I_ERR_NOINTF; a library
 * without its <prefix>_getentry, or a driver name that is not a plain file
 * name, with I_ERR_BADCONFIG. */
#ifndef KDIO_TOVL_H
#define KDIO_TOVL_H

#include <stdarg.h>
#include <stdint.h>

#include "ierrno.h"
#include "vorba.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

#define TOVL_MAX_ADDRESS 255

typedef int INST;
typedef vorba_info tovl_luinfo; /* the logical-unit record */

typedef void (*tovl_errhandler)(INST id, int error);
typedef void (*tovl_srqhandler)(INST id);
typedef void (*tovl_intrhandler)(INST id, int32_t reason, int32_t value);

/* Sessions. */
INST iopen(const char *address);
int iclose(INST id);
/* The interface session of a device session (opened once, owned and
 * closed by the device session); an interface session answers itself. */
INST igetintfsess(INST id);
int isetdata(INST id, void *data);
int igetdata(INST id, void **data);
int isetqartodata(INST id, void *record);
/* Closes every session and stops the handler thread. */
int _tovlcleanup(void);

/* Errors. */
int igeterrno(void);
const char *igeterrstr(int error);
/* Makes error the thread's last error; a non-zero call_handler also runs
 * the error handler (for a non-zero error). */
int icauseerr(INST id, int error, int call_handler);
int iseterrhandler(tovl_errhandler fn);
int igeterrhandler(tovl_errhandler *fn);
void ierr_exit(INST id, int error);
void ierr_noexit(INST id, int error);

/* Logical units. */
int igetlulist(int **list);
int igetluinfo(int lu, tovl_luinfo *record);
int igetlu(INST id, int *lu);

/* Raw I/O.  actual and reason may be null. */
int isend(INST id, const char *buf, uint32_t count, int end, uint32_t *actual);
int irecv(INST id, char *buf, uint32_t size, int *reason, uint32_t *actual);
int itermchr(INST id, int character);
/* ms 0, and any value from 2^31 - 16 on, is no limit. */
int itimeout(INST id, uint32_t ms);
int ihint(INST id, int hint);

/* Device and interface control. */
int idevclr(INST id);
int itrigger(INST id);
int ixtrig(INST id, uint32_t mask);
int irecvstb(INST id, unsigned char *stb);
int igetdevaddr(INST id, int *primary, int *secondary);
int igetaddr(INST id, char **address);
int igetintftype(INST id, int *type);
int icmd(INST id, int32_t code, int32_t length, int32_t width, void *data);

/* Locks. */
int ilock(INST id);
int iunlock(INST id);
int isetlockwait(INST id, int flag);
int igetlockwait(INST id, int *flag);

/* Interrupt reasons of isetintr and the interrupt handler. */
#define I_INTR_TRIG 3        /* a trigger; the value is the TOVL trigger mask */
#define I_INTR_VXI_SIGNAL 16 /* a VXI signal; the value is the signal */

/* Handlers, run on TOVL's handler thread, one at a time.  iholdintr and
 * ireleaseintr nest, per process: no handler runs while any hold is in
 * effect, and a hold made off the handler thread returns once the handler
 * running has ended.  ionsrq and ionintr with a null handler, and iclose,
 * return once no handler of that session runs (at once on the handler
 * thread). */
int ionsrq(INST id, tovl_srqhandler fn);
int ionintr(INST id, tovl_intrhandler fn);
int isetintr(INST id, int32_t reason, int32_t value);
int iholdintr(void);
int ireleaseintr(void);
/* 0 once a handler ran, I_ERR_TIMEOUT when ms passed first (0, and any
 * value from 2^31 - 16 on, is no limit), I_ERR_INTERRUPT when _tovlcleanup
 * ended the wait.  A thread that holds delivery lets handlers run while
 * it waits, as long as every hold in effect is its own; it returns with
 * its hold in force again and no handler running.  A thread that holds
 * nothing only waits: it never opens another thread's hold. */
int iwaithdlr(uint32_t ms);

/* Formatted I/O. */
int iprintf(INST id, const char *format, ...);
int ivprintf(INST id, const char *format, va_list ap);
int iscanf(INST id, const char *format, ...);
int ivscanf(INST id, const char *format, va_list ap);
int iqueryf(INST id, const char *wformat, const char *rformat, ...);
int ivqueryf(INST id, const char *wformat, const char *rformat, va_list ap);
int isetbuf(INST id, int mask, int size);
int iflush(INST id, int mask);

/* Serial interfaces (requests and lines as the RS-232 driver defines
 * them).  Result pointers may not be null (I_ERR_PARAM). */
int iserialctrl(INST id, int32_t request, int32_t value);
int iserialstat(INST id, int32_t request, int32_t *result);
int iserialmclctrl(INST id, int32_t line, int32_t state);
int iserialmclstat(INST id, int32_t line, int32_t *state);
int iserialbreak(INST id);

/* GPIB interfaces.  Result pointers may not be null (I_ERR_PARAM). */
int igpibsendcmd(INST id, const char *bytes, int32_t count);
int igpibbusstatus(INST id, int request, int *result);
int igpibatnctl(INST id, int on);
int igpibrenctl(INST id, int on);
int igpibpassctl(INST id, int busaddr);
int igpibppoll(INST id, unsigned int *result);
int igpibppollconfig(INST id, int cval);
int igpibppollresp(INST id, int sval);
int igpibllo(INST id);
int igpibbusaddr(INST id, int busaddr);
int igpibgett1delay(INST id, int *delay);
int igpibsett1delay(INST id, int delay);
int igpibpulseifc(INST id);

/* VXI interfaces.  Result pointers may not be null (I_ERR_PARAM); ivxiws
 * asks for a response only when response is given, and rpe may be null. */
int ivxiwaitnormop(INST id);
int ivxitrigon(INST id, uint32_t lines);
int ivxitrigoff(INST id, uint32_t lines);
int ivxitrigroute(INST id, uint32_t source, uint32_t destination);
int ivxigettrigroute(INST id, uint32_t source, uint32_t *destination);
int ivxibusstatus(INST id, int32_t request, int32_t *result);
int ivxiws(INST id, uint16_t command, uint16_t *response, uint16_t *rpe);
/* Writes the logical addresses of the interface's servants into list in
 * rising order, -1 in every entry left over; max 0-256. */
int ivxiservants(INST id, int max, int32_t *list);
/* The resource-manager record of logical address la (-1 the session's own
 * device), TOVL_RMINFO_SIZE bytes at record, 16-bit words in host order:
 * la +0, device, manufacturer and model names (16 bytes each) +2, then
 * manufacturer +50, model +52, class +54, passed +56, bus +58, slot +60,
 * protocol +62, read-protocol response +64, servant area +66, memory width
 * +68, size +70, base +72, word 13 +74, commander +76, 8 interrupt handler
 * and 8 interrupter lines +78; the rest zero. */
#define TOVL_RMINFO_SIZE 132
int ibusrminfo(INST id, int la, void *record);

/* Maps of VXI address space in 64 KB pages; spaces 0 A16, 1 A24, 2 A32,
 * and for imap, imapx: 3 the registers of the session's device (page 0,
 * one page), 4 the device's A24 memory (pages 0-255); imapinfo takes 0-2.
 * A map handle is pointer sized; 0 is none (igeterrno tells why).  Only
 * handles the session holds are taken (else I_ERR_BADMAP); offsets and
 * moves stay inside the map (else I_ERR_PARAM); widths are 8, 16 or 32
 * bits.  iderefptr writes 1 when the handle is a process address that may
 * be read directly, 0 when only the calls below reach it.  In iblockmovex
 * a side with handle 0 is process memory at the address given as its
 * offset; an increment of 0 keeps that side at one address (a FIFO);
 * non-zero swap reverses the bytes of each item.  Maps still held at
 * iclose are released. */
typedef uintptr_t tovl_map;
int imapinfo(INST id, int space, int *windows, int *pages);
tovl_map imapx(INST id, int space, uint32_t page, uint32_t pages);
int iunmapx(INST id, tovl_map handle, int space, uint32_t page, uint32_t pages);
/* suggested is not used. */
char *imap(INST id, int space, uint32_t page, uint32_t pages, char *suggested);
int iunmap(INST id, char *address, int space, uint32_t page, uint32_t pages);
int iderefptr(INST id, tovl_map handle, unsigned char *flag);
int ifetchx8(INST id, tovl_map handle, uint32_t offset, uint8_t *value);
int ifetchx16(INST id, tovl_map handle, uint32_t offset, uint16_t *value);
int ifetchx32(INST id, tovl_map handle, uint32_t offset, uint32_t *value);
int istorex8(INST id, tovl_map handle, uint32_t offset, uint8_t value);
int istorex16(INST id, tovl_map handle, uint32_t offset, uint16_t value);
int istorex32(INST id, tovl_map handle, uint32_t offset, uint32_t value);
int iblockmovex(INST id, tovl_map source, uintptr_t source_offset, int source_width, int source_increment,
                tovl_map destination, uintptr_t destination_offset, int destination_width,
                int destination_increment, uint32_t count, int swap);
/* count items from the one address fifo (inside a map made with imap) to
 * buffer. */
int iwpopfifo(INST id, void *fifo, void *buffer, uint32_t count, int swap);
int ilpopfifo(INST id, void *fifo, void *buffer, uint32_t count, int swap);

/* Helpers. */
/* Reverses the bytes of each unit of width 2, 4 or 8. */
int iorderswap(void *buf, uint32_t length, int width);
int iswap(void *buf, uint32_t length, int width);
int ilogline(const char *text);
int tovl_put_log(const char *text);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif

/* The kernel drivers' OS layer: interrupt masking, delays that give the
 * driver mutex up, sleep and wake-up by key, one-shot timers, time stamps,
 * pool memory, number parsing and the kernel log.  Linked into every
 * kernel driver (one copy of its state per driver); built on the NT calls
 * of nthost/ntkernel.h.
 *
 * Contexts: a request runs on its caller's host thread at PASSIVE_LEVEL,
 * DPCs and timer procedures on the DPC thread at DISPATCH_LEVEL, interrupt
 * service on the interrupt thread above DISPATCH_LEVEL.  "Request thread
 * only" below means never from a DPC, timer procedure or service routine. */
#ifndef O_WINNT_PIL_OS_H
#define O_WINNT_PIL_OS_H

#include <stdint.h>

#include "nthost/ntkernel.h"

/* --- Set-up ----------------------------------------------------------- */

/* What the card shell adds to pil_os_init, given before it runs: cards
 * frees every card-table entry, devices initialises each numbered device's
 * signal DPC.  Either may be null. */
typedef void (*pil_os_step)(void);
void pil_os_set_steps(pil_os_step cards, pil_os_step devices);

/* The driver mutex the shell holds around every request (pil_long_delay
 * and pil_sleep give it up while they wait), and the log device under
 * which event-log entries are written.  Set once from DriverEntry. */
void pil_set_driver_mutex(PKMUTEX mutex);
void pil_set_log_device(PDEVICE_OBJECT device);

/* Once: the log stream, the log device's DPC, the card-table step, the 100
 * timers and the numbered devices' step; pil_generr's lines go through the
 * log stream from then on.  Later calls do nothing. */
void pil_os_init();
/* Non-zero once pil_os_init has run; the card drivers refuse opens before. */
short pil_os_ready();

/* --- Interrupt masking ------------------------------------------------- */

/* Masks every device interrupt: the first call of a thread raises it to
 * level 29 (it then holds the interrupt lock) and keeps its level; calls
 * nest per thread.  saved receives the kept level; level is not used. */
void pil_disable_intr(int &saved, int level);
/* Undoes one pil_disable_intr of this thread; the last lowers the level
 * back.  saved is not used; a call without a mask changes nothing. */
void pil_restore_intr(int saved);

/* --- Delays and sleep (request thread only, except pil_short_delay) ---- */

/* Up to 50 us a busy wait, longer a non-alertable kernel wait.  Any thread. */
void pil_short_delay(unsigned short us);
/* Gives the driver mutex up, waits ms milliseconds (alertable; 0 yields),
 * takes it back.  0, I_ERR_INTERRUPT when an alert or user APC ended the
 * wait, I_ERR_INTERNAL (with a level-1 line) when the mutex could not be
 * taken back. */
int pil_long_delay(unsigned short ms);
/* Waits until pil_wakeup(key): 0, the non-zero answer of the pil_long_delay
 * that ended the wait, or I_ERR_INTERNAL when all 200 sleep entries are in
 * use.  The thread's interrupt mask is given up while it waits and is the
 * same afterwards. */
int pil_sleep(void *key);
/* Wakes every sleeper on key.  Any thread. */
void pil_wakeup(void *key);

/* --- Timers and time ---------------------------------------------------- */

typedef void (*pil_timer_proc)(void *argument);
/* Calls proc(argument) once on the DPC thread after ms milliseconds: the
 * timer's index, or -1 (with a level-0 line) when all 100 are armed. */
int pil_attime_set(uint32_t ms, pil_timer_proc proc, void *argument);
/* Disarms an armed timer; its procedure will not be called.  An index
 * that is out of range or not armed changes nothing. */
void pil_attime_reset(int index);
/* The system time in 100 ns units. */
void pil_gettime(LARGE_INTEGER &t);
/* Microseconds from start to end. */
int32_t pil_getelapsed(const LARGE_INTEGER &start, const LARGE_INTEGER &end);

/* --- Memory -------------------------------------------------------------- */

/* Non-paged pool tagged "Ddk "; null when none is left or size < 1.  The
 * drivers' global operator new and delete use the same pool. */
void *pil_getmem(short size);
void pil_freemem(void *p, short size);

/* --- Helpers -------------------------------------------------------------- */

/* The number at the start of text: decimal, octal after a leading "0",
 * hexadecimal (lower-case digits) after "0x"; the first non-digit ends it;
 * a digit too big for the base makes it 0; 0 for null. */
int32_t pil_getnum(const char *text);
/* A non-zero 32-bit token of the calling thread, the same for its life and
 * different for every thread of the host.  Any thread. */
uint32_t pil_current_thread();
/* The interrupt level of a card's interrupt line: the vector itself. */
int32_t pil_getintr(int level, int32_t vector);

/* Moving bytes between a request's caller buffer (a host buffer the kernel
 * host gives the request, valid until it completes) and the driver:
 * pil_copyin from the caller's from to the driver's to, pil_copyout from
 * the driver's from to the caller's to.  0, or I_ERR_BADADDR for a null
 * pointer with a count. */
int pil_copyin(const void *from, void *to, uint32_t count);
int pil_copyout(const void *from, void *to, uint32_t count);
/* One byte from or to the caller's buffer: the number of bytes moved (1,
 * or 0 for a null address). */
int pil_get_char(const void *from, char &c);
int pil_put_char(void *to, char c);

/* --- The kernel log ---------------------------------------------------- */

/* The log stream.  A line is written as: the level (a character 0..8),
 * texts and numbers, then '\n':
 *     pil_log << (char)1 << "card at " << (unsigned long)base << '\n';
 * Lines of level 0, 1 and 2 are written (2 when none is given); level 3
 * and above are dropped.  Texts keep tab, line end and codes 32..127 and
 * drop other bytes; signed numbers print in decimal, unsigned ones as
 * "0x" and lower-case hexadecimal.  A line holds 256 characters; more are
 * dropped.  Each thread, and so each context, builds its line in a buffer
 * of its own. */
class pil_log_stream {
  public:
    pil_log_stream &operator<<(char c);
    pil_log_stream &operator<<(const char *text);
    pil_log_stream &operator<<(long long v);
    pil_log_stream &operator<<(unsigned long long v);
    pil_log_stream &operator<<(long v) { return *this << static_cast<long long>(v); }
    pil_log_stream &operator<<(int v) { return *this << static_cast<long long>(v); }
    pil_log_stream &operator<<(short v) { return *this << static_cast<long long>(v); }
    pil_log_stream &operator<<(unsigned long v) { return *this << static_cast<unsigned long long>(v); }
    pil_log_stream &operator<<(unsigned v) { return *this << static_cast<unsigned long long>(v); }
    pil_log_stream &operator<<(unsigned short v) { return *this << static_cast<unsigned long long>(v); }
};
extern pil_log_stream pil_log;

/* Writes one finished line at level: at once at DISPATCH_LEVEL or below,
 * through the log ring and the log device's DPC above it. */
void pil_os_log(int level, const char *text);
/* Writes one line to the event log (its first 29 characters, event
 * 0x40000001 under the log device) and whole to
 * C:\WINDOWS\SYSTEM32\LOGFILES\KERNEL.TXT.  PASSIVE_LEVEL or DISPATCH_LEVEL. */
void pil_os_log_msg(const char *text);
/* "OHNO:  " + text as one line at the thread's current level. */
void ohno(int, int, const char *text);

#endif

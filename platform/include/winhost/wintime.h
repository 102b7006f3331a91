/* The host layer's one clock: ticks, sleeps and timed waits.
 *
 * The tick is a 32-bit millisecond counter that wraps from 0xFFFFFFFF to 0:
 *   tick = offset + scale * (milliseconds of the host's monotonic clock)
 * taken modulo 2^32, so every process of the machine with the same
 * settings reads the same tick.  Sleeps and timed waits last their time on
 * this clock, that is ms / scale of real time.
 *
 * Settings, read at first use in a process:
 *   KDIO_TICK_OFFSET  the offset, decimal or 0x hexadecimal (default 0);
 *   KDIO_TICK_START   instead of an offset: the tick this process reads at
 *                     its first use of the clock (lets a test start near
 *                     the wrap);
 *   KDIO_TIME_SCALE   a whole factor 1..1000 by which the clock runs faster
 *                     than real time (default 1). */
#ifndef WINHOST_WINTIME_H
#define WINHOST_WINTIME_H

#include "wintypes.h"

WINHOST_BEGIN_DECLS

WINHOST_API DWORD GetTickCount(void);
WINHOST_API DWORD timeGetTime(void);
WINHOST_API void Sleep(DWORD ms);

/* For tests: makes the tick read `tick_now` from now on and the clock run
 * `scale` (1..1000) times faster than real time.  0 or
 * ERROR_INVALID_PARAMETER. */
WINHOST_API LONG kdh_clock_set(DWORD tick_now, DWORD scale);

/* The clock's scale factor. */
WINHOST_API DWORD kdh_clock_scale(void);

/* The performance counter: counts of 1,193,182 Hz on the same clock as the
 * tick (its offset and scale included), so it runs `scale` times faster
 * than real time too.  TRUE, or FALSE with ERROR_INVALID_PARAMETER for a
 * null pointer.  Any thread. */
#define KDH_PERFORMANCE_FREQUENCY 1193182
WINHOST_API BOOL QueryPerformanceCounter(LARGE_INTEGER *count);

/* The local time of day, broken into fields (wDayOfWeek 0 Sunday); the
 * host's wall clock, not the tick's.  A null pointer is ignored. */
typedef struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;
WINHOST_API void GetLocalTime(SYSTEMTIME *time);
WINHOST_API BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);

WINHOST_END_DECLS

#endif

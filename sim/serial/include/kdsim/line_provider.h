/* The simulated serial line as a port driver reaches it at run time,
 * without linking the simulator.
 *
 * The simulator library (KDSIM_LINE_LIBRARY, loaded by its Windows name)
 * exports KDSIM_LINE_PROVIDER_ENTRY, a function that returns the table
 * below.  A driver loads the library only for a port whose device setting
 * names a simulated line ("sim:<line name>"); in a process that made the
 * line the library is already loaded and the load finds it.
 *
 * Every entry may be called from any thread; none holds a lock of the
 * caller.  Times are milliseconds of the host layer's clock. */
#ifndef KDSIM_LINE_PROVIDER_H
#define KDSIM_LINE_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KDSIM_LINE_LIBRARY "kdsim_serial"
#define KDSIM_LINE_PROVIDER_ENTRY "kdsim_get_line_provider"

/* Modem status lines as the port sees them. */
#define KDSIM_LINE_DCD 1u
#define KDSIM_LINE_DSR 2u
#define KDSIM_LINE_CTS 4u
#define KDSIM_LINE_RI 8u

/* Running counts of line happenings (a UART driver's interrupt counters). */
typedef struct kdsim_line_counters {
    uint32_t cts, dsr, rng, dcd;
    uint32_t brk, frame, parity, overrun;
} kdsim_line_counters;

/* Framing and flow settings the port applies. */
typedef struct kdsim_line_settings {
    uint32_t baud;
    int32_t data_bits;   /* 5..8 */
    char parity;         /* 'N' 'O' 'E' 'M' 'S' */
    int32_t stop_tenths; /* 10, 15 or 20 */
    int32_t rtscts;      /* non-zero: the line holds sends while CTS is off */
    int32_t xonxoff;
} kdsim_line_settings;

typedef struct kdsim_line kdsim_line; /* one port's hold on a line */

typedef struct kdsim_line_provider {
    uint32_t size; /* sizeof(kdsim_line_provider) of the simulator */
    /* A hold on the line of that name, or NULL when none is registered.
     * The line lives at least until close. */
    kdsim_line *(*open)(const char *name);
    void (*close)(kdsim_line *line);
    /* Copies up to max received bytes; never waits. */
    size_t (*read)(kdsim_line *line, uint8_t *buf, size_t max);
    /* Sends n bytes; waits up to timeout_ms (UINT32_MAX: no limit) while
     * RTS/CTS flow control holds the line.  Returns the bytes sent. */
    size_t (*write)(kdsim_line *line, const uint8_t *buf, size_t n, uint32_t timeout_ms);
    size_t (*in_count)(kdsim_line *line);
    void (*purge)(kdsim_line *line);
    /* Waits up to ms for received data (want_data non-zero) or for
     * counters other than *seen; non-zero when something is there. */
    int (*wait)(kdsim_line *line, uint32_t ms, const kdsim_line_counters *seen, int want_data);
    /* 0 when the line refuses the settings. */
    int (*apply)(kdsim_line *line, const kdsim_line_settings *s);
    void (*set_dtr)(kdsim_line *line, int on);
    void (*set_rts)(kdsim_line *line, int on);
    void (*set_break)(kdsim_line *line, int on);
    uint32_t (*modem)(kdsim_line *line); /* KDSIM_LINE_* bits */
    void (*counters)(kdsim_line *line, kdsim_line_counters *out);
} kdsim_line_provider;

typedef const kdsim_line_provider *(*kdsim_line_provider_fn)(void);

#ifdef __cplusplus
}
#endif

#endif

/* The stand-in 16-bit drivers of the Windows 95 shims, lib<prefix>17.so
 * (one source, four builds): a loopback device behind calls 0-15 of
 * o_win4x/thunk16.h, a log of every call with its arguments as received,
 * and knobs for the answers a shim must pass on.
 *
 * The device: a session keeps the bytes written to it; a read returns them
 * and writes reason I_TERM_END when it takes the last (I_TERM_MAXCNT when
 * the size ends it first), I_ERR_TIMEOUT when nothing is kept.  docmd,
 * map, unmap, lock, unlock and set_intr answer 0.
 *
 * A test reaches these functions by loading the driver by its path
 * ("<BaseDir>\DRIVERS\<prefix>17.dll") through the host layer, which gives
 * it the instance the shim loaded.  Every function is thread safe. */
#ifndef KDSIM_THUNK16_BACKEND_H
#define KDSIM_THUNK16_BACKEND_H

#include <stdint.h>

#include "o_win4x/thunk16.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KD16SIM_MAX_ARGS 9
#define KD16SIM_MAX_FARS 5

/* One call as the 16-bit driver received it. */
typedef struct kd16sim_call {
    uint32_t number;                     /* 0-15 */
    uint32_t thread_id;                  /* the calling thread */
    uint32_t args[KD16SIM_MAX_ARGS];     /* every argument in order: 16-bit ones as they arrived, 16:16
                                            ones as their selector:offset, handlers and their arguments
                                            as their low 32 bits */
    uint32_t far_count;                  /* the 16:16 arguments, in order */
    kdpili_far fars[KD16SIM_MAX_FARS];
    int32_t far_mapped[KD16SIM_MAX_FARS]; /* the 16:16 argument resolved during the call (0 for null) */
    /* open only */
    int32_t info_given;                  /* a record copy came */
    kdpili_info16 info;                  /* the copy as it came */
    int32_t hwargs_mapped;               /* its hwarg pointers that resolved during the call */
    char hwarg0[24];                     /* the first hwarg text, read through its mapping */
} kd16sim_call;

/* The number of calls logged, and call index (0 first) copied to *out: 1,
 * or 0 when there is no such entry. */
int32_t kd16sim_log_count(void);
int32_t kd16sim_log_entry(int32_t index, kd16sim_call *out);
/* The index of the first call number logged at index from or later,
 * waiting for it at most timeout_ms of the host clock; -1 when none came. */
int32_t kd16sim_wait_call(uint32_t number, int32_t from, uint32_t timeout_ms);
/* Clears the log and every knob; sessions stay. */
void kd16sim_reset(void);

/* Knobs.  Call number answers result as it stands (wider values too) and
 * does nothing else. */
void kd16sim_set_result(uint32_t number, uint32_t result);
/* What read writes as the reason of a read that took the last byte. */
void kd16sim_set_end_reason(uint16_t reason);
/* Posts KDPILI_WM_USER to the window session was opened with; the call 15
 * that follows runs the session's SRQ handler, then its interrupt handler
 * with reason and value, through the shim's services, once TOVL lets
 * handlers run.  1 when posted, 0 when the session or its window is gone. */
int32_t kd16sim_raise(uint32_t session, int32_t reason, int32_t value);

/* The shim's map_sl resolves far now. */
int32_t kd16sim_resolves(kdpili_far far);
/* The paths the shim connected with: 0 the 16-bit driver's, 1 its own. */
const char *kd16sim_path(int32_t which);

#ifdef __cplusplus
}
#endif

#endif

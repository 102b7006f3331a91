// Control calls of the link service's test interface driver
// (libfwlink32.so in the tests' own library folder, prefix "fwlink"): it
// stands in for the link driver until that driver lands, fills cardname
// "fwlink32", records the docmds it gets, answers the normal-operation
// query 0x10018 as told and delivers interrupts on request.  Tests reach
// these calls through the loader (the library TOVL loaded, found through
// KDIO_LIBPATH).
#pragma once

#include <stdint.h>

// One docmd as the driver saw it.
struct fwlink_test_cmd {
    int32_t code, length, width;
    unsigned char data[132];
};

extern "C" {
// The answer to 0x10018 (the unit's normal-operation flag), and how many
// of the next 0x10018 calls fail with I_ERR_IO before it is given.
typedef void (*fwlink_test_set_bno_fn)(int32_t flag, int failures);
/* 1: the normal-operation query waits for its timeout, an abort or the
 * session's close (then I_ERR_TIMEOUT or I_ERR_ABORTED); 0 ends the wait. */
typedef void (*fwlink_test_hang_bno_fn)(int on);
// The error every isetintr gives from now on (0: none).
typedef void (*fwlink_test_fail_setintr_fn)(int32_t error);
// Waits at most ms for the count-th docmd of code (counting from 1) and
// copies it; 1 when it came, 0 when not.
typedef int (*fwlink_test_wait_cmd_fn)(int32_t code, int count, uint32_t ms, fwlink_test_cmd *out);
// How many docmds of code came so far.
typedef int (*fwlink_test_count_fn)(int32_t code);
// 1 while an SRQ handler is installed on the service's session.
typedef int (*fwlink_test_srq_installed_fn)(void);
// The bracket text and reasons set on the last session opened: *reason17
// the value isetintr gave reason 17.
typedef void (*fwlink_test_last_open_fn)(char *bracket, uint32_t size, int32_t *reason17);
// Raises an interrupt or a service request on the last session opened,
// from the driver's own thread; flush waits until each raised one was
// handed to TOVL.
typedef void (*fwlink_test_raise_intr_fn)(int32_t reason, int32_t value);
typedef void (*fwlink_test_raise_srq_fn)(void);
typedef void (*fwlink_test_flush_fn)(void);
}

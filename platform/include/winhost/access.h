/* The register accessor: the one way code reads and writes memory that may
 * stand for hardware (card registers, mapped bus memory): 8, 16 and 32-bit
 * accesses.  A simulated mapping routes its address range to its model,
 * which then sees every access (as it is, aligned or not); other addresses
 * are plain memory, read and written with one access of the width, or
 * byte by byte, low first, where the address is not aligned to it.  Kernel drivers (READ_REGISTER_*),
 * TOVL's maps and the bus libraries all go through it.  Thread-safe; a
 * model is called without any lock of the accessor held, on the thread
 * that makes the access.  A model whose access ends in a bus error calls
 * kdh_access_fault: the checked accesses then report it, as a machine
 * check of the processor would. */
#ifndef WINHOST_ACCESS_H
#define WINHOST_ACCESS_H

#include <stddef.h>
#include <stdint.h>

#include "wintypes.h"

typedef struct kdh_access_model {
    void *context;
    /* bits 8, 16 or 32; address is the process address accessed. */
    uint32_t (*read)(void *context, uintptr_t address, int bits);
    void (*write)(void *context, uintptr_t address, int bits, uint32_t value);
} kdh_access_model;

WINHOST_BEGIN_DECLS

/* Routes [base, base + size) to the model (copied) until unrouted; routes
 * do not overlap (a route at the same base replaces it).  0, or
 * ERROR_INVALID_PARAMETER for a null model or function, size 0 or a range
 * that wraps or overlaps another route. */
WINHOST_API LONG kdh_access_route(uintptr_t base, size_t size, const kdh_access_model *model);
/* Removes the route at base; ERROR_INVALID_PARAMETER when there is none. */
WINHOST_API LONG kdh_access_unroute(uintptr_t base);

/* Address space for a simulated mapping that has no memory behind it:
 * size bytes (rounded up to whole pages) that no plain access may touch
 * (one faults), to be routed to a model.  NULL with
 * ERROR_NOT_ENOUGH_MEMORY when it cannot be had, ERROR_INVALID_PARAMETER
 * for size 0.  kdh_access_release gives it back (the same size); its route
 * must be gone first. */
WINHOST_API void *kdh_access_reserve(size_t size);
WINHOST_API void kdh_access_release(void *base, size_t size);

/* bits 8, 16 or 32 (any other width reads 0 and writes nothing); any
 * address (see above for one not aligned to the width). */
WINHOST_API uint32_t kdh_access_read(uintptr_t address, int bits);
WINHOST_API void kdh_access_write(uintptr_t address, int bits, uint32_t value);

/* As kdh_access_read and kdh_access_write, with the access's result: 0,
 * or ERROR_NOACCESS when the model reported a bus error (a read then
 * stores what the model returned).  Plain memory never faults. */
WINHOST_API LONG kdh_access_read_checked(uintptr_t address, int bits, uint32_t *value);
WINHOST_API LONG kdh_access_write_checked(uintptr_t address, int bits, uint32_t value);

/* Called by a model from its read or write: the access in progress on
 * this thread ended in a bus error. */
WINHOST_API void kdh_access_fault(void);

WINHOST_END_DECLS

#endif

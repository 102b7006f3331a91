/* The command-module library libkdgpvx32.so: register, memory and trigger
 * access to the VXI devices behind a GPIB-VXI command module, by SCPI
 * commands sent to the module through libvisa32.so.  The GPIB-VXI
 * resource classes bind these entries by name under the prefix KDGPVX.
 *
 * Sessions.  KDGPVX_open opens the module's GPIB INSTR session (its
 * secondary address 0) and hangs a record on its VI_ATTR_USER_DATA; every
 * other entry takes that session and fails with VI_ERROR_INV_SETUP for a
 * session without a record.  The library keeps no global state.
 *
 * Module addresses.  A16 address a is module address 0x1F0000 + a; A24
 * addresses are taken from 0x200000 to 0xE00000 as they stand; A32 is not
 * supported.  Widths are item sizes: 1 or 8 for 8-bit items, 2 or 16 for
 * 16-bit items (VI_ERROR_NSUP_WIDTH for others).  Offsets, sizes and
 * addresses are in bytes.
 *
 * Threads and locks.  Any thread may call any entry.  Every entry that
 * talks to the module holds the session's exclusive VISA lock for its
 * whole command sequence (viLock with 60000 ms, so a sequence of another
 * session or process waits at most that long, then the entry returns the
 * lock's VI_ERROR_TMO); a caller may hold that lock itself around several
 * calls.  After a failed command the module's error queue is drained
 * (read until it answers 0, at most 256 entries) and cleared.
 *
 * Pointers: a null output pointer is refused with VI_ERROR_USER_BUF, except
 * for KDGPVX_peek, which then does nothing. */
#ifndef KDGPVX_H
#define KDGPVX_H

#include "visa.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *a = 0x00100100, *b = 0x47020100. */
ViStatus KDGPVX_revision(ViUInt32 *a, ViUInt32 *b);

/* Opens "<intfName>::<primary>::0::INSTR" (secondary is not used) into
 * *session and probes the module: *CLS, a 16-bit PEEK of address 0 (its
 * failure is returned), a 2-byte upload block (success turns block
 * transfers on).  The resource manager session opened for it stays open
 * with it.  VI_ERROR_ALLOC without memory; viOpen's failures. */
ViStatus KDGPVX_open(char *intfName, ViUInt16 primary, ViUInt16 secondary, ViSession *session);
/* Closes the module session, then its resource manager session, and frees
 * the record. */
ViStatus KDGPVX_close(ViSession session);

/* The number of VXI devices behind the module; VI_ERROR_RSRC_NFOUND for
 * none (*count 0). */
ViStatus KDGPVX_numDevs(ViSession session, ViInt16 *count);
/* map[la / 32] bit la % 32 for each device with a known class. */
ViStatus KDGPVX_getDevs(ViSession session, ViUInt32 map[8]);
/* The device record of logical address la (the immediate-servant output
 * is not written).  A16 devices: base 0xC000 + 64 * la, size 64; A24
 * devices of a known class: base from their type and offset registers;
 * gpibSecondary -1 when the device has none.  VI_ERROR_SYSTEM_ERROR (and a
 * log line) for a space the module names that is not known. */
ViStatus KDGPVX_getDevInfo(ViSession session, ViUInt16 la, ViUInt16 *manfId, ViUInt16 *model, ViUInt16 *devClass,
                           ViUInt16 *space, ViUInt32 *base, ViUInt32 *size, ViInt16 *slot, ViInt16 *mainframeLa,
                           ViInt16 *cmdrLa, ViInt16 *immediateServ, ViInt16 *gpibPrimary, ViInt16 *gpibSecondary);
/* Fires trigger line trigId (0-7 TTLT0-7, 8 ECLT0, 9 ECLT1; else
 * VI_ERROR_NSUP_ATTR_STATE), enabling its output on first use: protocol 0
 * or 5 a pulse, 1 level on, 2 level off, else VI_ERROR_INV_PROT. */
ViStatus KDGPVX_assertTrigger(ViSession session, ViInt16 trigId, ViUInt16 protocol);

/* One write (value cut to the width) and one read (*value a ViUInt8 or a
 * ViUInt16 by width).  VI_ERROR_NSUP_OPER for A32 or A24 outside
 * 0x200000-0xE00000, VI_ERROR_INV_SPACE for other spaces,
 * VI_ERROR_NSUP_ALIGN_OFFSET for an offset not a multiple of the item
 * size, VI_ERROR_BERR for a bus error, VI_ERROR_TMO when the module does
 * not answer. */
ViStatus KDGPVX_out(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViUInt32 value);
ViStatus KDGPVX_in(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 offset, void *value);
/* Block moves of count items between buffer (count items of the width,
 * host order) and the bus, the bus address advancing by the item size
 * when increment is set; the checks of KDGPVX_out.  moveIn ends with
 * VI_ERROR_IO when the module sends a block without an item. */
ViStatus KDGPVX_moveOut(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViBoolean increment,
                        ViUInt32 offset, void *buffer);
ViStatus KDGPVX_moveIn(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViBoolean increment,
                       ViUInt32 offset, void *buffer);

/* The module address of a window (no module traffic): A16 offset 0-0xFFFF
 * (else VI_ERROR_INV_OFFSET), A24 0x200000-0xDFFFFF (else
 * VI_ERROR_NSUP_OFFSET); a window past the space's end VI_ERROR_INV_SIZE;
 * A32 VI_ERROR_NSUP_OPER; other spaces VI_ERROR_INV_SPACE. */
ViStatus KDGPVX_mapAddress(ViSession session, ViUInt16 space, ViUInt32 offset, ViUInt32 size, ViUInt32 *address);
ViStatus KDGPVX_unmapAddress(ViSession session, ViUInt32 address);
/* One write or read at a module address from KDGPVX_mapAddress.  No
 * result: a bad width or a misaligned address does nothing, a failure is
 * logged (the engine's error log) and leaves *value alone. */
void KDGPVX_poke(ViSession session, ViUInt16 width, ViUInt32 address, ViUInt32 value);
void KDGPVX_peek(ViSession session, ViUInt16 width, ViUInt32 address, void *value);
/* VI_ERROR_NIMPL_OPER: the module has no shared memory to give. */
ViStatus KDGPVX_memAlloc(ViSession session, ViUInt32 size, ViUInt32 *offset);
ViStatus KDGPVX_memFree(ViSession session, ViUInt32 offset);
/* Moves count source items between the bus and local memory, either way:
 * a VI_LOCAL_SPACE offset is a process address (hence 64 bits), a bus
 * offset a bus address as above.  Differing widths must both be valid
 * (VI_ERROR_NSUP_WIDTH) and each offset a multiple of its item size
 * (VI_ERROR_NSUP_ALIGN_OFFSET).  Both sides local: VI_ERROR_NSUP_OPER;
 * both on the bus: VI_ERROR_INV_SPACE. */
ViStatus KDGPVX_moveVXI(ViSession session, ViUInt16 srcSpace, ViUInt16 srcWidth, ViBusAddress srcOffset,
                        ViBoolean srcIncrement, ViUInt32 count, ViUInt16 dstSpace, ViUInt16 dstWidth,
                        ViBusAddress dstOffset, ViBoolean dstIncrement);

#ifdef __cplusplus
}
#endif

#endif

/* vxibus32 (libvxibus32.so): the bus library of the embedded VXI
 * controllers.  Plain C functions, each returning a 16-bit status
 * (QBX_SUCCESS or a QBX_* number).
 *
 * Every session call enters the library's one process lock (re-entrant),
 * checks that the session is one of this process's open sessions, sends
 * its requests to the bus kernel driver ("\\.\BUSWARD") and leaves the
 * lock on every path.  A session is the address the library hands out
 * (pointer-sized; only this process's open sessions are accepted: any
 * other value, null or a closed session gives QBX_INV_SESSION).  Output
 * pointers must not be null (QBX_INV_PTR); when the driver cannot be
 * called the result is QBX_INV_SW and no output is written.  Statuses of
 * the driver are passed on unchanged, with the outputs the driver filled.
 * Any thread may call; the calls of one process are serialised.
 *
 * The library loads only where the driver's device opens and answers the
 * environment (LoadLibraryA refuses it otherwise, after a message box).
 * The first open session of a process switches event delivery on and
 * starts the bus event thread; the last close switches it off. */
#ifndef VXIBUS_H
#define VXIBUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VXIBUS_API __attribute__((visibility("default")))

typedef int16_t QBX_STATUS;
typedef void *QBX_SESSION;

enum {
    QBX_SUCCESS = 0, QBX_BERR, QBX_DIR_ERR, QBX_DOR_ERR, QBX_INV_ADDMOD, QBX_INV_ALIGN, QBX_INV_ARB_MODE,
    QBX_INV_ARB_PRIORITY, QBX_INV_ASSERT, QBX_INV_ATTR, QBX_INV_BASE, QBX_INV_BORDER, QBX_INV_CFG, QBX_INV_ENABLE,
    QBX_INV_ERROR, QBX_INV_EVENT, QBX_INV_GPA, QBX_INV_HW, QBX_INV_MAP, QBX_INV_MASK, QBX_INV_METHOD, QBX_INV_NAME,
    QBX_INV_PTR, QBX_INV_RANGE, QBX_INV_RELEASE, QBX_INV_SESSION, QBX_INV_SIZE, QBX_INV_SPACE, QBX_INV_SW,
    QBX_INV_SWAP, QBX_INV_TERMCHR, QBX_INV_ULA, QBX_INV_USAGE, QBX_INV_WIDTH, QBX_LOCKED, QBX_MULTIPLE_ERR,
    QBX_NOT_LOCKED, QBX_NO_DATA, QBX_NO_DEVICE, QBX_OS_ERROR, QBX_OUT_OF_RSRCS, QBX_RECV_BERR, QBX_RECV_CLEAR,
    QBX_RECV_TIMEOUT, QBX_SEND_BERR, QBX_SEND_TIMEOUT, QBX_TIMEOUT, QBX_WS_PROTOCOL, QBX_ABORT, QBX_RECV_ANO,
    QBX_RECV_ENO
};

/* An event handler: the session, the event bit and its value; it runs on
 * the bus event thread without the process lock and may call any call. */
typedef void (*QBX_EVENT_HANDLER)(QBX_SESSION session, uint32_t event, uint32_t value);

/* Opens a session into *session. QBX_OUT_OF_RSRCS when the record arena
 * (65,520 bytes, 374 a session) is full. */
VXIBUS_API QBX_STATUS QbxOpenSession(QBX_SESSION *session);
/* Closes it (its mappings first); QBX_INV_SW leaves it open. */
VXIBUS_API QBX_STATUS QbxCloseSession(QBX_SESSION session);
/* The caller's pointer-sized session data word. */
VXIBUS_API QBX_STATUS QbxGetSessionData(QBX_SESSION session, uintptr_t *data);
VXIBUS_API QBX_STATUS QbxSetSessionData(QBX_SESSION session, uintptr_t data);
/* The controller's 295-byte environment record; no session, no lock.  The
 * first byte is the controller kind (8, 14, 34 or 128). */
VXIBUS_API QBX_STATUS QbxVerifyEnvironment(void *record);
/* The status's name with its zero (at most 31 bytes) into text, which
 * must hold 31; "Unknown Dravmonte Return Value" for a number outside
 * 0-50.  No session, no lock. */
VXIBUS_API QBX_STATUS QbxGetErrorString(QBX_STATUS status, char *text);
/* Initialises the bus; on success every session of the process is closed
 * (the caller's too) and the device opened afresh. */
VXIBUS_API QBX_STATUS QbxInitialize(QBX_SESSION session);
/* Locks and unlocks the bus for the session (QBX_LOCKED while another
 * session holds it; QBX_NOT_LOCKED for an unlock without the lock). */
VXIBUS_API QBX_STATUS QbxLockSession(QBX_SESSION session);
VXIBUS_API QBX_STATUS QbxUnlockSession(QBX_SESSION session);
/* The session's locking time-out (ms): stored and returned, no request. */
VXIBUS_API QBX_STATUS QbxSetLockingTimeout(QBX_SESSION session, uint32_t timeout);
VXIBUS_API QBX_STATUS QbxGetLockingTimeout(QBX_SESSION session, uint32_t *timeout);
/* Starts the watchdog with one of the environment's watchdog values (a
 * single bit of its mask), else QBX_INV_CFG. */
VXIBUS_API QBX_STATUS QbxWatchdogTimer(QBX_SESSION session, uint16_t value);

/* Word-serial commander calls on the message-based module at logical
 * address ula (0-255, else QBX_INV_ULA).  Each holds the process lock for
 * its whole run: while the driver answers not ready (QBX_SEND_TIMEOUT,
 * QBX_RECV_TIMEOUT) it sends again with the rest until timeout ms of the
 * tick count have passed (0: one request, its status as it is).  The
 * count outputs may be null; they read 0 on every early return and after a
 * failed device call (QBX_INV_SW), else the bytes moved.
 *
 * QbxCmdSendWSBuffer: count bytes of buffer (null: QBX_INV_PTR; count 0:
 * QBX_SUCCESS, nothing sent), END with the last one when end is 1. */
VXIBUS_API QBX_STATUS QbxCmdSendWSBuffer(QBX_SESSION session, uint16_t ula, const void *buffer, uint32_t count,
                                         uint8_t end, uint32_t timeout, uint32_t *sent);
/* At most count bytes into buffer, ending at the termination character
 * (-1 none, else 0-255, else QBX_INV_TERMCHR), END or the count: *reason
 * bits 1, 2 and 4.  When the driver has no byte ready the call reads
 * single Byte Request responses until one ends the read. */
VXIBUS_API QBX_STATUS QbxCmdReceiveWSBuffer(QBX_SESSION session, uint16_t ula, void *buffer, uint32_t count,
                                            int16_t termination, uint32_t timeout, uint32_t *reason,
                                            uint32_t *received);
/* One command (words 0-2 by width code 4, 8 or 16, else QBX_INV_SIZE; null:
 * none sent) and its response into response (null: none read). */
VXIBUS_API QBX_STATUS QbxCmdSendWSCommand(QBX_SESSION session, uint16_t ula, const uint16_t *command,
                                          uint16_t *response, uint16_t width, uint32_t timeout);

/* The controller's attributes, each one request; outputs must not be
 * null (QBX_INV_PTR).  Set calls check against the environment: every bus
 * attribute non-zero and within its mask (QBX_INV_ENABLE, QBX_INV_ARB_MODE,
 * QBX_INV_ARB_PRIORITY, QBX_INV_RELEASE in that order); miscellaneous
 * bits that are known but not settable are dropped, the rest must be
 * settable (QBX_INV_MASK); the slave space within the slave spaces
 * (QBX_INV_SPACE) and, for 2 (A24) and 4 (A32), the base within the range
 * and a multiple of its granularity (QBX_INV_BASE); the logical address
 * within the controller's range (QBX_INV_ULA). */
VXIBUS_API QBX_STATUS QbxGetBusAttributes(QBX_SESSION session, uint16_t *enable, uint16_t *mode, uint16_t *priority,
                                          uint16_t *release);
VXIBUS_API QBX_STATUS QbxSetBusAttributes(QBX_SESSION session, uint16_t enable, uint16_t mode, uint16_t priority,
                                          uint16_t release);
VXIBUS_API QBX_STATUS QbxGetMiscAttributes(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxSetMiscAttributes(QBX_SESSION session, uint32_t bits);
VXIBUS_API QBX_STATUS QbxGetSlaveMapping(QBX_SESSION session, uint16_t *space, uint32_t *base);
VXIBUS_API QBX_STATUS QbxSetSlaveMapping(QBX_SESSION session, uint16_t space, uint32_t base);
VXIBUS_API QBX_STATUS QbxGetULA(QBX_SESSION session, uint16_t *ula);
VXIBUS_API QBX_STATUS QbxSetULA(QBX_SESSION session, uint16_t ula);
/* The controller's I/O ports (the simulated machine's port space). */
VXIBUS_API QBX_STATUS QbxInputByte(QBX_SESSION session, uint16_t port, uint8_t *value);
VXIBUS_API QBX_STATUS QbxInputWord(QBX_SESSION session, uint16_t port, uint16_t *value);
VXIBUS_API QBX_STATUS QbxOutputByte(QBX_SESSION session, uint16_t port, uint8_t value);
VXIBUS_API QBX_STATUS QbxOutputWord(QBX_SESSION session, uint16_t port, uint16_t value);

/* Bus memory mapping.  Space codes 1 and 8 name A16, 2, 16, 32 and 64 A24,
 * 4, 128, 256 and 512 A32; byte order 2 gives bus words in host order
 * (and refuses partial words), 1 as the bus holds them.  A page or window
 * mapping's range must be reached only through the register accessor
 * (winhost/access.h): each access there is one bus access of its width;
 * a plain dereference faults.  Shared and controller memory are plain
 * memory.  The mapped address goes to *address; the mapping lasts until
 * its unmap or the session's close.
 *
 * Page mapping of size bytes at address: QBX_INV_ADDMOD, QBX_INV_BORDER,
 * QBX_INV_RANGE (outside the space's range, size 0). */
VXIBUS_API QBX_STATUS QbxMapBusMemory(QBX_SESSION session, uint16_t space, uint16_t order, uint32_t address,
                                      uint32_t size, void **address_out);
/* One window (the environment's window size) holding address. */
VXIBUS_API QBX_STATUS QbxMapBusMemoryExt(QBX_SESSION session, uint16_t space, uint16_t order, uint32_t address,
                                         void **address_out);
/* The controller's shared memory: its bus address, size and address. */
VXIBUS_API QBX_STATUS QbxMapSharedMemory(QBX_SESSION session, uint32_t *bus_address, uint32_t *size,
                                         void **address_out);
/* size bytes at address of the controller's (the simulated machine's)
 * memory. */
VXIBUS_API QBX_STATUS QbxMapQbxMemory(QBX_SESSION session, uint32_t address, uint32_t size, void **address_out);
/* Release the mapping that holds address: a bus mapping, shared memory,
 * controller memory; QBX_INV_MAP when it holds none of that kind. */
VXIBUS_API QBX_STATUS QbxUnmapBusMemory(QBX_SESSION session, void *address);
VXIBUS_API QBX_STATUS QbxUnmapSharedMemory(QBX_SESSION session, void *address);
VXIBUS_API QBX_STATUS QbxUnmapQbxMemory(QBX_SESSION session, void *address);
/* Whether a window still maps its bus range (other mappings: success). */
VXIBUS_API QBX_STATUS QbxValidateBusMapping(QBX_SESSION session, void *address);
VXIBUS_API QBX_STATUS QbxGetMappingAttributes(QBX_SESSION session, void *address, uint16_t *space, uint16_t *order,
                                              uint32_t *requested_address, uint32_t *requested_size);

/* Moves count bytes with a width code (check_width_code) from source to
 * destination, either of them process memory or a mapped address; *moved
 * (not null) the bytes moved, also when a move stops part-way.  Copy: both
 * ranges wholly inside one mapping or outside all (QBX_INV_RANGE); a
 * session without mappings QBX_INV_SESSION; unaligned ends are moved as
 * whole words read and written back (QBX_INV_SWAP under byte order 2;
 * QBX_INV_ALIGN when two mapped sides differ in alignment).  Pop reads a
 * FIFO at source, push writes one at destination. */
VXIBUS_API QBX_STATUS QbxCopyData(QBX_SESSION session, const void *source, void *destination, uint32_t count,
                                  uint16_t width, uint32_t *moved);
VXIBUS_API QBX_STATUS QbxPopData(QBX_SESSION session, const void *source, void *destination, uint32_t count,
                                 uint16_t width, uint32_t *moved);
VXIBUS_API QBX_STATUS QbxPushData(QBX_SESSION session, const void *source, void *destination, uint32_t count,
                                  uint16_t width, uint32_t *moved);
/* Forward their arguments unchanged to QbxCopyData, QbxPopData, QbxPushData. */
VXIBUS_API QBX_STATUS BasicCopyQbxToVME(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicCopyVMEToQbx(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicCopyVMEToVME(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicPopQbxToVME(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicPopVMEToQbx(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicPopVMEToVME(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicPushQbxToVME(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicPushVMEToQbx(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);
VXIBUS_API QBX_STATUS BasicPushVMEToVME(QBX_SESSION, const void *, void *, uint32_t, uint16_t, uint32_t *);

/* Byte swaps in place, no session, no lock: one value of 2-10 bytes, or
 * every unit of a buffer (width 1 none; 4, 8, 16, 32, 64 units of 2, 4,
 * 6, 8, 10 bytes, count a multiple of it, else QBX_INV_SIZE; other widths
 * QBX_INV_WIDTH). */
VXIBUS_API QBX_STATUS QbxSwap16(void *value);
VXIBUS_API QBX_STATUS QbxSwap32(void *value);
VXIBUS_API QBX_STATUS QbxSwap48(void *value);
VXIBUS_API QBX_STATUS QbxSwap64(void *value);
VXIBUS_API QBX_STATUS QbxSwap80(void *value);
VXIBUS_API QBX_STATUS QbxSwapBuffer(void *buffer, uint32_t count, uint16_t width);

/* Interrupts, lines and triggers.  Bits outside what the environment
 * allows give QBX_INV_MASK, null outputs QBX_INV_PTR.
 *
 * QbxAssertInterrupt: value 1 << n asserts VXI interrupt line n (1-7) with
 * the controller as interrupter until QbxDeassertInterrupt. */
VXIBUS_API QBX_STATUS QbxAssertInterrupt(QBX_SESSION session, uint32_t value);
VXIBUS_API QBX_STATUS QbxDeassertInterrupt(QBX_SESSION session);
/* The bus's interrupt lines (bit n line n), lines (bit 0 SYSFAIL, 1
 * ACFAIL), MODID lines and triggers; the controller's asserted interrupt,
 * lines, MODID and triggers. */
VXIBUS_API QBX_STATUS QbxGetBusInterrupts(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxGetBusLines(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxGetBusMODID(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxGetBusTriggers(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxGetQbxInterrupt(QBX_SESSION session, uint32_t *value);
VXIBUS_API QBX_STATUS QbxGetQbxLines(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxGetQbxMODID(QBX_SESSION session, uint32_t *bits);
VXIBUS_API QBX_STATUS QbxGetQbxTriggers(QBX_SESSION session, uint32_t *bits);
/* Set or pulse the controller's lines (bit 2 SYSRESET), MODID (slots
 * 0-12) and triggers (TTL 0-7 bits 0-7, ECL 0-1 bits 8-9, external in and
 * out 10-11).  Known bits that cannot be set are dropped; the rest must be
 * settable; a pulse needs one bit left.  A trigger line that a set makes
 * active reaches the bus as a pulse. */
VXIBUS_API QBX_STATUS QbxSetQbxLines(QBX_SESSION session, uint32_t bits);
VXIBUS_API QBX_STATUS QbxPulseQbxLines(QBX_SESSION session, uint32_t bits);
VXIBUS_API QBX_STATUS QbxSetQbxMODID(QBX_SESSION session, uint32_t bits);
VXIBUS_API QBX_STATUS QbxSetQbxTriggers(QBX_SESSION session, uint32_t bits);
VXIBUS_API QBX_STATUS QbxPulseQbxTriggers(QBX_SESSION session, uint32_t bits);
/* Trigger routing: a source bit (one of the mappable sources) drives the
 * destination bit (one of those allowed for it); a pulse of the source
 * pulses the destination too.  Kind 128 takes the pairs (0, 512) and
 * (256, 0). */
VXIBUS_API QBX_STATUS QbxGetQbxTriggerMapping(QBX_SESSION session, uint32_t source, uint32_t *destination);
VXIBUS_API QBX_STATUS QbxMapQbxTriggers(QBX_SESSION session, uint32_t source, uint32_t destination);

/* Events.  Bits (QbxSetEventHandler, the enable mask): 1 << n VXI
 * interrupt line n (1-7, value: low byte the interrupter's logical
 * address, next byte its status), 0x100 << n TTL trigger n, 0x100000 a
 * signal to the controller (value as for lines), 0x400000 and 0x800000 the
 * external trigger inputs, 0x1000000 and 0x2000000 ECL 0 and 1.  The
 * driver delivers only the enabled events of a session. */
VXIBUS_API QBX_STATUS QbxGetEventEnableMask(QBX_SESSION session, uint32_t *mask);
VXIBUS_API QBX_STATUS QbxSetEventEnableMask(QBX_SESSION session, uint32_t mask);
/* The handler of one event bit: called on the bus event thread (its own
 * stack; stack_top is kept as data) without the process lock.  A null
 * handler or stack top removes it. */
VXIBUS_API QBX_STATUS QbxSetEventHandler(QBX_SESSION session, uint32_t event, QBX_EVENT_HANDLER handler,
                                         uintptr_t stack_top);
VXIBUS_API QBX_STATUS QbxGetEventHandler(QBX_SESSION session, uint32_t event, QBX_EVENT_HANDLER *handler,
                                         uintptr_t *stack_top);
/* Takes one delivered event of mask (first in slot order) into *event and
 * *value; waits up to timeout ms of the tick count without the process
 * lock (0: one look), then QBX_TIMEOUT. */
VXIBUS_API QBX_STATUS QbxWaitForEvent(QBX_SESSION session, int32_t timeout, uint32_t mask, uint32_t *event,
                                      uint32_t *value);

/* The controller as a word-serial servant.  Without servant support in
 * the environment the first four give QBX_INV_HW first; enable bits must
 * be single servant enable bits (QBX_INV_ENABLE). */
VXIBUS_API QBX_STATUS QbxSrvEnableWSCommand(QBX_SESSION session, uint16_t enable);
/* A command of the commander: words (3) and width; QBX_TIMEOUT when none
 * waits. */
VXIBUS_API QBX_STATUS QbxSrvReceiveWSCommand(QBX_SESSION session, uint16_t *command, uint16_t *width,
                                             uint16_t enable, uint32_t timeout);
/* A response (null: none, sent with the present flag 0). */
VXIBUS_API QBX_STATUS QbxSrvSendWSResponse(QBX_SESSION session, const uint16_t *response, uint32_t width,
                                           uint16_t enable, uint32_t timeout);
/* A protocol error (0xFFFF or 0xFFF8-0xFFFD, else QBX_INV_ERROR), sent with
 * its one-word response under the bus lock. */
VXIBUS_API QBX_STATUS QbxSrvSendWSProtocolError(QBX_SESSION session, uint32_t error, uint32_t enable,
                                                uint32_t timeout);
/* A protocol event (high byte 0xFF, 0xFD, 0xFC or 0x80-0xBF) to the
 * signal register of the device at ula with one of the methods. */
VXIBUS_API QBX_STATUS QbxSrvSendProtocolEvent(QBX_SESSION session, uint16_t ula, uint32_t method, int16_t event);

#ifdef __cplusplus
}
#endif

#endif

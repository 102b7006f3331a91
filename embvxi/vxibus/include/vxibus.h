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

#ifdef __cplusplus
}
#endif

#endif

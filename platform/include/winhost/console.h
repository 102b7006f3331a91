/* Console control: Ctrl+C, Ctrl+Break and the end of the session.
 *
 * The host's signals stand for the console's control events: SIGINT is
 * CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT and SIGTERM CTRL_SHUTDOWN_EVENT.
 * Once a handler has been added, the layer catches those three signals
 * (its signal handler only writes the signal's number to a pipe) and one
 * thread of its own calls the handlers, newest first, until one returns
 * TRUE; when none does, the signal's default action ends the process. */
#ifndef WINHOST_CONSOLE_H
#define WINHOST_CONSOLE_H

#include "wintypes.h"

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_SHUTDOWN_EVENT 6u

typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrl_type);

WINHOST_BEGIN_DECLS

/* add TRUE: adds the handler to the process's list (it is called on the
 * layer's control thread, never in a signal handler, so it may call any
 * function of the layer); add FALSE: removes it (FALSE with
 * ERROR_INVALID_PARAMETER when it is not in the list).  A null handler
 * with add TRUE makes the process ignore CTRL_C_EVENT, with add FALSE
 * takes it again.  FALSE with ERROR_NOT_ENOUGH_MEMORY when the control
 * thread or its pipe cannot be made.  Any thread. */
WINHOST_API BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

WINHOST_END_DECLS

#endif

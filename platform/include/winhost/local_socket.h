/* Local message sockets: how a simulator service and its clients talk.
 *
 * A service listens on the socket <root>/run/<name>.sock of the current
 * root (a UNIX socket of whole messages, SOCK_SEQPACKET, owner and group
 * only).  Each client connection carries messages of at most
 * KDH_LOCAL_MAX_MESSAGE bytes in both directions; a message is sent and
 * received whole.  The service admits a connection only from the
 * service's own user or a member of the root folder's group (the
 * installation's group), read from the peer's credentials; anyone else is
 * refused before a message is read.
 *
 * Connections are plain numbers (>= 0) owned by the caller; every call may
 * come from any thread, and kdh_local_shutdown may end another thread's
 * kdh_local_recv on the same connection.  No call holds a lock of the
 * layer while it waits.  Time limits are host milliseconds (INFINITE
 * waits without one). */
#ifndef WINHOST_LOCAL_SOCKET_H
#define WINHOST_LOCAL_SOCKET_H

#include "wintypes.h"

#define KDH_LOCAL_MAX_MESSAGE (1u << 20)

WINHOST_BEGIN_DECLS

/* Listens on <root>/run/<name>.sock (name a plain file name).  A socket
 * file that nobody listens on is replaced; one that answers is left alone
 * and the call fails with ERROR_ALREADY_EXISTS.  The listening socket, or
 * -1 with ERROR_INVALID_NAME or ERROR_CANTWRITE. */
WINHOST_API int kdh_local_listen(const char *name);
/* Takes the next connection within timeout_ms: the connection, or -1 with
 * WAIT_TIMEOUT, ERROR_ACCESS_DENIED (a peer that is neither the user nor
 * in the group; its connection is closed, and *peer_pid, when not NULL,
 * names it) or ERROR_INVALID_HANDLE (the listener was closed). */
WINHOST_API int kdh_local_accept(int listener, DWORD timeout_ms, DWORD *peer_pid);
/* Connects to the service's socket: the connection, or -1 with
 * ERROR_FILE_NOT_FOUND when nobody listens there. */
WINHOST_API int kdh_local_connect(const char *name);
/* Sends one message of len bytes (1 to KDH_LOCAL_MAX_MESSAGE).  0,
 * ERROR_INVALID_PARAMETER (empty, too long, null data with a length) or
 * ERROR_BROKEN_PIPE (the other side has gone). */
WINHOST_API LONG kdh_local_send(int conn, const void *data, DWORD len);
/* Sends one message made of two parts (a header and its payload) without
 * copying them together; the rules of kdh_local_send. */
WINHOST_API LONG kdh_local_send2(int conn, const void *head, DWORD head_len, const void *body, DWORD body_len);
/* Receives one message into buf (size bytes) within timeout_ms; its length
 * goes to *got.  0, WAIT_TIMEOUT, ERROR_MORE_DATA (the message was longer
 * than size: its first size bytes are in buf, the rest is dropped) or
 * ERROR_BROKEN_PIPE (the other side has gone, or the connection was shut
 * down). */
WINHOST_API LONG kdh_local_recv(int conn, void *buf, DWORD size, DWORD timeout_ms, DWORD *got);
/* Ends the connection's traffic in both directions: a waiting
 * kdh_local_recv returns ERROR_BROKEN_PIPE; the number stays the caller's
 * until kdh_local_close. */
WINHOST_API void kdh_local_shutdown(int conn);
/* Closes a connection or a listener (a listener's socket file is removed). */
WINHOST_API void kdh_local_close(int conn);

WINHOST_END_DECLS

#endif

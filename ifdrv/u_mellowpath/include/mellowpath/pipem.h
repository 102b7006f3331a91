/* Message pipes: a request/reply channel between the processes of one
 * installation, built from four host-layer named objects of a channel
 * named N (N shorter than 253 characters):
 *
 *   N + "sem"  mutex, held by one client for a whole request and reply
 *   N + "out"  manual-reset event "request ready" (client sets, server waits)
 *   N + "in"   manual-reset event "reply ready" (server sets, client waits)
 *   N + "shm"  256-byte block: the request, then the reply
 *
 * The objects are owner-and-group, as every host-layer object (the design
 * opens them to every user).  They live while a process holds them: the
 * server creates them, clients open them, so an open that fails means the
 * server is not running.
 *
 * Transactions.  The block's last 4 bytes carry a transaction number: the
 * client writes a new one (1 to 0x7FFFFFFF, the block's last number plus
 * one) with its request, the server's reply carries it back with bit 31
 * set, and a client takes only the reply with its own number.  A reply
 * that a dead or timed-out earlier caller left coming is never taken for
 * the next caller's, and since it may have overwritten that caller's
 * request, the caller then writes its request again.  A server never
 * takes a block that holds a reply for a request.
 *
 * The server.  The 4 bytes before the number hold the process id of the
 * server that created (or last took over) the channel; a client that
 * waits for a reply looks every PIPEM_SERVER_LOOK_MS whether that process
 * still runs, so a call to a server that died fails at once, not at its
 * time limit, while other clients still hold the objects.  So requests and
 * replies are at most PIPEM_MESSAGE_MAX (248) bytes.
 *
 * Every failure writes its "ERROR, <call>, ..." line through the message
 * function (standard output until pipem_set_message_fn names another) and
 * leaves the host layer's last error.  Calls on one PipeM may come from
 * any thread; the channel's mutex serialises the clients of all processes. */
#ifndef MELLOWPATH_PIPEM_H
#define MELLOWPATH_PIPEM_H

#include "winhost/synch.h"
#include "winhost/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PIPEM_BLOCK_SIZE 256
#define PIPEM_MESSAGE_MAX 248 /* the block less the server's id and the transaction number */
#define PIPEM_SERVER_LOOK_MS 100
#define PIPEM_NAME_MAX 252    /* channel names are shorter than 253 characters */

/* One open channel, in process memory. */
typedef struct PipeM {
    HANDLE mapping;       /* the N + "shm" block */
    HANDLE mutex;         /* N + "sem" */
    HANDLE inEvent;       /* N + "in": reply ready */
    HANDLE outEvent;      /* N + "out": request ready */
    unsigned char *view;  /* the mapped 256-byte block */
    DWORD transaction;    /* server: the number of the request last read */
} PipeM;

/* Where the error lines go (line with its "\n"); null: standard output. */
typedef void (*pipem_message_fn)(const char *line);
void pipem_set_message_fn(pipem_message_fn fn);

/* Server: creates (or, when they exist, opens) the channel's four objects
 * in the order mutex, "out", "in", block, maps the block and writes its
 * process id there.  Null on a
 * failure (ERROR_INVALID_NAME for a null or too long name), with nothing
 * left open. */
PipeM *CreateNamedPipeM(const char *name);
/* Client: opens the channel's objects; null when one is missing. */
PipeM *OpenNamedPipeM(const char *name);

/* Client: one transaction.  Takes the mutex, waiting at most timeout_ms
 * (INFINITE, that is -1: no limit; a mutex left by a dead holder counts as
 * taken), resets "in", writes the request with a new transaction number
 * into the block (zero-filled past the request), sets "out", waits at most
 * timeout_ms for the reply with that number, copies reply_length bytes of
 * it and releases the mutex.  0 on success; non-zero when the mutex or
 * the reply did not come in time (ERROR_TIMEOUT), the server's process
 * has ended (ERROR_BROKEN_PIPE, seen within PIPEM_SERVER_LOOK_MS of the
 * request or of its end), a wait failed, or the
 * arguments are bad (ERROR_INVALID_PARAMETER: a null pipe, a length above
 * PIPEM_MESSAGE_MAX, a null buffer with a length).  The mutex is never
 * held past the call, and a failure to take it touches nothing. */
int CallNamedPipeM(PipeM *pipe, const void *request, DWORD request_length, void *reply, DWORD reply_length,
                   DWORD timeout_ms);

/* Client: CallNamedPipeM whose waits also end when the event abort (may
 * be null: no such end) is set; it then returns non-zero with
 * ERROR_OPERATION_ABORTED.  A reply that comes after an aborted call is
 * never taken for a later caller's (the transaction numbers). */
int CallNamedPipeMUntil(PipeM *pipe, const void *request, DWORD request_length, void *reply, DWORD reply_length,
                        DWORD timeout_ms, HANDLE abort);

/* Server: the "out" event, set while a request waits; null for null. */
HANDLE GetNamedPipeMEvent(PipeM *pipe);
/* Server: resets "out" and copies length bytes of the request into buffer.
 * FALSE when the block holds no request (a reply nobody took;
 * ERROR_NO_MORE_ITEMS) or for bad arguments. */
BOOL ReadNamedPipeM(PipeM *pipe, void *buffer, DWORD length);
/* Server: writes the reply to the request last read (its transaction
 * number with bit 31 set) and sets "in".  FALSE for bad arguments or when
 * "in" cannot be set. */
BOOL WriteNamedPipeM(PipeM *pipe, const void *buffer, DWORD length);

/* Unmaps the block, closes the four handles and frees the record; null is
 * ignored. */
void CloseNamedPipeM(PipeM *pipe);

#ifdef __cplusplus
}
#endif

#endif

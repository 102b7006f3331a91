/* The messages between a device client (libwinhost) and the kernel host
 * kdkernelhost over its UNIX socket.
 *
 * One connection per open device handle.  Every message, either way, is a
 * kdw_header followed by `length - sizeof(kdw_header)` payload bytes.  The
 * client picks a tag per request; the reply carries it back, so several
 * requests of a handle may be in flight.  The first request of a
 * connection is KDW_OPEN and no other is taken before it succeeded.
 *
 *   op          request args / payload            reply args / payload
 *   KDW_OPEN    payload: device name              status
 *   KDW_READ    arg0: length                      arg0: bytes; payload: them
 *   KDW_WRITE   payload: the bytes                arg0: bytes written
 *   KDW_IOCTL   arg0: code, arg1: output length;  arg0: bytes; payload: them
 *               payload: input
 *   KDW_CANCEL  (tag 0: no reply)                 -
 *   KDW_VIEW    arg0: view id                     payload: kdw_view; the
 *                                                 memory file as SCM_RIGHTS
 *   KDW_LOAD,   payload: a kernel-driver          status; the connection
 *   KDW_UNLOAD  service's name (instead of an     ends
 *               open: a demand start or stop)
 *
 * A reply's status is an NTSTATUS.  A message shorter than the header,
 * longer than KDW_MAX_MESSAGE or with an unknown op gets a reply with
 * STATUS_INVALID_PARAMETER (unknown op: STATUS_INVALID_DEVICE_REQUEST),
 * and the host goes on.  The record crosses a process boundary, so it
 * holds no address: views are named by their 32-bit id. */
#ifndef WINHOST_DEVICE_WIRE_H
#define WINHOST_DEVICE_WIRE_H

#include <stdint.h>

#define KDW_OPEN 1u
#define KDW_READ 2u
#define KDW_WRITE 3u
#define KDW_IOCTL 4u
#define KDW_CANCEL 5u
#define KDW_VIEW 6u
#define KDW_LOAD 7u
#define KDW_UNLOAD 8u

/* The largest message either way: 16 MiB of payload and the header. */
#define KDW_MAX_PAYLOAD (16u << 20)

typedef struct kdw_header {
    uint32_t length; /* the whole message, header included */
    uint32_t tag;    /* the client's number for the request */
    uint32_t op;     /* KDW_* */
    int32_t status;  /* replies: the NTSTATUS */
    uint32_t arg0;
    uint32_t arg1;
} kdw_header;

#define KDW_MAX_MESSAGE (KDW_MAX_PAYLOAD + (uint32_t)sizeof(kdw_header))

/* A view's place in the memory file that comes with the reply. */
typedef struct kdw_view {
    uint64_t offset;
    uint64_t length;
} kdw_view;

#endif

/* The test driver ktest (ktest32.sys): its devices and device-control
 * codes, for tests in process and through the kernel host's daemon.
 *
 * Devices "\Device\ktest000".."ktest<n-1>" with the links
 * "\DosDevices\ktest000"..., exclusive, n the service key's DWORD value
 * "Devices" (default 4, at most 200).  Every request runs under one
 * driver mutex, taken with an alertable wait.  A write keeps up to 256
 * bytes; a read gives them back (both with the caller's buffer). */
#ifndef KTEST_IOCTL_H
#define KTEST_IOCTL_H

#define KTEST_DEVICE_TYPE 0x9C41
#define KTEST_CODE(n, method) ((0x9C41u << 16) | ((0x800u + (n)) << 2) | (method))

/* in: bytes; out: the same bytes (METHOD_BUFFERED; information = the
 * input length). */
#define IOCTL_KTEST_ECHO KTEST_CODE(0, 0)
/* Left pending; a DPC completes it with STATUS_SUCCESS and out (ULONG) =
 * 0x600D. */
#define IOCTL_KTEST_PEND_DPC KTEST_CODE(1, 0)
/* in: ULONG ms.  Left pending; a one-shot timer's DPC completes it. */
#define IOCTL_KTEST_PEND_TIMER KTEST_CODE(2, 0)
/* Left pending with a cancel routine, which completes it with
 * STATUS_CANCELLED. */
#define IOCTL_KTEST_PEND_CANCEL KTEST_CODE(3, 0)
/* in: ULONG ms (0xFFFFFFFF: an event never set).  Gives the driver mutex
 * up and waits alertably (a delay, or the event); answers the wait's
 * status (STATUS_ALERTED when the caller cancels or closes). */
#define IOCTL_KTEST_WAIT KTEST_CODE(4, 0)
/* in: ULONG vector.  Connects the counting service routine. */
#define IOCTL_KTEST_CONNECT KTEST_CODE(5, 0)
/* out: struct ktest_stats. */
#define IOCTL_KTEST_STATS KTEST_CODE(6, 0)
/* in: struct ktest_map; out: ULONG view id.  Maps a view of physical
 * memory into the caller. */
#define IOCTL_KTEST_MAP KTEST_CODE(7, 0)
/* in: ULONG view id. */
#define IOCTL_KTEST_UNMAP KTEST_CODE(8, 0)
/* in: NTSTATUS.  Raises it, and lets it escape the dispatch routine. */
#define IOCTL_KTEST_RAISE KTEST_CODE(9, 0)
/* in: text.  Writes an error-log entry 0x40000001 with the text. */
#define IOCTL_KTEST_LOG KTEST_CODE(10, 0)
/* in: ULONG kind.  Queues a DPC that throws (kind 0: a raised status, 1: a
 * C++ exception) and one after it that completes the request. */
#define IOCTL_KTEST_DPC_FAULT KTEST_CODE(11, 0)
/* METHOD_NEITHER: in bytes copied to out, information = the copied
 * count. */
#define IOCTL_KTEST_NEITHER KTEST_CODE(12, 3)
/* out: ULONG, the current process id (PsGetCurrentProcessId) during the
 * request. */
#define IOCTL_KTEST_PROCESS KTEST_CODE(13, 0)

struct ktest_stats {
    unsigned int cancels;   /* cancel routines run */
    unsigned int cleanups;  /* cleanup requests */
    unsigned int isrs;      /* service routine calls */
    unsigned int opens;
    unsigned int pended;    /* requests left pending with a cancel routine */
};

struct ktest_map {
    unsigned int physical; /* physical address */
    unsigned int length;
};

#endif

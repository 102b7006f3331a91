/* The records of the card drivers' device-control requests: the wire
 * format between a client (TOVL) and a card driver's per-handle session,
 * little-endian, byte for byte.  Each request's system buffer holds its
 * record: fields marked in are read from it, fields marked out written
 * back, and the buffer goes back with the request's output length.
 *
 * The map records' user address crosses a process boundary, so it keeps
 * its 32-bit width and carries the kernel host's view id (the client turns
 * it into an address of its own with kdh_device_view). */
#ifndef O_WINNT_PIL_RECORDS_H
#define O_WINNT_PIL_RECORDS_H

#include <stdint.h>

/* The device-control codes: CTL_CODE(0x9C40, 0x800 + n, METHOD_BUFFERED,
 * FILE_ANY_ACCESS). */
#define PIL_IOCTL(n) (0x9C402000u + 4u * (n))
#define PIL_IOCTL_VERSION PIL_IOCTL(0)
#define PIL_IOCTL_GETERR PIL_IOCTL(1)
#define PIL_IOCTL_DOCMD PIL_IOCTL(2)
#define PIL_IOCTL_LOCK PIL_IOCTL(3)
#define PIL_IOCTL_UNLOCK PIL_IOCTL(4)
#define PIL_IOCTL_MAP PIL_IOCTL(5)
#define PIL_IOCTL_UNMAP PIL_IOCTL(6)
#define PIL_IOCTL_SESSFLAGS PIL_IOCTL(7)
#define PIL_IOCTL_INTRREAS PIL_IOCTL(8)
#define PIL_IOCTL_SIGNAL PIL_IOCTL(9)
#define PIL_IOCTL_OPEN PIL_IOCTL(10)
#define PIL_IOCTL_STOPSIG PIL_IOCTL(11)
#define PIL_IOCTL_SETMODE PIL_IOCTL(12)

/* The version request's record (40 bytes out), answered on any handle. */
#define PIL_VERSION_TEXT "G_02_01_00"
struct pil_version_record {
    char version[32];  // NUL-terminated
    uint32_t word1;    // 4
    uint32_t word2;    // 4
};
static_assert(sizeof(pil_version_record) == 40, "the version record is 40 bytes");

#pragma pack(push, 1)

/* geterr: out; afterwards the session's last_result is 0. */
struct pil_geterr_record {
    int32_t result;  // ierrno of the handle's last request
    uint32_t count;  // its byte count
    int32_t reason;  // its read termination reason
};

/* docmd: the command's data follows the header (in and out). */
struct pil_docmd_record {
    int32_t command;   // in
    int16_t lockwait;  // in: may_block
    uint16_t unused;
    uint32_t timeout;  // in: ms, 0 none
    int32_t length;    // in: bytes of data
};

/* lock and unlock. */
struct pil_lock_record {
    int16_t lockwait;  // in
    uint16_t unused;
    uint32_t timeout;  // in
    int32_t result;    // out: the lock's or unlock's ierrno
};

/* map and unmap. */
struct pil_map_record {
    int16_t lockwait;  // in
    uint16_t unused;
    uint32_t uaddr;    // map: out, unmap: in (the view id)
    int32_t space;     // in: map space
    uint32_t first;    // in: first unit (64 KB); spaces 0 and 3 come back 0
    uint32_t count;    // in: units; spaces 0 and 3 come back 1
    int32_t result;    // out: the mapping's ierrno
    uint32_t timeout;  // in
};

/* sessflags: in. */
struct pil_sessflags_record {
    int16_t want_srq;
    int16_t want_intr;
};

/* intrreas: in; index 0 clears all 32 reasons, 1..31 sets one. */
struct pil_intrreas_record {
    int32_t index;
    int32_t value;
};

/* signal: out.  Reason 33 a service request, -1 the end of signalling. */
struct pil_signal_record {
    int32_t reason;
    int32_t value;
    int16_t flag;
    uint16_t unwritten;
};

/* open. */
#define PIL_OPEN_NAME 40
struct pil_open_record {
    char name[PIL_OPEN_NAME];  // in: symbolic name or logical unit (decimal, 0 octal, 0x hex)
    int32_t primary;           // in: -1 the interface itself, -2 its commander
    int32_t secondary;         // in
    int32_t third;             // in
    uint32_t process_tag;      // in
    int32_t index;             // out: the device index
};

/* setmode: in. */
struct pil_setmode_record {
    uint32_t mode;     // stored mode = mode | more
    uint32_t more;
    uint32_t timeout;  // ms, 0 none
    uint8_t termchar;
    uint8_t unused;
    int16_t lockwait;
};

#pragma pack(pop)

static_assert(sizeof(pil_geterr_record) == 12, "geterr record");
static_assert(sizeof(pil_docmd_record) == 16, "docmd record");
static_assert(sizeof(pil_lock_record) == 12, "lock record");
static_assert(sizeof(pil_map_record) == 28, "map record");
static_assert(sizeof(pil_sessflags_record) == 4, "sessflags record");
static_assert(sizeof(pil_intrreas_record) == 8, "intrreas record");
static_assert(sizeof(pil_signal_record) == 12, "signal record");
static_assert(sizeof(pil_open_record) == 60, "open record");
static_assert(sizeof(pil_setmode_record) == 16, "setmode record");

#endif

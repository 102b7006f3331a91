/* The link service interface: what the link driver of every process and
 * the link's service process fwservice exchange over their three message
 * pipes (mellowpath/pipem.h), the unit shared block and the per-process
 * interrupt events.
 *
 * The records cross a process boundary: every field keeps its documented
 * width, little-endian (the host's order, checked below), and none holds
 * an address. */
#ifndef MELLOWPATH_LINK_SERVICE_H
#define MELLOWPATH_LINK_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service (its key in the store and the daemon's second argument). */
#define LINKSVC_SERVICE_NAME "fwservice"

/* The channels, all created by the service. */
#define LINKSVC_STATE_PIPE "fwserviceIntrState"       /* state message -> status */
#define LINKSVC_OCCURRED_PIPE "fwserviceIntrOccurred" /* occurred message -> status */
#define LINKSVC_DATA_PIPE "fwserviceIntrData"         /* data request -> data reply */

/* Interrupt reasons 0 to 32 have one enable word each. */
#define LINKSVC_REASONS 33
#define LINKSVC_REASON_TRIGGER 3
#define LINKSVC_REASON_BUS_RESET 17 /* a system or 1394 bus reset: the unit is checked again */

/* State message (144 bytes): the interrupt wishes of one process for one
 * unit. */
typedef struct linksvc_state_msg {
    uint32_t pid;                       /* the client's process id */
    uint32_t logical_unit;
    uint8_t reset;                      /* 1: drop what is queued for this process and unit */
    uint8_t srq;                        /* 1: some session of the process wants service requests */
    uint16_t zero;
    uint32_t enable[LINKSVC_REASONS];   /* per reason; reason 3 the trigger-line mask */
} linksvc_state_msg;

/* Occurred message (16 bytes): a notice the service hands its clients as
 * an interrupt of the unit. */
typedef struct linksvc_occurred_msg {
    uint32_t logical_unit;
    uint8_t was_srq;    /* 1 a service request */
    uint8_t unused[3];  /* not read */
    int32_t reason;
    int32_t secval;
} linksvc_occurred_msg;

/* Data request (8 bytes). */
typedef struct linksvc_data_request {
    uint32_t pid;
    uint32_t logical_unit;
} linksvc_data_request;

/* Data reply statuses. */
#define LINKSVC_DATA_RECORD 0        /* a record follows */
#define LINKSVC_DATA_NONE (-1)       /* nothing queued */
#define LINKSVC_DATA_NO_CLIENT (-2)  /* the process is not a client of the unit */
#define LINKSVC_DATA_NO_UNIT (-3)    /* no such unit */

/* Data reply (16 bytes). */
typedef struct linksvc_data_reply {
    int32_t status;
    uint8_t was_srq;
    uint8_t unused[3];  /* not read */
    int32_t reason;
    int32_t secval;
} linksvc_data_reply;

/* The status reply of a state or an occurred message is one int32_t. */
typedef int32_t linksvc_status_reply;

/* Unit shared block: the servant table of one unit, 256 entries indexed
 * by VXI logical address; entry 0 is the unit itself. */
#define LINKSVC_UNIT_BLOCK_PREFIX "__FW_spmbcb_rbsczgdep_flj_"
#define LINKSVC_UNIT_BLOCK_SIZE 3072
#define LINKSVC_SERVANTS 256

#define LINKSVC_STATE_UNCONFIGURED 1 /* not configured */
#define LINKSVC_STATE_CONFIGURED 2   /* configured, not in normal operation */
#define LINKSVC_STATE_NORMAL 3       /* in normal operation */

typedef struct linksvc_servant {
    uint32_t state;     /* LINKSVC_STATE_* */
    uint32_t dev_class; /* bits 15 and 14 of the ID register, 0 to 3; 2 message-based */
    uint8_t is_servant; /* 1 when the resource manager granted the device to the unit */
    uint8_t unused[3];
} linksvc_servant;

/* Per-process interrupt event: a manual-reset event the service creates
 * with the client record and sets whenever it queues a record for it. */
#define LINKSVC_EVENT_PREFIX "__YJ_pjtun_aox_vgotsolq_"

/* The unit block's name for an interface's symbolic name:
 * LINKSVC_UNIT_BLOCK_PREFIX + synname.  Returns the length, or -1 when it
 * does not fit in size bytes (out then holds nothing usable). */
int linksvc_unit_block_name(const char *synname, char *out, size_t size);
/* The per-process event's name: LINKSVC_EVENT_PREFIX + logical unit in
 * decimal + "_" + process id in lower-case hexadecimal.  Returns as
 * linksvc_unit_block_name does. */
int linksvc_event_name(int32_t logical_unit, uint32_t pid, char *out, size_t size);

#ifdef __cplusplus
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the link service records are little-endian");
static_assert(sizeof(linksvc_state_msg) == 144 && offsetof(linksvc_state_msg, enable) == 12);
static_assert(sizeof(linksvc_occurred_msg) == 16 && offsetof(linksvc_occurred_msg, reason) == 8);
static_assert(sizeof(linksvc_data_request) == 8);
static_assert(sizeof(linksvc_data_reply) == 16 && offsetof(linksvc_data_reply, secval) == 12);
static_assert(sizeof(linksvc_servant) == 12 && sizeof(linksvc_servant) * LINKSVC_SERVANTS == LINKSVC_UNIT_BLOCK_SIZE);
#endif

#endif

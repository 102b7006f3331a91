/* The requests of the bus kernel driver Busward ("\\.\BUSWARD") and their
 * records, shared by the driver and the bus library vxibus32.
 *
 * One DeviceIoControl per request: the control code is the function code
 * itself, and the one record is both the input and the output buffer, of
 * the record's fixed size.  Records are packed and little-endian; the first
 * field is the driver session handle (request 35 gives it), the last the
 * 16-bit status word (0 = QBX_SUCCESS, else a QBX_* status).  A field the
 * library does not fill is sent as 0.
 *
 * The records cross into the kernel host, so they keep their sizes and
 * offsets on 64-bit hosts: a u32 that holds a process address carries a
 * 32-bit id instead -- for the event area (request 21) and mappings the
 * kernel host's view id, which the library maps with kdh_device_view; for
 * request 45's routine 0 (the event thread takes the delivery itself). */
#ifndef EMBVXI_BUSWARD_RECORDS_H
#define EMBVXI_BUSWARD_RECORDS_H

#include <stdint.h>

#define BUSWARD_DEVICE_NAME "\\\\.\\BUSWARD"
#define BUSWARD_SERVICE "Busward"

/* busward_function_code: the requests this driver answers. */
enum busward_function_code {
    BUSWARD_CLOSE_SESSION = 3,
    BUSWARD_GET_EVENT_AREA = 21,
    BUSWARD_INIT_BUS = 29,
    BUSWARD_LOCK = 32,
    BUSWARD_OPEN_SESSION = 35,
    BUSWARD_REGISTER_DELIVERY = 45,
    BUSWARD_EVENT_DELIVERY = 46,
    BUSWARD_UNLOCK = 56,
    BUSWARD_ENVIRONMENT = 58,
    BUSWARD_WATCHDOG = 60,
    BUSWARD_END_OF_DELIVERY = 71
};

/* The driver's test control (a composed buffered code, outside the
 * function codes): faults and event postings for the calling process's own
 * requests and sessions only. */
#define BUSWARD_TEST_CONTROL 0x00222000u

#pragma pack(push, 1)

/* 6 bytes: 3, 9, 29, 32, 56. */
typedef struct busward_status_record {
    uint32_t handle;
    uint16_t status;
} busward_status_record;

/* 10 bytes: the value records (21 out: the event area's view id; 46 in:
 * 1 on, 0 off; 71 in: the delivered event bits). */
typedef struct busward_value_record {
    uint32_t handle;
    uint32_t value;
    uint16_t status;
} busward_value_record;

/* 12 bytes: 35, open a driver session. */
typedef struct busward_open_record {
    uint32_t handle; /* out: the new driver session handle */
    uint32_t process_id;
    uint16_t word; /* the value 8 */
    uint16_t status;
} busward_open_record;

/* 18 bytes: 45, register for deliveries.  The request stays pending until
 * a delivery comes for the process; it then completes with the delivery's
 * argument in `argument` (0: the event thread ends). */
typedef struct busward_register_record {
    uint32_t handle;
    uint32_t zero;
    uint32_t routine;  /* 0: no process address crosses */
    uint32_t argument; /* in 0; out the delivery's argument */
    uint16_t status;
} busward_register_record;

/* 8 bytes: 60, the watchdog value. */
typedef struct busward_watchdog_record {
    uint32_t handle;
    uint16_t value;
    uint16_t status;
} busward_watchdog_record;

#define BUS_ENVIRONMENT_SIZE 295

/* 299 bytes: 58, the environment. */
typedef struct busward_environment_record {
    uint8_t head[2]; /* the values 5 and 0 (no handle) */
    uint8_t environment[BUS_ENVIRONMENT_SIZE];
    uint16_t status;
} busward_environment_record;

/* The test control: op 1 makes the next `count` requests of function
 * `code` (0: any) from this process fail as device calls; op 2 makes them
 * answer the status word `status`; op 3 posts `bits` with `value` for the
 * event slot `slot` into the block of the process's driver session
 * `handle` and delivers.  The status word answers 0 or QBX_INV_SESSION /
 * QBX_INV_RANGE. */
typedef struct busward_test_record {
    uint32_t op;
    uint32_t code;
    uint32_t count;
    uint32_t handle;
    uint32_t bits;
    uint32_t slot;
    uint32_t value;
    uint16_t fault_status;
    uint16_t status;
} busward_test_record;

#pragma pack(pop)

#define BUSWARD_TEST_FAIL_CALL 1u
#define BUSWARD_TEST_REFUSE 2u
#define BUSWARD_TEST_POST_EVENT 3u

/* The bus_environment record: the offsets the library reads. */
#define BUS_ENV_KIND 0
#define BUS_ENV_PAGE_SPACES 6
#define BUS_ENV_PAGE_ORDERS 8
#define BUS_ENV_PAGE_WIDTHS 10
#define BUS_ENV_PAGE_A16_LOW 12
#define BUS_ENV_PAGE_A16_HIGH 14
#define BUS_ENV_PAGE_A24_LOW 16
#define BUS_ENV_PAGE_A24_HIGH 20
#define BUS_ENV_PAGE_A32_LOW 24
#define BUS_ENV_PAGE_A32_HIGH 28
#define BUS_ENV_EVENT_BITS 32
#define BUS_ENV_ATTR_ENABLES 36
#define BUS_ENV_ARB_MODES 38
#define BUS_ENV_ARB_PRIORITIES 40
#define BUS_ENV_RELEASE_MODES 42
#define BUS_ENV_MISC_BITS 45
#define BUS_ENV_MISC_SETTABLE 49
#define BUS_ENV_SLAVE_SPACES 54
#define BUS_ENV_SLAVE_A24 58 /* low, high, granularity */
#define BUS_ENV_SLAVE_A32 70
#define BUS_ENV_LA_LOW 82
#define BUS_ENV_LA_HIGH 83
#define BUS_ENV_LINES_KNOWN1 84
#define BUS_ENV_MODID_KNOWN1 88
#define BUS_ENV_TRIG_KNOWN1 92
#define BUS_ENV_LINES_KNOWN2 96
#define BUS_ENV_LINES_SETTABLE 100
#define BUS_ENV_MODID_KNOWN2 104
#define BUS_ENV_MODID_SETTABLE 108
#define BUS_ENV_TRIG_KNOWN2 112
#define BUS_ENV_TRIG_SETTABLE 116
#define BUS_ENV_TRIG_SOURCES 120
#define BUS_ENV_TRIG_DESTS 124 /* + 4 * source bit, 24 of them */
#define BUS_ENV_WATCHDOG 220
#define BUS_ENV_SRV_PROTOCOL_ERROR 222
#define BUS_ENV_SRV_WIDTHS 223
#define BUS_ENV_SRV_ENABLES 225
#define BUS_ENV_SRV_METHODS 227
#define BUS_ENV_WINDOW_SIZE 239
#define BUS_ENV_WINDOW_SPACES 245
#define BUS_ENV_WINDOW_ORDERS 247
#define BUS_ENV_WINDOW_WIDTHS 249
#define BUS_ENV_WINDOW_A16_LOW 251
#define BUS_ENV_WINDOW_A16_HIGH 253
#define BUS_ENV_WINDOW_A24_LOW 255
#define BUS_ENV_WINDOW_A24_HIGH 259
#define BUS_ENV_WINDOW_A32_LOW 263
#define BUS_ENV_WINDOW_A32_HIGH 267

/* The event area: one 140-byte block per driver session handle h at
 * 140 * h; +8 the pending event bits, +12 + 4 * i the value of slot i. */
#define BUS_EVENT_BLOCK 140
#define BUS_EVENT_PENDING 8
#define BUS_EVENT_VALUES 12
#define BUS_EVENT_SLOTS 28

#endif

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
 * request 45's routine 0 (the event thread takes the delivery itself).
 *
 * Process memory does not cross either: where the design names a buffer
 * address of the process (the word-serial buffers of 4 and 6, a move side
 * of kind 1), the field is sent as 0 and the bytes travel with the call
 * instead: the input buffer is the record followed by the bytes the driver
 * is to take (6: the bytes to send; 8/64/65: a process source's count
 * bytes), the output buffer the record followed by room for the bytes it
 * gives (4: the count; 8/64/65: a process destination's count).  A mapped
 * move side carries the mapping's 32-bit id from request 61 as its window
 * base (0 for windows) and id + offset into the mapping as its address, so
 * that the bus address is bus page base + address - window base. */
#ifndef EMBVXI_BUSWARD_RECORDS_H
#define EMBVXI_BUSWARD_RECORDS_H

#include <stdint.h>

#define BUSWARD_DEVICE_NAME "\\\\.\\BUSWARD"
#define BUSWARD_SERVICE "Busward"

/* busward_function_code: the requests this driver answers. */
enum busward_function_code {
    BUSWARD_ASSERT_INTERRUPT = 1,
    BUSWARD_CLOSE_SESSION = 3,
    BUSWARD_WS_RECEIVE = 4,
    BUSWARD_WS_RESPONSE = 5,
    BUSWARD_WS_SEND = 6,
    BUSWARD_WS_COMMAND = 7,
    BUSWARD_COPY = 8,
    BUSWARD_DEASSERT_INTERRUPT = 9,
    BUSWARD_GET_BUS_ATTRIBUTES = 10,
    BUSWARD_GET_BUS_INTERRUPTS = 11,
    BUSWARD_GET_BUS_LINES = 12,
    BUSWARD_GET_BUS_MODID = 13,
    BUSWARD_GET_BUS_TRIGGERS = 14,
    BUSWARD_GET_INTERRUPT = 15,
    BUSWARD_GET_LINES = 16,
    BUSWARD_GET_MODID = 17,
    BUSWARD_GET_TRIGGERS = 18,
    BUSWARD_GET_TRIGGER_ROUTE = 19,
    BUSWARD_GET_EVENT_AREA = 21,
    BUSWARD_GET_EVENT_ENABLE = 22,
    BUSWARD_GET_MISC = 26,
    BUSWARD_GET_SLAVE = 27,
    BUSWARD_GET_ULA = 28,
    BUSWARD_INIT_BUS = 29,
    BUSWARD_INPUT_BYTE = 30,
    BUSWARD_INPUT_WORD = 31,
    BUSWARD_LOCK = 32,
    BUSWARD_SET_TRIGGER_ROUTE = 33,
    BUSWARD_MAP_SHARED = 34,
    BUSWARD_OPEN_SESSION = 35,
    BUSWARD_OUTPUT_BYTE = 36,
    BUSWARD_OUTPUT_WORD = 37,
    BUSWARD_PULSE_LINES = 38,
    BUSWARD_PULSE_TRIGGERS = 39,
    BUSWARD_SET_BUS_ATTRIBUTES = 40,
    BUSWARD_SET_LINES = 41,
    BUSWARD_SET_MODID = 42,
    BUSWARD_SET_TRIGGERS = 43,
    BUSWARD_SET_EVENT_ENABLE = 44,
    BUSWARD_REGISTER_DELIVERY = 45,
    BUSWARD_EVENT_DELIVERY = 46,
    BUSWARD_SET_MISC = 48,
    BUSWARD_SET_SLAVE = 49,
    BUSWARD_SET_ULA = 50,
    BUSWARD_SRV_ENABLE = 51,
    BUSWARD_SRV_COMMAND = 52,
    BUSWARD_SRV_EVENT = 53,
    BUSWARD_SRV_ERROR = 54,
    BUSWARD_SRV_RESPONSE = 55,
    BUSWARD_UNLOCK = 56,
    BUSWARD_RELEASE_SHARED = 57,
    BUSWARD_ENVIRONMENT = 58,
    BUSWARD_WATCHDOG = 60,
    BUSWARD_MAP_BUS = 61,
    BUSWARD_RELEASE_BUS = 62,
    BUSWARD_VALIDATE_WINDOW = 63,
    BUSWARD_POP = 64,
    BUSWARD_PUSH = 65,
    BUSWARD_END_OF_DELIVERY = 71,
    BUSWARD_MAP_CONTROLLER = 72,
    BUSWARD_RELEASE_CONTROLLER = 73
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

/* 29 bytes: 4, receive word-serial bytes (the bytes follow the record in
 * the output). */
typedef struct busward_ws_receive_record {
    uint32_t handle;
    uint8_t ula;
    int16_t termination; /* -1 none */
    uint32_t buffer;     /* 0: the bytes follow the record */
    uint32_t count;
    uint32_t timeout;
    uint32_t reason; /* out: 1 termination character, 2 END, 4 count */
    uint32_t done;   /* out */
    uint16_t status;
} busward_ws_receive_record;

/* 19 bytes: 5 (response, words out) and 7 (command, words in). */
typedef struct busward_ws_word_record {
    uint32_t handle;
    uint8_t ula;
    uint16_t words[3];
    uint16_t width; /* 4, 8 or 16 */
    uint32_t timeout;
    uint16_t status;
} busward_ws_word_record;

/* 24 bytes: 6, send word-serial bytes (they follow the record). */
typedef struct busward_ws_send_record {
    uint32_t handle;
    uint8_t ula;
    uint8_t end; /* 1: END with the last byte */
    uint32_t buffer; /* 0: the bytes follow the record */
    uint32_t count;
    uint32_t timeout;
    uint32_t done; /* out */
    uint16_t status;
} busward_ws_send_record;

/* One side of a move. */
typedef struct busward_move_side {
    uint32_t address;
    uint16_t space;
    uint16_t order;
    uint16_t kind; /* 1 process memory, 2 page mapping, 4 window */
    uint32_t page_base;
    uint32_t window_base;
} busward_move_side;

/* 52 bytes: 8 copy, 64 pop, 65 push. */
typedef struct busward_move_record {
    uint32_t handle;
    busward_move_side source;
    busward_move_side destination;
    uint16_t width;
    uint32_t count;
    uint32_t done; /* out */
    uint16_t status;
} busward_move_record;

/* 14 bytes: 10 (out) and 40 (in). */
typedef struct busward_bus_attributes_record {
    uint32_t handle;
    uint16_t enable, arbitration_mode, arbitration_priority, release_mode;
    uint16_t status;
} busward_bus_attributes_record;

/* 12 bytes: 27, slave mapping read. */
typedef struct busward_slave_read_record {
    uint32_t handle;
    uint32_t base;
    uint16_t space;
    uint16_t status;
} busward_slave_read_record;

/* 12 bytes: 49, slave mapping write. */
typedef struct busward_slave_write_record {
    uint32_t handle;
    uint16_t space;
    uint32_t base;
    uint16_t status;
} busward_slave_write_record;

/* 7 bytes: 28 (out) and 50 (in). */
typedef struct busward_ula_record {
    uint32_t handle;
    uint8_t ula;
    uint16_t status;
} busward_ula_record;

/* 9 bytes: 30 (value out) and 36. */
typedef struct busward_port_byte_record {
    uint32_t handle;
    uint16_t port;
    uint8_t value;
    uint16_t status;
} busward_port_byte_record;

/* 10 bytes: 31 (value out) and 37. */
typedef struct busward_port_word_record {
    uint32_t handle;
    uint16_t port;
    uint16_t value;
    uint16_t status;
} busward_port_word_record;

/* 18 bytes: 34 (all out) and 57 (all in): shared memory; 72 and 73:
 * controller memory (page base, length, process address).  The process
 * address is the kernel host's view id. */
typedef struct busward_memory_record {
    uint32_t handle;
    uint32_t address; /* 34/57 bus address; 72/73 page base */
    uint32_t size;    /* 34/57 size; 72/73 length */
    uint32_t view;
    uint16_t status;
} busward_memory_record;

/* 28 bytes: 61 map, 62 release. */
typedef struct busward_map_record {
    uint32_t handle;
    uint16_t space;
    uint16_t order;
    uint16_t kind; /* 2 page mapping, 4 window */
    uint32_t page_base;
    uint32_t driver_value; /* out of 61 */
    uint32_t length;
    uint32_t process_base; /* out of 61: the mapping's id */
    uint16_t status;
} busward_map_record;

/* 14 bytes: 63, validate a window. */
typedef struct busward_validate_record {
    uint32_t handle;
    uint16_t space;
    uint16_t order;
    uint32_t page_base;
    uint16_t status;
} busward_validate_record;

/* 14 bytes: 19 (destination out) and 33. */
typedef struct busward_trigger_route_record {
    uint32_t handle;
    uint32_t source;
    uint32_t destination;
    uint16_t status;
} busward_trigger_route_record;

/* 8 bytes: 51, servant command reception. */
typedef struct busward_srv_enable_record {
    uint32_t handle;
    uint16_t enable;
    uint16_t status;
} busward_srv_enable_record;

/* 20 bytes: 52, a servant command (words and width out). */
typedef struct busward_srv_command_record {
    uint32_t handle;
    uint16_t words[3];
    uint16_t width;
    uint16_t enable;
    uint32_t timeout;
    uint16_t status;
} busward_srv_command_record;

/* 13 bytes: 53, a protocol event to a device. */
typedef struct busward_srv_event_record {
    uint32_t handle;
    uint8_t ula;
    uint16_t event;
    uint32_t method;
    uint16_t status;
} busward_srv_event_record;

/* 14 bytes: 54, a servant protocol error. */
typedef struct busward_srv_error_record {
    uint32_t handle;
    uint16_t error;
    uint16_t enable;
    uint32_t timeout;
    uint16_t status;
} busward_srv_error_record;

/* 21 bytes: 55, a servant response. */
typedef struct busward_srv_response_record {
    uint32_t handle;
    uint8_t present; /* 1, or 0 with no words */
    uint16_t words[3];
    uint16_t width;
    uint16_t enable;
    uint32_t timeout;
    uint16_t status;
} busward_srv_response_record;

#pragma pack(pop)

#define BUSWARD_TEST_FAIL_CALL 1u
#define BUSWARD_TEST_REFUSE 2u
#define BUSWARD_TEST_POST_EVENT 3u
/* Appended after the faults already set (ops 1 and 2 replace them all):
 * op 4 makes the next `count` requests of `code` move at most `value`
 * bytes (the word-serial buffers and moves) and answer `fault_status`
 * (the not-ready rounds); op 5 makes the next `count` fail as device
 * calls. */
#define BUSWARD_TEST_PARTIAL 4u
#define BUSWARD_TEST_THEN_FAIL 5u
/* The servant's commander peer: op 6 queues a command (words `bits`,
 * `value`, `slot`, width `code`); op 7 answers the last response (the
 * same fields, width 0 for none or one without words) and in `count` the
 * last protocol error value. */
#define BUSWARD_TEST_PEER_COMMAND 6u
#define BUSWARD_TEST_PEER_RESPONSE 7u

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

/* The event bits of slots 0-25 of the event slot table; slots 26 and 27
 * carry none.  Bits: 1 << n VXI interrupt line n (1-7), 0x100 << n TTL
 * trigger n, 0x100000 a signal to the controller, 0x400000 and 0x800000
 * the external trigger inputs, 0x1000000 and 0x2000000 ECL 0 and 1. */
#define BUS_EVENT_SLOT_BITS                                                                                   \
    {0x80, 0x40, 0x20, 0x10, 0x8, 0x4, 0x2, 0x1, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x100, \
     0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x400000, 0x800000, 0x1000000, 0x2000000, 0, 0}
#define BUS_EVENT_SIGNAL 0x100000u
#define BUS_EVENT_TTL0 0x100u
#define BUS_EVENT_ECL0 0x1000000u

/* The controller trigger word (the triggers' get, set, pulse and map
 * calls and the environment's trigger masks): ECL 0 and 1 in bits 0-1,
 * the external triggers 0 and 1 in bits 8-9, TTL 0-7 in bits 16-23. */
#define BUS_TRIGGER_ECL0 0x1u
#define BUS_TRIGGER_EXT0 0x100u
#define BUS_TRIGGER_TTL0 0x10000u

/* Address space codes of mappings and moves (1 and 8 A16; 2, 16, 32, 64
 * A24; 4, 128, 256, 512 A32), and the codes of the library's own kinds of
 * memory. */
#define BUS_SPACE_SHARED 0x8000u
#define BUS_SPACE_CONTROLLER 0x4000u
#define BUS_KIND_PROCESS 1u
#define BUS_KIND_PAGE 2u
#define BUS_KIND_WINDOW 4u

/* The miscellaneous attribute bit of normal operation. */
#define BUS_MISC_NORMAL_OPERATION 0x100u

#endif

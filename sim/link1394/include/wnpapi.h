/* The 1394 command library libwnpapi32.so: our stand-in for the outside
 * 1394 kit, in front of the simulated 1394 bus of the kdvxisim service.
 *
 * Three calls, each taking the address of a record whose byte 0 is the
 * operation; the library writes the status into byte 1.  All return 1 for
 * success (the call was taken; the record's status tells the outcome), 0
 * for a record the library cannot read (null, unknown operation) and 2
 * when the simulated bus cannot be reached ("Failed init").
 *
 * The records keep the order and widths of the kit's fields; fields that
 * hold an address, an event or a node handle are pointer-sized (the
 * records stay in the calling process).  The caller clears a record before
 * it fills it.
 *
 * Asynchronous operations (P_EXEC_ASYNC_CMD, P_GET_BUS_EVENT,
 * P_NOTIFY_ON_ACCESS) return at once with status 0 ("Pending"), or
 * already with the final status when the answer overtook the return
 * (callers examine it either way); the library's receiver thread writes
 * the final status (and for
 * P_EXEC_ASYNC_CMD the response code and, for a read, the data) into the
 * caller's record and memory and then sets the record's event.  So the
 * record and the memory must stay valid until the event is set or the
 * request was aborted (P_ABORT_1394_CMD).  A mapped area
 * (P_MAP_1394_ADDRESS) is the caller's memory: other nodes' writes to it
 * are copied there by the receiver thread, which then sets the events of
 * the P_NOTIFY_ON_ACCESS requests armed on it (one setting per arming).
 * P_GET_BUS_EVENT completes (status 1) at the next bus reset of its
 * adapter; a bus reset makes every node handle of the adapter stale
 * (status 5, "Invalid Handle").
 *
 * Threads: every call may come from any thread; the library's lock is
 * never held while a caller waits.  A reply of the bus is awaited at most
 * 10 s; then the request ends with status 4 ("Error").
 *
 * Statuses: 0 Pending, 1 Completed successfully, 2 Aborted, 3 Abort Failed,
 * 4 Error, 5 Invalid Handle, 6 No Device, 9 Failed due to bus reset, 10
 * Illegal Value, 13 Invalid command, 33 Area not mapped, 34 Area already
 * mapped, 128 Async request received no acknowledge.  Response codes: 0
 * Completed, 4 Conflict, 5 Data error (a bus error behind the link unit),
 * 7 Address error, 128 no acknowledge. */
#ifndef KDSIM_WNPAPI_H
#define KDSIM_WNPAPI_H

#include <stdint.h>

#include "winhost/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SendPAPICommand operations */
#define P_GET_HA_INFO 0
#define P_GET_DEV_INFO 1
#define P_EXEC_ASYNC_CMD 2
#define P_ABORT_1394_CMD 3
#define P_GET_BUS_EVENT 4
#define P_NOTIFY_ON_ACCESS 5
/* BusConfig operations */
#define P_GET_HANDLE 0
#define P_1394_BUS_RESET 7
#define P_MAP_1394_ADDRESS 15
#define P_UNMAP_1394_ADDRESS 16
#define P_RELEASE_HANDLE 21
#define P_READ_MAP_CONTENTS 22

/* statuses (byte 1) */
#define PS_PENDING 0
#define PS_SUCCESS 1
#define PS_ABORTED 2
#define PS_ABORT_FAILED 3
#define PS_ERROR 4
#define PS_INVALID_HANDLE 5
#define PS_NO_DEVICE 6
#define PS_BUS_RESET 9
#define PS_ILLEGAL_VALUE 10
#define PS_INVALID_COMMAND 13
#define PS_NOT_MAPPED 33
#define PS_ALREADY_MAPPED 34
#define PS_NO_ACK 128

/* transactions */
#define P_ASYNC_WRITE 32
#define P_ASYNC_READ 33

/* The first three bytes of every record. */
typedef struct {
    uint8_t operation;
    uint8_t status;
    uint8_t adapter;
} PAPI_HEAD;

/* P_GET_HA_INFO: the adapter's node count. */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[45];
    uint16_t node_count;
    uint8_t reserved2[2];
} PAPI_HA_INFO;

/* P_GET_DEV_INFO: node node_index's configuration ROM (its quadlets in
 * bus order, most significant byte first) and its 64-bit unique ID (two
 * big-endian words, high first). */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[43];
    uint16_t node_index;
    uint8_t config_rom[1024];
    uint8_t unique_id[8];
    uint8_t reserved2[4];
} PAPI_DEV_INFO;

/* P_EXEC_ASYNC_CMD: one asynchronous read (33) or write (32) of length
 * bytes at (address_high, address_low) of the node behind handle, to or
 * from data. */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved;
    uintptr_t handle;
    uint8_t reserved2[24];
    HANDLE event;
    uint8_t reserved3[5];
    uint8_t transaction;
    uint8_t reserved4;
    uint8_t response_code;
    uint8_t reserved5[2];
    uint8_t speed;
    uint8_t reserved6;
    uint16_t zero;
    uint8_t reserved7[10];
    uint32_t address_high;
    uint32_t address_low;
    uint8_t reserved8[8];
    void *data;
    uint32_t length;
    uint8_t reserved9[12];
} PAPI_ASYNC_CMD;

/* P_ABORT_1394_CMD: aborts the pending request whose record is given. */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[41];
    void *request;
    uint8_t reserved2[8];
} PAPI_ABORT_CMD;

/* P_GET_BUS_EVENT: event is set at the next bus reset (one = 1). */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[29];
    HANDLE event;
    uint8_t reserved2[8];
    uint32_t one;
    uint8_t reserved3[4];
} PAPI_BUS_EVENT;

/* P_NOTIFY_ON_ACCESS: event is set when another node writes the mapped
 * area at (address_high, address_low) holding memory, length bytes. */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[29];
    HANDLE event;
    uint8_t reserved2[8];
    void *memory;
    uint32_t length;
    uint32_t address_high;
    uint32_t address_low;
    uint8_t reserved3[12];
} PAPI_NOTIFY;

/* BusConfig P_GET_HANDLE: the handle of the node with that unique ID;
 * P_RELEASE_HANDLE gives it back. */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved;
    uintptr_t handle;
    uint8_t reserved2[32];
    uint32_t node_id_high;
    uint32_t node_id_low;
    uint8_t reserved3[4];
} PAPI_HANDLE_CFG;

/* BusConfig P_1394_BUS_RESET. */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[41];
} PAPI_BUS_RESET;

/* BusConfig P_MAP_1394_ADDRESS, P_UNMAP_1394_ADDRESS, P_READ_MAP_CONTENTS
 * (access 3: read and write). */
typedef struct {
    uint8_t operation, status, adapter;
    uint8_t reserved[44];
    uint8_t access;
    uint32_t address_high;
    uint32_t address_low;
    void *memory;
    uint32_t length;
    uint8_t reserved2[12];
} PAPI_MAP_CFG;

/* Returns 1 and the number of host adapters in the low byte of *info;
 * 2 ("Failed init") when the simulated bus cannot be reached. */
int GetPAPISupportInfo(uint32_t *info);
int SendPAPICommand(void *record);
int BusConfig(void *record);

/* Faults of this process's next requests (not a kit call): the next count
 * P_EXEC_ASYNC_CMD requests end with status (0: still "Pending" after the
 * event, twice; 4, 5, 9 or 128) or, with status 1, response_code (4, 5,
 * 128); status 255 with count n: the link unit sends no reply to the next
 * n command packets.  count 0 clears.  Returns 1, or 0 for another value. */
int kdsim_papi_fault(uint8_t status, uint8_t response_code, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif

// Control calls of the test interface driver (libtdrv32.so, prefix
// "tdrv"), reached by tests through the loader after TOVL loaded it.
#pragma once

#include <stdint.h>

enum tdrv_slot {
    TDRV_OPEN = 1, TDRV_CLOSE, TDRV_WRITE, TDRV_READ, TDRV_DOCMD, TDRV_MAP, TDRV_UNMAP, TDRV_LOCK,
    TDRV_UNLOCK, TDRV_INSTALL_SRQ, TDRV_INSTALL_INTR, TDRV_SET_INTR, TDRV_TOVLINFO, TDRV_ABORT
};

// What the last call of each kind passed.
struct tdrv_last {
    int32_t primary, secondary;
    char bracket[64], remote[64];  // "(null)" when none
    const void *info;
    int32_t flags, termchar, code, length, width;
    uint32_t timeout;
    uint32_t data;  // first 32-bit word of a docmd data block (0 when none)
    uint32_t size;  // the size a read asked for
    int32_t map_space;  // the last map: its space, first page and pages
    uint32_t map_page, map_pages;
};

// One docmd as the driver saw it: the block's first bytes as they came in.
struct tdrv_cmd {
    int32_t code, length, width;
    unsigned char data[128];
};

extern "C" {
// The docmds so far, oldest first; returns how many (at most size).
typedef int (*tdrv_commands_fn)(tdrv_cmd *out, int size);
typedef void (*tdrv_clear_commands_fn)(void);
// What the driver writes into a code's block (count bytes at offset),
// and the error it answers to that code (0 none).
typedef void (*tdrv_set_reply_fn)(int32_t code, uint32_t offset, const void *bytes, uint32_t count);
typedef void (*tdrv_set_code_answer_fn)(int32_t code, int error);
// VXI mode (read by getentry, so set it before the first open): the
// driver reports a VXI interface and opens logical addresses 0-255.
typedef void (*tdrv_set_vxi_fn)(int on);
// The first bytes of every later space-3 map (the device's registers) of
// a session at logical address la.
typedef void (*tdrv_set_registers_fn)(int32_t la, const void *bytes, uint32_t count);
// The resource-manager numbers (the layout of VORBA_CMD_VXI_RMDATA, at
// most VORBA_VXI_RMDATA_SIZE bytes) that the driver answers for la.
typedef void (*tdrv_set_rmdata_fn)(int32_t la, const void *bytes, uint32_t count);
// The error a docmd of that code answers when its first data word is
// `word`, and the one set_intr answers for that reason and value (0 none).
typedef void (*tdrv_set_word_answer_fn)(int32_t code, uint32_t word, int error);
typedef void (*tdrv_set_intr_answer_fn)(int32_t reason, int32_t value, int error);
// At most `windows` space-4 maps live at once (-1 no limit); a map beyond
// answers `error`.
typedef void (*tdrv_set_map_budget_fn)(int windows, int error);
// Maps the driver holds (each a buffer of its own, pages * 64 KB).
typedef int (*tdrv_maps_fn)(void);
// The value a peek (docmd 21) answers, written with the peek's width.
typedef void (*tdrv_set_peek_fn)(uint64_t value);
// Slots that getentry fills: bit n-1 for slot n (all 14 by default).
typedef void (*tdrv_set_slots_fn)(uint32_t mask);
// Calls of one entry so far (slot number; 0 counts getentry).
typedef int (*tdrv_count_fn)(int slot);
// Result of later calls of an entry.
typedef void (*tdrv_set_answer_fn)(int slot, int error);
typedef void (*tdrv_get_last_fn)(tdrv_last *out);
// A function that open runs before it answers, on the caller's thread
// (as a driver that looks for its device through other calls); 0 none.
typedef void (*tdrv_set_open_hook_fn)(void (*fn)(void));
// Queues bytes for reads on the session of that primary address.
typedef void (*tdrv_push_reply_fn)(int32_t primary, const char *data, uint32_t count, int end);
// Bytes written so far on that session.
typedef uint32_t (*tdrv_written_fn)(int32_t primary, char *buf, uint32_t size);
// Raise a service request or an interrupt from the driver's own thread.
typedef void (*tdrv_raise_srq_fn)(int32_t primary);
typedef void (*tdrv_raise_intr_fn)(int32_t primary, int32_t reason, int32_t value);
// The interrupt on every open session of that primary address.
typedef void (*tdrv_raise_intr_all_fn)(int32_t primary, int32_t reason, int32_t value);
// Waits until every raised event was handed to TOVL.
typedef void (*tdrv_flush_fn)(void);
// Values TOVL passed to the driver's interrupt-enable function, oldest
// first; returns how many (at most size).
typedef int (*tdrv_enable_calls_fn)(int *values, int size);
// Waits up to ms for the enable call at index (0 the oldest) and returns
// its value; -1 when none came in time.
typedef int (*tdrv_wait_enable_call_fn)(int index, uint32_t ms);
// 1 while the driver's interrupt-enable function is registered.
typedef int (*tdrv_registered_fn)(void);
// TOVL's answer through the get_intr_enable callback.
typedef int (*tdrv_query_enable_fn)(void);
// The driver thread's id (pthread_self of its event thread).
typedef uint64_t (*tdrv_thread_fn)(void);
}

/* The SCPI run time libkdqart32.so: the services every SCPI instrument
 * driver stands on.
 *
 * Every entry has C linkage and is bound by name, or by ordinal through the
 * library's kdh_ordinal_table where it has one (os_get_t 134, os_init 135,
 * os_mem_alloc2 137, os_mem_free 140, os_pause_p 142, os_pause_usec 143,
 * mem_alloc 240).  Entries return integer status codes and never throw.
 *
 * Card-service results (os_*, pos_*): 0 success, 3 a TOVL call failed,
 * 4 bad argument or no such card or instrument.
 *
 * Threads: every entry runs on its caller's thread.  The memory, time and
 * pause entries may be called from any thread, also from TOVL's handler
 * threads; a stream, a parse memory region or a string reader belongs to
 * one thread at a time (its user serialises). */
#ifndef KDQART_H
#define KDQART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* ---- Character streams ------------------------------------------------
 *
 * Codes 0-255 are data bytes; the codes above are events. */
#define QARTO_CODE_END 256       /* end of message */
#define QARTO_CODE_END_LF 257    /* line feed with END */
#define QARTO_CODE_GET 258       /* group execute trigger */
#define QARTO_CODE_DCL 259       /* device clear */
#define QARTO_CODE_UNTERM 260    /* unterminated (a response was missing) */
#define QARTO_CODE_INTR 261      /* interrupted (a message interrupted a response) */
#define QARTO_CODE_EOI 262       /* end of input */
#define QARTO_CODE_PUT_LF_END 266 /* written by the message loop: line feed with END */

/* Events of the control operation (slot 10). */
#define QARTO_CONTROL_INPUT_CLEARED 6 /* after device clear, unterminated or interrupted */
#define QARTO_CONTROL_MESSAGE_END 7   /* end of a program message */
#define QARTO_CONTROL_RESPONSE 8      /* a response begins */

typedef struct qarto_stream qarto_stream;

/* A stream's operation table, its 17 slots in order.  Every slot takes the
 * stream first and returns an int; every slot of a table is set (a slot a
 * kind does not implement does nothing and returns 0). */
typedef struct qarto_stream_ops {
    void (*kind)(void);                                   /* 0: the kind's constructor; identifies the kind, never called through the table */
    int (*close)(qarto_stream *s);                        /* 1 */
    int (*get_char)(qarto_stream *s);                     /* 2: the next code, 0-262 */
    int (*unget_char)(qarto_stream *s);                   /* 3: the next get returns the last code again */
    int (*get_block)(qarto_stream *s, char *buf, int n);  /* 4: bytes stored; stops before an event, which stays next */
    int (*put_char)(qarto_stream *s, int code);           /* 5 */
    int (*put_block)(qarto_stream *s, const char *data, int n);      /* 6 */
    int (*put_long_block)(qarto_stream *s, const char *data, int n); /* 7 */
    int (*call)(qarto_stream *s, int (*routine)(void *user), void *user); /* 8: routine(user) */
    int (*reserved)(qarto_stream *s);                     /* 9: does nothing */
    int (*control)(qarto_stream *s, int *event);          /* 10: a QARTO_CONTROL_* event number */
    int (*status)(qarto_stream *s);                       /* 11: characters still available (0: cannot tell) */
    int (*set_stb)(qarto_stream *s, int bits);            /* 12 */
    int (*clear_stb)(qarto_stream *s, int bits);          /* 13 */
    int (*read_stb)(qarto_stream *s);                     /* 14 */
    int (*write_sre)(qarto_stream *s, int mask);          /* 15 */
    int (*read_sre)(qarto_stream *s);                     /* 16 */
} qarto_stream_ops;

/* The head of every stream object: the get-character routine (called
 * directly on the lexer's fast path; the same routine as ops->get_char)
 * and the table.  A kind's record begins with it. */
struct qarto_stream {
    int (*get)(qarto_stream *s);
    const qarto_stream_ops *ops;
};

/* String reader: re-reads macro bodies, blocks and expressions.  The text
 * is the caller's and must outlive the reader. */
typedef struct qarto_string_stream {
    qarto_stream base;
    const char *text;
    int length;
    int position;
} qarto_string_stream;

/* Makes `stream` a reader over text[0..length).  0, or 4 for a null stream,
 * a negative length, or a null text with a positive length (the stream is
 * then left as it was). */
int string_open(qarto_string_stream *stream, const char *text, int length);
/* 0 (nothing to release); 4 for a null stream. */
int string_close(qarto_stream *stream);
/* The next byte (0-255), then QARTO_CODE_END on every call past the end.
 * A null stream reads as ended. */
int string_get_char(qarto_stream *stream);
/* Steps back one code: the next get repeats the last one (also the end).
 * 0; 4 for a null stream. */
int string_unget_char(qarto_stream *stream);
/* Stores up to n bytes until the end; returns the number stored (0 for a
 * null stream or buffer, or n <= 0). */
int string_get_block(qarto_stream *stream, char *buffer, int n);
/* The characters left (0 for a null stream). */
int string_status(qarto_stream *stream);
/* Does nothing; 0. */
int string_void(qarto_stream *stream);

/* ---- Parse memory -----------------------------------------------------
 *
 * A region lives in a caller's block: its first 16 bytes hold the header
 * {free pointer, address of the last usable byte}, the pieces follow.  A
 * piece is aligned as the block is (blocks are 8-byte aligned); memory is
 * not cleared.  Nothing is freed piece by piece: a mark taken with
 * mem_mark is released with mem_release. */
typedef struct qarto_mem_region {
    char *free;
    char *last;
} qarto_mem_region;

/* Sets the region up in block[0..size): free = block + 16, last = block +
 * (size rounded down to 8) - 1, and *region = block.  0, or 4 (nothing
 * changed) for a null block or region, a block not 8-byte aligned, or a
 * size below 16. */
int mem_init(void *block, int size, qarto_mem_region **region);
/* The free pointer, advanced by n rounded up to 8; null (nothing changes)
 * when the piece would pass the last byte, for n < 0 or a null region. */
void *mem_alloc(int n, qarto_mem_region *region);
/* The free pointer, and in *n (when not null) the bytes left; allocates
 * nothing.  Null (and *n = 0) for a null region. */
void *mem_alloc_max(int *n, qarto_mem_region *region);
/* Moves the free pointer to p + n rounded up to 8, so that the last piece
 * shrinks or grows in place; returns p.  Null (nothing changes) when p is
 * outside the region's pieces, n < 0, or the piece would pass the last
 * byte. */
void *mem_realloc(void *p, int n, qarto_mem_region *region);
/* The free pointer (null for a null region). */
void *mem_mark(qarto_mem_region *region);
/* Sets the free pointer back to `mark`.  0; 4 (nothing changes) for a null
 * region or a mark outside it. */
int mem_release(void *mark, qarto_mem_region *region);

/* ---- Memory of drivers ------------------------------------------------
 *
 * Every block sits behind a header of two pointers {next block of its
 * chain, owner instrument}.  A block given a driver record joins the head
 * of the allocation chain of the driver record's instrument (the record's
 * first word), which closing the instrument frees; one given none has no
 * owner.  n < 0 gives null, and so does a driver record whose first word
 * is null.  Null when memory is exhausted. */
void *os_mem_alloc(int n);
void *os_mem_calloc(int n); /* zero-filled */
void *os_mem_alloc2(int n, void *driver_record);
void *os_mem_calloc2(int n, void *driver_record); /* zero-filled */
/* Unlinks an owned block from its chain and frees it; null does nothing.
 * 0; 4 (nothing freed) for an owned block that is not in its owner's
 * chain. */
int os_mem_free(void *block);

/* ---- Time -------------------------------------------------------------
 *
 * The time advances with the host layer's clock (so it runs faster with
 * the clock's scale), starting from the wall time of the first reading. */

/* Seconds since 1970 and the millisecond part in microseconds (steps of
 * 1000).  0; 1 (outputs zeroed) when the time cannot be read.  Null
 * outputs are skipped. */
int os_time(long *seconds, long *microseconds);
/* The local time packed as date = year << 16 | month (0-11) << 8 | day and
 * time = hundredths << 24 | hour << 16 | minute << 8 | second, with the
 * hundredths (0-99) also in *hundredths.  0; 1 (outputs zeroed) when the
 * time cannot be read.  Null outputs are skipped. */
int os_get_t(unsigned *date, unsigned *time, int *hundredths);

/* Gives up the rest of the time slice; 0. */
int pos_yield(void);

/* ---- Pauses -----------------------------------------------------------
 *
 * Pauses last at least their time on the host layer's clock and never end
 * early.  Below the short-pause limit a pause spins and keeps the
 * processor; longer ones give it up (they sleep for all but their last
 * 2 ms and yield for the rest). */

/* Pauses `us` microseconds; 0 returns at once.  0; 4 for us < 0. */
int os_pause_usec(int us);
/* Pauses n x 10 ms.  0; 4 at once for n >= 214749 or n < 0. */
int os_pause_p(int n);

/* Runs the pause calibration: the cost of a counter read, of a shortest
 * pause, the short-pause limit and the spin loop's constant.  Bounded in
 * its steps; 0, or 1 when the clock did not allow a calibration (the
 * earlier calibration, if any, stays). */
int pos_setup_pausedata(void);
/* The calibration: overhead of a pause (us), loop constant (1-65536),
 * short-pause limit (us) and the cost of one counter read (us).  Null
 * outputs are skipped.  0; 1 (outputs untouched) before a calibration. */
int pos_get_pausedata(double *overhead_us, int *loop_constant, double *short_limit_us, double *read_time_us);

/* ---- The SCPI driver interface ----------------------------------------
 *
 * An SCPI driver is tables and handlers.  Drivers fill these records in
 * their static data, so their field order and the widths of their
 * non-pointer fields are fixed; pointer fields are pointer-sized and every
 * field sits at its natural alignment.  Only the driver record and the
 * hook record live in per-instrument memory. */

typedef struct qarto_exec_context qarto_exec_context;
typedef struct qarto_status_set qarto_status_set;
typedef struct qarto_macro_handle qarto_macro_handle;
typedef struct qarto_tree_node qarto_tree_node;

/* A routine address whose signature its field documents. */
typedef void (*qarto_routine)(void);

/* The driver's header function <X>_header_fn(code, answer, ...): 0 when it
 * answered, 1 for a code it does not know.  `answer` is a zeroed 8-byte
 * cell (12 bytes for requests 1 and 22); the further arguments are ints,
 * the driver record a pointer.  Called on the thread of os_open. */
typedef int (*qarto_header_fn)(int code, void *answer, ...);

/* Header requests and what the answer cell receives. */
#define QARTO_REQ_DESCRIPTION -1   /* address of the qarto_description */
#define QARTO_REQ_CARDSET 1        /* (answer, first la, cards, 0, driver record): qarto_cardset_answer, consecutive la */
#define QARTO_REQ_HAS_CARDSET2 21  /* returns 0 when request 22 is supported */
#define QARTO_REQ_CARDSET2 22      /* as 1, for logical addresses that are not consecutive */
#define QARTO_REQ_RECORD_BYTES 6   /* (answer, 0, 0, 1): int32 driver record bytes after its first word */
#define QARTO_REQ_PARSE_BYTES 23   /* int32 parse-memory bytes (taken as an unsigned 16-bit number) */
#define QARTO_REQ_REGISTERS 24     /* int32 number of status registers, 3 or 4 (4 adds OPER) */
#define QARTO_REQ_STATUS_TABLE 25  /* address of the status event table */
#define QARTO_REQ_STARTUP 26       /* qarto_startup_fn, called once the card set is accepted */
#define QARTO_REQ_DCL_CALLBACK 27  /* qarto_dcl_fn */
#define QARTO_REQ_TREE_ROOT 28     /* address of the root qarto_tree_level */
#define QARTO_REQ_COMMON_LEVEL 29  /* address of the common-command qarto_tree_level */
#define QARTO_REQ_DCL_ARGUMENT 30  /* int32 argument of the device-clear callback */

/* The answer area of requests 1 and 22 (12 bytes). */
typedef struct qarto_cardset_answer {
    int16_t accepted; /* non-zero: the cards form one instrument of the driver */
    int32_t word1, word2;
} qarto_cardset_answer;

typedef int (*qarto_startup_fn)(void *driver_record);
typedef int (*qarto_dcl_fn)(void *driver_record, int32_t argument);

/* The driver record: a zero-filled block of (request 6's answer + 8)
 * bytes, read as pointer slots: slot n at n x 8.  Slot 0 points at the
 * instrument record (set by os_open, never changed by the driver); the
 * driver data begins at slot 1 (record + 8).  The run time reads slot 3
 * (the qarto_description) and slot 13 (the flags word: bit 3, value 8,
 * the display-monitor flag). */
#define QARTO_DRIVER_SLOT(record, n) (((void **)(record))[n])
#define QARTO_DRIVER_DATA(record) ((void *)((char *)(record) + 8))
#define QARTO_DRIVER_DESCRIPTION_SLOT 3
#define QARTO_DRIVER_FLAGS_SLOT 13

/* The hook record: the run time makes a default one at os_open holding
 * only the driver record and its data; the driver's start-up installs its
 * own in the execution context. */
typedef struct qarto_hook_record {
    int (*device_clear)(void *driver_record, qarto_exec_context *context);           /* or null */
    int (*terminator)(void *driver_record, qarto_exec_context *context, int code);   /* or null */
    void *driver_data;   /* driver record + 8 */
    void *driver_record;
} qarto_hook_record;

/* The driver description record (answer of request -1, driver record
 * slot 3). */
typedef struct qarto_description {
    int32_t word0;
    char revision[8];           /* NUL-terminated; *IDN? */
    const char *model;          /* *IDN? */
    int32_t record_bytes;       /* request 6's answer */
    int32_t words[6];
    char name[8];
    qarto_routine routines[2];
    qarto_routine cardset_check; /* the driver's own, for requests 1 and 22 */
    int32_t word1;
    int32_t words2[2];
    int16_t shorts[2];
    const char *version;        /* SYSTem:VERSion?, or null for "1990.0" */
} qarto_description;

/* Command handler: (driver record, parameter block, response block or
 * null, context) -> status code. */
typedef int (*qarto_handler)(void *driver_record, void *parameters, void *response, qarto_exec_context *context);

/* Formatter: (output stream, field, user data, context) -> 0, -90 (an
 * indefinite response was written) or a status code. */
typedef int (*qarto_formatter)(qarto_stream *stream, void *field, void *user, qarto_exec_context *context);

/* A level of the command tree.  Drivers declare a level of n nodes with
 * QARTO_TREE_LEVEL_TYPE(n) and hand it out as a qarto_tree_level. */
typedef struct qarto_tree_level {
    int16_t id;           /* unique per level, indexes the macro overlay */
    int16_t count;
    int16_t default_node; /* index of the optional node, or -1 */
    const qarto_tree_node *nodes[]; /* sorted by keyword */
} qarto_tree_level;
#define QARTO_TREE_LEVEL_TYPE(n)        \
    struct {                            \
        int16_t id, count, default_node; \
        const qarto_tree_node *nodes[n]; \
    }

typedef struct qarto_param_descriptor qarto_param_descriptor;
typedef struct qarto_param_list {
    const struct qarto_param_list *next;
    const qarto_param_descriptor *descriptor;
} qarto_param_list;

/* Unit table entries end with a null name; names are upper case, stored
 * reversed (HZ as "ZH"); exponent -128: a multiplier prefix may come. */
typedef struct qarto_unit {
    const char *name;
    int16_t exponent;
} qarto_unit;

/* keywords: null-terminated, each in the tree_node keyword form; values:
 * one per keyword, or null (the value is the index). */
typedef struct qarto_enum_table {
    const char *const *keywords;
    const int16_t *values;
} qarto_enum_table;

/* Converter slots by parameter kind. */
enum { QARTO_KIND_DECIMAL, QARTO_KIND_STRING, QARTO_KIND_CHARACTER, QARTO_KIND_BLOCK, QARTO_KIND_NON_DECIMAL,
       QARTO_KIND_EXPRESSION, QARTO_KINDS };
struct qarto_param_descriptor {
    int16_t size;     /* value bytes in the parameter block */
    int16_t optional;
    const qarto_unit *units;
    const qarto_enum_table *enums;
    qarto_routine converters[QARTO_KINDS]; /* null: the kind is not allowed */
};

/* Response descriptor entries end with a null formatter; the response
 * block holds the fields in order, each at a multiple of 8 bytes. */
typedef struct qarto_response_entry {
    qarto_formatter formatter;
    int16_t size;
    void *user; /* pointer-sized: form_enum's qarto_enum_table */
} qarto_response_entry;

struct qarto_tree_node {
    const char *keyword; /* short form, NUL, rest of the long form, NUL */
    const qarto_tree_level *subtree;
    qarto_handler command;
    const qarto_param_list *command_params;
    int16_t command_block;
    qarto_handler query;
    const qarto_param_list *query_params;
    int16_t query_block;
    const qarto_response_entry *response;
    int16_t response_block;
    int16_t implied; /* -1 none */
};

/* Status event table rows; the row of positive code k at index k. */
#define QARTO_STATUS_EVENT 0
#define QARTO_STATUS_SET_COND 1
#define QARTO_STATUS_CLEAR_COND 2
#define QARTO_STATUS_QUEUE 3
#define QARTO_STATUS_NONE 4
typedef struct qarto_status_row {
    int16_t kind;
    int16_t target; /* register index, or the SCPI error number for kind 3 */
    int16_t bit;
} qarto_status_row;

/* ---- Execution context ------------------------------------------------
 *
 * 16 pointer slots in this order, then the compiled-path flag; the 16- and
 * 32-bit fields take a whole slot.  macro_depth is 1 on the compiled path
 * (instr_*), 0 in the message loop and one higher in each macro level: the
 * macro commands refuse to run at a depth other than 0.  compiled_path is
 * the flag drivers test to answer in native form (data in host byte order,
 * results left in the caller's memory): 1 only on the compiled path, 0 in
 * the message loop and in every macro it runs, whatever the depth. */
struct qarto_exec_context {
    const qarto_tree_node *node;
    intptr_t form; /* 0 command, 1 query */
    qarto_mem_region *parse_memory;
    void *parameters;
    void *response;
    qarto_stream *input;
    qarto_stream *output;
    qarto_status_set *status;
    intptr_t result;
    const qarto_tree_level *root;
    const qarto_tree_level *common;
    intptr_t response_state;
    qarto_mem_region *macro_memory;
    qarto_macro_handle *macro;
    intptr_t macro_depth;
    qarto_hook_record *hooks;
    intptr_t compiled_path; /* QARTO_COMPILED_PATH slot */
};
#define QARTO_COMPILED_PATH 16 /* the slot of compiled_path */

/* ---- Program interface --------------------------------------------------
 *
 * One thread opens, runs and closes instruments (the process state is not
 * locked); os_open and os_close hold TOVL's handler delivery while they
 * build or take apart an instrument.  Instrument ids are TOVL session ids
 * below 1024. */

/* Clears the process state (not the error callback, the trigger lines or
 * the single-map flag) and runs the pause calibration; its result (0
 * done, 1 failed).  A caller may pass one int argument; it is not read. */
int os_init(void);

/* Opens an instrument at a TOVL address of one card ("vxi,24") or a card
 * set ("vxi,(24,25)") for the driver's header function.  The instrument
 * id (> 0), or 0 with the reason in the open error (qarto_get_open_error,
 * QARTO_OPEN_*) and the TOVL error raised; a failure frees what it built
 * and leaves handler delivery released. */
int os_open(const char *address, qarto_header_fn header_fn);
#define QARTO_OPEN_NOT_STARTED 1     /* before os_init; no TOVL error */
#define QARTO_OPEN_REFUSED_SET 2     /* TOVL error 3 */
#define QARTO_OPEN_NO_MEMORY 3       /* 9 */
#define QARTO_OPEN_BAD_LIST 4        /* 1 */
#define QARTO_OPEN_CARD 5            /* iopen's */
#define QARTO_OPEN_INTERFACE 6       /* iopen's */
#define QARTO_OPEN_MAP 7             /* imap's, raised again */
#define QARTO_OPEN_TRIGGER 8         /* ionintr's, raised again */
#define QARTO_OPEN_DEVADDR 9         /* igetdevaddr's, raised again */
#define QARTO_OPEN_LU 10             /* igetlu's */
#define QARTO_OPEN_BAD_LU 11         /* 18 */
#define QARTO_OPEN_STATUS_BYTE 12    /* 9 */
#define QARTO_OPEN_STATUS_SET 13     /* 9 */
#define QARTO_OPEN_REFUSED_REQUEST 14 /* 8 */

/* 0, or 4 when id is not the session of the first card of an open
 * instrument. */
int os_close(int id);

/* Runs one program message (message[0..length)) and writes the reply,
 * NUL-terminated, into reply[0..reply_size).  The result of the SRQ check;
 * 0 with a line on standard error for an id the session table cannot hold
 * or that names no instrument; 4 for a null message with a positive
 * length, a negative length or a null reply (reply_size < 1). */
int qarto_exe(int id, const char *message, int length, char *reply, int reply_size);

int *qarto_get_open_error(void);
/* Installs routine(instrument id, SCPI error number) for every non-zero
 * error that enters an error queue; returns routine. */
typedef void (*qarto_error_fn)(int id, int error);
qarto_error_fn qarto_onerror(qarto_error_fn routine);
int qarto_overlap(int flag); /* 0 */
int qarto_get_overlap(void);
int qarto_get_int_level(void);
int pos_setserver(int flag); /* 0 */
int pos_getserver(void);

/* The interface records, newest first (a qarto_interface chain). */
extern void *qarto_gdata;

/* The session table: 1024 entries, one per TOVL session id, each a card
 * or interface record.  pos_isetqartodata also stores the record as the
 * session's TOVL user data and returns that call's result; both return 4
 * for an id outside 0-1023 (pos_igetqartodata then stores null). */
int pos_isetqartodata(int id, void *record);
int pos_igetqartodata(int id, void **record);

/* Card sets (instrument: the instrument record, driver record slot 0). */
/* Opens the cards of `address`, chained to the instrument; the first card
 * record, or null with the open error set and the cards opened so far
 * closed. */
void *pos_open_cards(void *driver_record, void *instrument, const char *address);
/* Low 16 bits 1 when the driver accepts the card set, else 0; the high
 * half the request's return value. */
int pos_validate_cardset(void *instrument, qarto_header_fn header_fn);
/* Closes each card's session, its window and handler, and frees the list. */
int pos_close_cardlist(void *first_card);

/* Card queries.  Logical addresses and codes are 16-bit; the resource
 * manager's record comes from ibusrminfo of the card's session. */
int pos_number_cards(int *count, void *instrument); /* 0 */
/* The k-th card (from 1): 0, 4 no such card, 3 the query failed; outputs
 * zeroed first. */
int pos_cardlist(int k, int *la, int *manufacturer, int *model, int *slot, void *instrument);
/* The same when la is the first card's: 1; else 0 in the low half, with
 * TOVL's error in the high half when the query failed. */
int pos_rmgr_cardlist(int la, int k, int16_t *la_out, int16_t *manufacturer, int16_t *model, uint8_t *slot,
                      int16_t *value, void *instrument);
void *pos_find_card(int la, void *instrument);    /* the card record, or null */
void *pos_card_address(int la, void *instrument); /* its A16 register window, or null */
/* Low 12 bits of the card's identification register; 0xFFFF for no card. */
int pos_rmgr_dev_mfrid(int la, void *instrument);
/* The model code; 0xFFFF for no card; 0 in the low half with TOVL's error
 * in the high half when the query failed. */
int pos_rmgr_dev_modelnum(int la, void *instrument);
/* Builds the card table (chained to the instrument) and stores its address
 * in *table: 16-bit count at 0, then per card k at 12 + 10k the 16-bit
 * manufacturer, model, logical address, A16 offset (0xC000 + 64 la) and
 * slot.  Returns the count; 0 and *table null when memory is exhausted. */
int get_card_list(void *driver_record, void **table);

/* ---- Card services ----------------------------------------------------
 *
 * Results: 0 success, 1 a device clear arrived, 2 timed out, 3 a TOVL call
 * failed, 4 bad argument, no such card, or slot taken.  `instrument` is
 * the instrument record (driver record slot 0); null gives 4.  Every call
 * runs on the caller's thread, except that routines given to
 * pos_setup_isr and pos_setup_trigger run on TOVL's handler thread (with
 * qarto_get_int_level 1).  The flags and lists these calls share with
 * those routines change only with TOVL's handler delivery held.
 *
 * Waits (pos_card_request, pos_wait_isr) hold delivery except while they
 * wait; each step is iwaithdlr(min(1000, the time left)) on the host
 * clock, and a wait TOVL's clean-up ends (129) counts as pos_send_dcl.
 * They never return 3: the clock is always readable. */

/* Takes the instrument for one operation: 0 when it was free (now in use),
 * else waits up to timeout_ms (0: no limit) for it: 0 taken, 1 device
 * clear, 2 still in use.  Any thread, also a handler. */
int pos_card_request(int timeout_ms, void *instrument);
/* Frees it (any thread, also another than the one that took it); 0. */
int pos_card_free(void *instrument);
/* Sets the device-clear flag and calls the driver's device-clear callback
 * (header request 27) with (driver record, request 30's argument), outside
 * the hold; 0. */
int pos_send_dcl(void *instrument);
/* iwaithdlr(1000); the argument is not read. */
int pos_waithdlr(int unused);

/* A card interrupt routine: (driver record, logical address, user1, user2,
 * interrupt value); 1 sets the instrument's interrupt-fired flag. */
typedef int (*qarto_isr_fn)(void *driver_record, int la, void *user1, void *user2, int value);
/* Sets up and arms the routine of the card at la, installs the run time's
 * dispatcher on the card's session and enables VXI signal interrupts:
 * 0, 4 no such card, 3 TOVL refused.  With overlap on, the dispatcher runs
 * os_srq_check after the routine. */
int pos_setup_isr(int la, qarto_isr_fn routine, void *user1, void *user2, void *instrument);
/* Removes the dispatcher (it returns once no routine runs) and disarms:
 * 0, 4 no such card, 3 TOVL refused. */
int pos_unsetup_isr(int la, void *instrument);
/* 0 at once (flag cleared) when the interrupt-fired flag is set; else waits
 * as pos_card_request does for it: 0, 1 or 2. */
int pos_wait_isr(int timeout_ms, void *instrument);

/* Trigger lines, index 0-7 TTL 0-7, 8-9 ECL 0-1, 10 external.  A trigger
 * routine: (owner's driver record, user1, user2); 1 sets the owner's
 * interrupt-fired flag.  Each interface has one slot per line. */
typedef int (*qarto_trigger_fn)(void *driver_record, void *user1, void *user2);
/* Reserves the line: 0; 3 index outside 0-10 or a line the interface
 * lacks; 4 another instrument holds it (on a latching interface: any other
 * of lines 0-9, unless index is 10). */
int pos_setup_trigger(int index, qarto_trigger_fn routine, void *user1, void *user2, void *instrument);
/* Frees and disarms every line of the instrument; 0. */
int pos_unsetup_trigger(void *instrument);
/* Arms every line of the instrument: 0; 4 a line without routine; 3 TOVL
 * refused (routing, the latch command 0x40000003 {mask, 10000} or
 * isetintr reason 3). */
int pos_arm_trigger(void *instrument);
/* Disarms them and programs the lines still armed: 0, 3 TOVL refused. */
int pos_disarm_trigger(void *instrument);
/* Assert, release or fire the line on the interface: 0; 4 index outside
 * 0-10 or a line the interface cannot release; 3 TOVL refused. */
int pos_trigger_on(int index, void *instrument);
int pos_trigger_off(int index, void *instrument);
int pos_send_trigger(int index, void *instrument);
/* The default trigger routine: 0. */
int SHAR_trg_null(void);
/* The routine that the run time installs with ionintr on every interface
 * session (trigger lines). */
void pos_trigger_handler(int session, int32_t reason, int32_t lines);

/* A24 windows of a card: `pages` 64 KB pages from `page` of its A24 space.
 * Returns the window (in the instrument's allocation chain), or null for
 * no such card, bad pages, or a map TOVL refused other than for want of
 * windows.  While TOVL has map windows the window is mapped at setup;
 * once it runs out, the newest of those gives its mapping up and later
 * windows are mapped by os_a24_on and unmapped by os_a24_off.  Drivers
 * bracket every access with os_a24_on/os_a24_off.
 *
 * Single-map mode (pos_one_vxi_map 1): os_a24_on switches the interface's
 * one window to this one and HOLDS HANDLER DELIVERY until os_a24_off
 * switches it back; a driver must not wait (pos_card_request,
 * pos_wait_isr, iwaithdlr) between the two.  A null from os_a24_on leaves
 * no hold.  The switch (icmd 0x40000005) carries the interface's 32-bit
 * address word: the low 32 bits of the window's address (setup and
 * os_a24_off send those of the card's A16 block).
 *
 * Drivers read and write the A16 block (pos_card_address) and the windows
 * only through the host's register accessor (kdh_access_read and
 * kdh_access_write, winhost/access.h), never by plain dereference, so a
 * backplane model behind the mapping sees every access. */
void *pos_setup_a24(int la, int page, int pages, void *instrument);
char *os_a24_on(void *window); /* its address, or null when it cannot be mapped */
int os_a24_off(void *window);  /* 0; 4 null window */
/* Unmaps and frees the window; 0; 4 null window. */
int os_unsetup_a24(void *window);
/* 1 when the interface has a single map window (single-map mode), else 0.
 * Takes no argument; a value a caller passes anyway is not read. */
int pos_one_vxi_map(void);

/* The display monitor.  driver_data is the driver record + 8.  The monitor
 * area follows the flags word (slot 13) at QARTO_MONITOR_OFFSET bytes from
 * the record. */
#define QARTO_FLAG_DISP_MON 0x8  /* flags word: DISPlay:MONitor on */
#define QARTO_FLAG2_MONITOR 0x20 /* second flags word: the monitor runs */
#define QARTO_MONITOR_OFFSET ((QARTO_DRIVER_FLAGS_SLOT + 1) * 8)
#define QARTO_MONITOR_TEXT_MAX 160
typedef struct qarto_monitor_area {
    uint32_t flags2;                         /* the second flags word */
    char line[24];                           /* the monitor line, 23 characters and a NUL */
    int16_t width;                           /* width of the text area */
    int16_t counters[3];
    char text[QARTO_MONITOR_TEXT_MAX + 1];   /* width characters and a NUL */
} qarto_monitor_area;
/* Sets the flags, blanks the line and the text to `width` (0 to
 * QARTO_MONITOR_TEXT_MAX) and clears the counters: 0, 4 bad width or null. */
int ui_monitor_on(void *driver_data, int width);
/* Clears the DISPlay:MONitor flag: 0, 4 null. */
int ui_monitor_off(void *driver_data);

/* Runs the instrument's SRQ callback when a service request is pending
 * (and clears it); its result, else 0. */
int os_srq_check(void *driver_record);

/* ---- Status set -------------------------------------------------------
 *
 * Registers 0 STB (its bits live in the status-byte object), 1 ESR, 2
 * QUES, 3 OPER.  Made by os_open; the queue holds size entries. */
/* 0, or -56 (nothing made) when memory is exhausted or count is outside
 * 1-4.  The set's memory is chained to the hook record's driver record. */
int status_open(qarto_status_set **set, int count, int queue_size, const qarto_status_row *table,
                qarto_hook_record *hooks);
/* Index 0 binds the status-byte object (the other arguments are not
 * read); 1..count-1 set the filters, parent and summary bit value.  0; 4
 * for a null set, an index outside 0..count-1 or a parent not below the
 * index. */
int status_register_init(qarto_status_set *set, int index, int positive, int negative, int parent, int summary,
                         qarto_stream *status_byte);
int status_close(qarto_status_set *set); /* 0; null does nothing */

/* ---- Status model -----------------------------------------------------
 *
 * A status code is 0 (nothing), negative (a row -code of the run time's
 * table, codes -1..-62; other negative codes post nothing) or positive (row
 * code of the driver's status event table, which the driver sizes).  Every
 * call that changes or reads-and-clears a register holds TOVL's handler
 * delivery (iholdintr) for its duration, so it may be called from any
 * thread, also from TOVL's handler thread; status_write_noprotect is for
 * callers that already hold it.  Register indexes: 0 STB (its enable is the
 * SRE), 1 ESR, 2 QUES, 3 OPER.  A null set, or an index the set does not
 * have, gives 4 and changes nothing (the writes: 1, nothing posted). */

/* Posts `code` with a pointer-sized extra value that a queued error keeps
 * (drivers pass a text; the run time passes null).  Returns 1. */
int status_write(qarto_status_set *set, int code);
int status_write_ptr(qarto_status_set *set, int code, const void *extra);
int status_write_noprotect(qarto_status_set *set, int code, const void *extra);
/* Event bits (register 1-3: read and cleared; 0: the status byte, not
 * cleared).  0 or 4. */
int status_event_read(qarto_status_set *set, int index, uint16_t *value);
/* Enable mask (index 0: SRE, bit 6 masked off on write).  0 or 4. */
int status_enbl(qarto_status_set *set, int index, int value);
int status_enbl_read(qarto_status_set *set, int index, uint16_t *value);
/* Condition (index 0: the status byte) and the transition filters of
 * registers 1-3.  0 or 4. */
int status_cond_read(qarto_status_set *set, int index, uint16_t *value);
int status_rise(qarto_status_set *set, int index, int value);
int status_rise_read(qarto_status_set *set, int index, uint16_t *value);
int status_fall(qarto_status_set *set, int index, int value);
int status_fall_read(qarto_status_set *set, int index, uint16_t *value);
/* For a positive code: *value = 1 when the condition bit its row names is
 * set (kind 2: clear), else 0.  0 or 4. */
int status_read(qarto_status_set *set, int code, uint16_t *value);
/* Reads (and clears) the event registers from the highest index to 1;
 * the queue stays.  0 or 4. */
int status_cls(qarto_status_set *set);
/* The oldest queued error (0 when empty) and its extra value.  0 or 4. */
int status_queue_read(qarto_status_set *set, int *number);
int status_queue_read_ptr(qarto_status_set *set, int *number, const void **extra);
/* TOVL's hold and release of handler delivery, for drivers changing a
 * register themselves; both arguments are accepted and not read (callers
 * without them pass null).  0. */
int status_non_preemptable(void *set, void *status_byte);
int status_preemptable(void *set, void *status_byte);
/* Calls the qarto_onerror routine with (instrument id, number) when number
 * is not 0 and a routine is installed.  0. */
int kdsl_error(qarto_status_set *set, int number, qarto_hook_record *hooks);

/* The error queue: a ring of size + 1 entries.  error_write stores the
 * number (queue full: nothing; last free entry: -350 in its place; both
 * return 1, else 0) and sets the ESR bit of the number's class, also when
 * nothing or -350 was stored (-350 sets bit 3 too).  error_read gives the
 * oldest entry (number 0, extra null, when empty); 0. */
typedef struct qarto_error_queue qarto_error_queue;
int error_open(qarto_error_queue **queue, int size, qarto_status_set *set); /* 0 or -56 */
int error_write(qarto_error_queue *queue, int number, const void *extra);
int error_read(qarto_error_queue *queue, int *number);
int error_read_ptr(qarto_error_queue *queue, int *number, const void **extra);
int error_close(qarto_error_queue *queue); /* 0; null does nothing */

/* Message texts: the main table (0, -100..-440), the module table, and
 * main-then-module ("" when neither knows the number).  Static texts. */
const char *status_string(int number);
const char *status_string2(int number);
const char *lookup_error_string(int number);

/* ---- Ready-made handlers (qarto_handler) --------------------------------
 *
 * They take the status set from the context.  Parameter block: the
 * parameter's kind word at the slot, the value 8 bytes on (decimal: int16
 * as param_int16 stores it; non-decimal: uint32); the STATus handlers read
 * the register index as the block's first 16-bit word and their parameter
 * slot at 8.  Responses: int16 at 0 (form_int16_nr1); syst_err_q {int32
 * number, text at 8}; com_idn_q {int16 length, text at 8}; syst_vers_q and
 * com_disp_mon_str_q a text at 0.  Bad values give -11. */
int com_cls(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_ese(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_ese_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_esr_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_sre(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_sre_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_stb_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int stat_cond_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int stat_even_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int stat_enab_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int stat_enab(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_stat_pres(void *record, void *parameters, void *response, qarto_exec_context *context);
int syst_err_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int syst_vers_q(void *record, void *parameters, void *response, qarto_exec_context *context);
/* 73 bytes of the context's parse memory (-56 when it has none left). */
int com_idn_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_disp_mon(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_disp_mon_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_disp_mon_null(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_disp_mon_num_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_disp_mon_str_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int ds_ui_clear(void);

/* ---- Lexer --------------------------------------------------------------
 *
 * lex reads one token from a stream into a token record and returns its
 * code (QARTO_TOK_*) or a negative status code; it never stops the stream
 * (after a fault the caller decides what to skip).  A string's text lives
 * in the parse memory given to lex.  A stream belongs to one thread. */
#define QARTO_TOK_SEMICOLON 1
#define QARTO_TOK_TERMINATOR 2
#define QARTO_TOK_TRIGGER 3
#define QARTO_TOK_WHITE 4
#define QARTO_TOK_CLOSE 5
#define QARTO_TOK_AT 6
#define QARTO_TOK_COMMA 9
#define QARTO_TOK_STAR 10
#define QARTO_TOK_QUERY 11
#define QARTO_TOK_COLON 12
#define QARTO_TOK_NON_DECIMAL 13
#define QARTO_TOK_DECIMAL 14
#define QARTO_TOK_STRING 15
#define QARTO_TOK_OPEN 16
#define QARTO_TOK_MACRO_PARAM 17
#define QARTO_TOK_BLOCK 18
#define QARTO_TOK_MNEMONIC 19
#define QARTO_TOK_MNEMONIC_QUERY 20
#define QARTO_TOK_MNEMONIC_COLON 21

/* The token record.  A decimal number is (-1 if sign) x the 16-digit
 * integer digits[0..15] (most significant first, no leading zero) x
 * 10^exponent; its suffix is upper case, suffix_length characters, not
 * NUL-terminated; suffix_exponent and unit are set by the unit lookup. */
typedef struct qarto_token {
    union {
        struct {
            int16_t sign;
            uint8_t digits[16];
            int16_t exponent;
            int16_t suffix_length;
            char suffix[13];
            int16_t suffix_exponent; /* kept apart from the 13th character */
            int16_t unit;
        } number;
        struct {
            int16_t base; /* 2, 8, 16 */
            uint32_t value;
        } non_decimal;
        struct {
            int16_t length;
            char *text; /* NUL-terminated, in parse memory */
        } string;
        struct {
            int32_t length;
            int16_t indefinite;
        } block;
        struct {
            int16_t length;
            char text[13]; /* NUL-terminated */
        } mnemonic;
        int16_t macro_parameter; /* 1-9 */
    };
} qarto_token;

int lex(qarto_stream *stream, qarto_token *token, qarto_mem_region *parse_memory);
/* Pushes the last code back for codes 2, -102, -13 and -12; 0. */
int lex_back(qarto_stream *stream, int code);
/* Drops codes up to a line feed or an event other than 258 and pushes that
 * one back; 0. */
int lex_cleanup(qarto_stream *stream);
int lex_toupper(int code);
/* The number scanner: `first` is the code already read (digit, ".", "+" or
 * "-"); fills token->number; 14 or a status code. */
int lex_dec_rest(qarto_stream *stream, qarto_token *token, int first);
/* After "E": white space, sign and digits into *exponent; 0, -17 (no
 * digit) or -45 (too large). */
int lex_exponent(qarto_stream *stream, int *exponent);
/* Reads a block's bytes (after its header token) into buffer[0..size);
 * *count the bytes stored.  0 or a status code. */
int lex_block(qarto_stream *stream, int indefinite, char *buffer, int size, int *count);
/* After "(": copies the expression text up to its matching ")" (not
 * copied, no NUL added) to *write, advancing *write and lowering *room.
 * 0 or a status code. */
int lex_expression(qarto_stream *stream, char **write, int *room);
int do_lex_expression(qarto_stream *stream, char **write, int *room, int depth);

/* ---- Units and number conversion ----------------------------------------*/

/* The 1-based entry of `units` that the suffix names, its exponent in
 * *exponent; 0 when none does. */
int check_suffix(int length, const char *suffix, const qarto_unit *units, int *exponent);
/* Sets the token's unit and suffix exponent: 0, -9 (a suffix but no
 * table) or -31 (no unit matches). */
int resolve_suffix(qarto_token *token, const qarto_unit *units);
/* A decimal token times 10^extra: 0 or -11 (out of range; the double: the
 * total exponent outside -400..400).  Integers round half away from
 * zero; the unsigned forms ignore the sign; bool: magnitude >= 0.5. */
int cvt_acd_short(const qarto_token *token, int16_t *result, int extra);
int cvt_acd_long(const qarto_token *token, int32_t *result, int extra);
int cvt_acd_ushort(const qarto_token *token, uint16_t *result, int extra);
int cvt_acd_ulong(const qarto_token *token, uint32_t *result, int extra);
int cvt_acd_dbl(const qarto_token *token, double *result, int extra);
int cvt_acd_bool(const qarto_token *token, int16_t *result, int extra);

/* ---- Parameter converters -------------------------------------------------
 *
 * Each returns 0 or a status code and writes only its value area (layouts
 * below: offsets in bytes).  The run time's converters have no MIN/MAX: a
 * driver that takes MIN/MAX puts param_enum in the character slot of the
 * same descriptor and reads the slot's kind word. */
typedef int (*qarto_decimal_converter)(qarto_token *token, qarto_exec_context *context, void *value,
                                       const qarto_unit *units);
typedef int (*qarto_token_converter)(qarto_token *token, qarto_exec_context *context, void *value);
typedef int (*qarto_character_converter)(qarto_token *token, qarto_exec_context *context, void *value,
                                         const qarto_enum_table *enums);
typedef int (*qarto_expression_converter)(qarto_exec_context *context, void *value, int in_macro,
                                          qarto_stream *stream, qarto_mem_region *parse_memory);
typedef int (*qarto_block_converter)(qarto_token *token, qarto_exec_context *context, void *value, int in_macro,
                                     qarto_stream *stream, qarto_mem_region *parse_memory,
                                     qarto_mem_region *macro_memory);

/* Decimal: the value at 0, the unit index (int16) after it (int16 at 2,
 * int32/float at 4, double at 8). */
int param_int16(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_uint16(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_int32(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_uint32(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_float32(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_float64(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
/* Suffix unit "/" [prefix] "S": the exponent after "/" is subtracted; a
 * number without a suffix is taken as it is (unit 0). */
int param_float32_pers(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_bool_nrf(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units); /* int16 */
/* Character: bool and enum an int16; param_char the text, NUL-terminated
 * (13 bytes). */
int param_bool_char(qarto_token *t, qarto_exec_context *c, void *value, const qarto_enum_table *enums);
int param_enum(qarto_token *t, qarto_exec_context *c, void *value, const qarto_enum_table *enums);
int param_char(qarto_token *t, qarto_exec_context *c, void *value, const qarto_enum_table *enums);
/* String: the text's address.  Non-decimal: uint32 value, int16 base at 4. */
int param_string(qarto_token *t, qarto_exec_context *c, void *value);
int param_non_decimal(qarto_token *t, qarto_exec_context *c, void *value);
/* Blocks and simple expressions: {int16 length, address at 8} in parse
 * memory (-52 when it has no room). */
int param_short_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                      qarto_mem_region *pm, qarto_mem_region *macro_memory);
int param_short2_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                       qarto_mem_region *pm, qarto_mem_region *macro_memory);
int param_short4_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                       qarto_mem_region *pm, qarto_mem_region *macro_memory);
int param_short8_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                       qarto_mem_region *pm, qarto_mem_region *macro_memory);
int param_short16_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                        qarto_mem_region *pm, qarto_mem_region *macro_memory);
int param_simple_expr(qarto_exec_context *c, void *value, int in_macro, qarto_stream *s, qarto_mem_region *pm);
/* The address of the first qarto_channel (null never: an empty list is
 * -6), the elements in parse memory. */
typedef struct qarto_channel {
    struct qarto_channel *next;
    int32_t channel;
    int16_t kind; /* 1 channel or range end, 11 range start, 0 card before "(", 2 in a group, 12 range start in a group */
} qarto_channel;
int param_channel_list(qarto_exec_context *c, void *value, int in_macro, qarto_stream *s, qarto_mem_region *pm);

/* The keyword comparison of the command tree: 0 when text[0..length) is
 * the keyword's short or long form (letters of the keyword compared as
 * upper case), 1 when it sorts after the keyword, -1 before. */
int compare(const char *text, int length, const char *keyword);

/* Text conversions for callers outside the parser.  On a fault the status
 * code is posted to instrument `id`'s status set (when it names one), *flag
 * is set to 1 and the result is 0. */
int char_to_enum(const qarto_enum_table *enums, const char *text, int id, int *flag);
int char_to_bool(const char *text, int id, int *flag);
/* buffer: 13 bytes. */
int char_to_char(char *buffer, const char *text, int id, int *flag);
/* The short form of the keyword with `value` into buffer (13 bytes; empty
 * when none); its length + 1. */
int enum_to_char(char *buffer, const qarto_enum_table *enums, int value);

/* ---- Command tree search and message loop ----------------------------
 *
 * A keyword SHORT, NUL, REST, NUL matches a mnemonic that is SHORT or
 * SHORT + REST (compare).  A node whose short form ends in "*" (or whose
 * implied value is -2) takes a numeric suffix: CHAN*\0NEL\0 matches CHAN,
 * CHAN3, CHANNEL and CHANNEL3, the number (1 when none is given, at most
 * 65535) joining the header's values.  Every implied value of 0 and above
 * of a node the header passes joins them too (-1 and -2 add none).  The
 * parser and the loop belong to one thread. */
#define QARTO_PATH_VALUES 8
#define QARTO_CONTROL_END_LOOP -60    /* handler result: end the loop after this unit */
#define QARTO_CONTROL_RESET_PATH -61  /* handler result: the header path goes back to the root */
#define QARTO_CONTROL_TRIGGER -62     /* handler result: run the common level's "_TRG" node next */

/* The header path kept between the units of one message: the level a
 * header starts at and the numeric values collected so far. */
typedef struct qarto_header_path {
    const qarto_tree_level *level;
    int16_t count;
    int16_t values[QARTO_PATH_VALUES];
} qarto_header_path;

/* The parser of one input stream.  parse_open fills the first eight
 * fields; the rest is the unit being parsed. */
typedef struct qarto_parser {
    qarto_stream *input;
    int in_macro;          /* a macro body: "$n" parameters are taken */
    qarto_header_path *path;
    qarto_exec_context *context;
    qarto_mem_region *parse_memory;
    qarto_mem_region *macro_memory;
    const qarto_tree_level *root;
    const qarto_tree_level *common;
    void *macro_build;     /* a macro body's compilation (in_macro), else null */
    const qarto_param_list *params; /* the next parameter's descriptor */
    int offset;            /* its slot in the parameter block */
    int block_size;
    int last;              /* the last token code (or lexer fault) read */
    qarto_token token;
} qarto_parser;

/* The node of `level` (not its macro overlay) whose keyword the mnemonic
 * token matches, by binary search; null when none does. */
const qarto_tree_node *look_up_tree(const qarto_tree_level *level, const qarto_token *token);
/* The node the mnemonic names at the path's level: the macro overlay first
 * (macros enabled), then the level; else through the default nodes, whose
 * implied values join the path's values.  Null (values as they were) when
 * not found, also for a suffix node, which search_num_head finds. */
const qarto_tree_node *search_tree(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro);
/* The node of a mnemonic with a numeric suffix (see above); its number
 * joins the values.  Null when not found. */
const qarto_tree_node *search_num_head(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro);
/* The path at the root, no values; 0. */
int sem_root_head(qarto_header_path *path, const qarto_tree_level *root);
/* A compound element "MNEM:": the path moves to its node's subtree.  0,
 * -32 not found, -33 the node has no subtree. */
int sem_head_ele(const qarto_token *token, qarto_header_path *path, qarto_macro_handle *macro);
/* The last element of a header (the path itself stays): finds the node,
 * descends through default nodes until one has a handler for `form`,
 * takes the parameter block from parse memory (zeroed, at least the size
 * its values and parameter list need), writes the values at its start and
 * sets the context's node, form and block.  0, -32, -33 or -56. */
int sem_head_comp(const qarto_token *token, qarto_exec_context *context, int *offset, const qarto_param_list **list,
                  qarto_header_path *path, int form, qarto_mem_region *parse_memory, qarto_macro_handle *macro);
/* A common command (after "*"), in the common level only.  0, -32, -33 or
 * -56; *offset 0. */
int sem_common(const qarto_token *token, qarto_exec_context *context, int *offset, const qarto_param_list **list,
               int form, qarto_mem_region *parse_memory, const qarto_tree_level *common);
/* One parameter token (code) into the block: the kind word at the slot,
 * the converter's value behind it; omitted optional slots are -1.  0, a
 * data-not-allowed code (-46..-50), -38 (no parameter expected) or the
 * converter's code. */
int parse_parameter(const qarto_param_list **list, int code, qarto_exec_context *context, int *offset,
                    qarto_parser *parser);
/* The slots left after the last parameter: -1 in each; -37 when one is
 * not optional, else 0. */
int sem_check_parm(const qarto_param_list **list, qarto_exec_context *context, int *offset);
/* Stores the arguments and resets the unit state; 0 (4 for a null
 * parser). */
int parse_open(qarto_parser *parser, qarto_stream *input, int in_macro, qarto_header_path *path,
               qarto_exec_context *context, qarto_mem_region *parse_memory, qarto_mem_region *macro_memory,
               const qarto_tree_level *root, const qarto_tree_level *common);
/* One message unit: 0 (the context holds node, form and block), -100 an
 * empty unit, -101 a group execute trigger, -102 device clear, -103 end of
 * input, -12/-13 unterminated/interrupted, or a status code.  *end is 1
 * when the unit ended with a terminator, 0 with ";".  After a command
 * error the stream is left where the fault was (a terminator or trigger
 * that caused it pushed back); after another fault the rest of the unit
 * is read. */
int parse_message_element(qarto_parser *parser, int *end);
/* Runs the unit in the context: a query first gets its response block from
 * parse memory (-56 when none is left, also in *response).  The handler's
 * result. */
int eval_op_info(qarto_exec_context *context, void **response);
/* The common level's "_TRG" node (null: none) and its form (1 when it has
 * no command handler). */
const qarto_tree_node *tree_find_trg(const qarto_tree_level *common, int *form);
/* The response descriptor for a unit run in `form`: the node's, or a
 * command-form macro's own. */
const qarto_response_entry *tree_response(const qarto_tree_node *node, int form);

/* The message loop: runs program messages from `input` against the tree,
 * responses to `output`, until the input ends (-1); 0 at once for a null
 * macro handle; the context's result word when a handler ended the loop
 * with -60.  parse_memory[0..size) (8-byte aligned) is the memory of each
 * unit; -1 at once for a null stream or a block mem_init refuses. */
int kdsl(qarto_stream *input, qarto_stream *output, void *parse_memory, int size, const qarto_tree_level *root,
         const qarto_tree_level *common, qarto_status_set *status, qarto_macro_handle *macro,
         qarto_hook_record *hooks);
/* The hook record's message-terminator hook (driver record, context,
 * code); its result, 0 without one. */
int kdsl_pmt(qarto_exec_context *context, int code);
/* The device-clear hook (driver record, context), then the instrument's
 * device-clear flag is cleared; the hook's result, 0 without one. */
int kdsl_dcas(qarto_exec_context *context);

/* ---- Compiled call path -------------------------------------------------
 *
 * The instrument's own context runs one handler: parse memory released to
 * the instrument's mark, form and blocks set, and the compiled-path clear
 * routine (installed by instr_clear) run first when a device clear came.
 * Parameter and response blocks are the caller's.  An id that is no open
 * instrument writes "error: invalid instrument id\n" to standard error,
 * except where noted.  One thread. */
typedef int (*qarto_pmt_fn)(void *driver_record, qarto_exec_context *context, int code);
typedef int (*qarto_clear_fn)(void *driver_record, qarto_exec_context *context);
typedef int (*qarto_srq_fn)(int id);
/* handler(driver record, parameters, null, context); a non-zero result is
 * posted.  The SRQ check's result (0 for a bad id; 0 and nothing run for a
 * null handler or routine, here and below). */
int instr_send(int id, qarto_handler handler, void *parameters);
/* The same in the query form with the response block; the handler's
 * result (0 for a bad id). */
int instr_query(int id, qarto_handler handler, void *parameters, void *response);
/* routine(driver record, context, 0) as instr_send runs a handler. */
int instr_pmt(int id, qarto_pmt_fn routine);
/* A device clear to the instrument (pos_send_dcl) and routine installed as
 * the clear routine; pos_send_dcl's result (0; 4 for a bad id). */
int instr_clear(int id, qarto_clear_fn routine);
/* The instrument's context; null for a bad id (no message). */
qarto_exec_context *instr_misc(int id);
/* The tree root / the common level; null for a bad id (no message). */
const qarto_tree_level *instr_lang(int id);
const qarto_tree_level *instr_com_lang(int id);
/* Installs routine(id) as the SRQ callback of os_srq_check; 0 (nothing
 * for a bad id, no message). */
int instr_onsrq(int id, qarto_srq_fn routine);
/* The status byte into *byte (0 for a bad id, no message); 0. */
int instr_poll(int id, uint8_t *byte);

/* ---- Macros -----------------------------------------------------------*/

/* Sets up the macro area in memory[0..size) (8-byte aligned) for the
 * command tree under root (null: no tree): the handle, expansion on when
 * enable is non-zero, an overlay entry per level id.  Null when the area
 * cannot hold them. */
qarto_macro_handle *macro_open(void *memory, int size, int enable, const qarto_tree_level *root);

/* A macro is a label (a header of mnemonics, a letter then letters,
 * digits and "_", at most 12 each, the last may end in "?" for a query
 * macro) and a body of program message units with "$1".."$9" in parameter
 * positions.  The body is compiled at definition into the macro area, and
 * the label enters an overlay of the command tree that the header search
 * looks at first while expansion is on (off after os_open).  A body names
 * only macros defined before it.  The macro commands refuse to run inside
 * a macro or on the compiled path (macro_depth != 0): -41.
 * Codes: -5 no macro memory (-321), -30 "$n" outside a body (-181), -34
 * the label has a macro of that form (-277), -35 bad label (-273), -36 no
 * such label (-278), -41 (-183), -42 a fifth macro level (-276). */

/* Defines a macro: -61 (the loop resets its header path) or a code; on a
 * failure the other macros stay as they were. */
int mac_create(const char *label, const char *body, int length, qarto_exec_context *context);
int mac_emc(int value, qarto_macro_handle *macro); /* expansion on when value != 0; 0 (4 null handle) */
int mac_emc_q(qarto_macro_handle *macro);          /* 1 when on */
/* The body of a label (in the macro area, valid until the next change):
 * 0 or -36. */
int mac_gmc(const char *label, const char **body, int *length, qarto_macro_handle *macro);
/* Removes every macro / one: -61, -41 or -36.  Removing one builds the
 * others again; one that no longer builds is removed too. */
int mac_pmc(qarto_exec_context *context);
int mac_pim(const char *label, qarto_exec_context *context);

/* The handler of macro nodes: the caller's parameters substituted, each
 * unit run one macro level deeper; the responses of its queries are left
 * for form_macro_response (the context's form becomes 1). */
int macro_exec_rout(void *record, void *parameters, void *response, qarto_exec_context *context);

/* Handlers for the driver's common level.  Parameters: the label a string
 * (param_macro_string), the body a block (param_macro_block; com_dmc2
 * also takes a string); *EMC a decimal (param_int16).  Responses: *EMC?
 * int16 (form_int16_nr1); *GMC? {int16 length, body at 8}
 * (form_def_block); *LMC? the macro handle (form_lmc_special). */
int com_dmc(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_dmc2(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_emc(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_emc_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_gmc_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_lmc_q(void *record, void *parameters, void *response, qarto_exec_context *context);
int com_pmc(void *record, void *parameters, void *response, qarto_exec_context *context);
int kdsl_pim(void *record, void *parameters, void *response, qarto_exec_context *context); /* *RMC label */

/* The label: {int16 length, text at 8} (value size 16). */
int param_macro_string(qarto_token *t, qarto_exec_context *c, void *value);
/* The body, read into the free end of the macro area without reserving
 * it: {int16 length, bytes at 8} (value size 16).  A definite block larger
 * than the free macro memory is read and dropped: -5. */
int param_macro_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                      qarto_mem_region *pm, qarto_mem_region *macro_memory);
/* The raw converters of macro parameters: the token as it came, converted
 * by the substituted position's converter when the macro runs. */
int param_raw_decimal(qarto_token *t, qarto_exec_context *c, void *value, const qarto_unit *units);
int param_raw_string(qarto_token *t, qarto_exec_context *c, void *value);
int param_raw_char(qarto_token *t, qarto_exec_context *c, void *value, const qarto_enum_table *enums);
int param_raw_block(qarto_token *t, qarto_exec_context *c, void *value, int in_macro, qarto_stream *s,
                    qarto_mem_region *pm, qarto_mem_region *macro_memory);
int param_raw_non_decimal(qarto_token *t, qarto_exec_context *c, void *value);
int param_raw_expr(qarto_exec_context *c, void *value, int in_macro, qarto_stream *s, qarto_mem_region *pm);

/* *LMC?: the labels in double quotes separated by ",", or "" when none;
 * the field holds the macro handle.  0. */
int form_lmc_special(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
/* The responses an expanded macro collected, ";" between them; a response
 * after an indefinite one is -15.  0, -90 or a formatter's code. */
int form_macro_response(qarto_stream *s, void *field, void *user, qarto_exec_context *c);

/* ---- Learn strings ------------------------------------------------------
 *
 * A driver answers a setting query by running its own queries through the
 * message loop: form_lrn_special's field is {query text (NUL-terminated),
 * prefix text or null at 8}; it writes the prefix, then each header of the
 * text followed by a space and its value, the pairs separated by ";" or
 * line feeds as in the text.  Queries in the text end with a terminator
 * (";" between them, a line feed at the end); the last one without it is
 * not run.  The loop runs in the free rest of the context's parse memory
 * with the context's status set, tree, macros and hooks.  0, or -42 for a
 * learn string nested more than four deep in its own queries. */
int form_lrn_special(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
/* ":SYST:SET " and a definite block of the field {int16 length, bytes at
 * 8}.  0 or -40. */
int form_lrn_def_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);

/* The learn stream: its input side reads the text (then end of input,
 * 262) and echoes each character read the first time to `output` ("?" as
 * a space; a ";" or line feed only once the next character is read, and a
 * line feed not right after one the output side wrote); its output side
 * forwards responses to `output`, drops ";" and writes the codes above 255
 * as a line feed. */
typedef struct qarto_learn_stream {
    qarto_stream base;
    const char *text;
    int length;
    int position;
    int echoed;     /* characters echoed so far */
    int pending;    /* a ";" or line feed to echo before the next character, or 0 */
    int last;       /* the last character written to output */
    qarto_stream *output;
} qarto_learn_stream;
/* 0, or 4 (nothing changed) for a null stream or output, a negative length
 * or a null text with a positive length. */
int lrn_open(qarto_learn_stream *stream, const char *text, int length, qarto_stream *output);

/* ---- Reply formatter --------------------------------------------------
 *
 * Formatters write through the stream's put-character, put-block and
 * put-long-block slots; output the stream cannot hold is dropped by it.
 * Field layouts: int16/int32/float/double at the field; text: a pointer
 * to NUL-terminated text; blocks {int16 length, pointer} or {int32
 * length, pointer} (the pointer at offset 8); arrays {int32 count,
 * pointer}. */
#define QARTO_INDEFINITE -90
#define QARTO_NO_ENUM_TABLE -28
#define QARTO_NOT_REPRESENTABLE -40

/* Formats the context's response block by the descriptor, "," between
 * fields; the first non-zero result. */
int Qformatter(qarto_stream *stream, const qarto_response_entry *descriptor, qarto_exec_context *context);
/* field: {formatter, data from the next 8-byte slot}; calls it with
 * (stream, field + 8, user, context); 0 for a null formatter. */
int form_generic(qarto_stream *stream, void *field, void *user, qarto_exec_context *context);
/* The unsigned decimal digits right-aligned, the last at buffer[16]
 * (buffer of 17); returns the index of the first digit, also stored in
 * *start (when not null), or -40 for more than 16 digits. */
int form_int_to_ascii(uint64_t value, char *buffer, int *start);
/* NR3: sign, digit, ".", digits - 1 digits, "E", exponent sign and at
 * least three exponent digits: digits + 7 characters for every finite
 * value (1 <= digits <= 17).  NaN writes 9.91E37 and +-Inf +-9.9E37 in the
 * same form.  buffer holds digits + 8 bytes.  0. */
int cvt_dbl_str(double value, char *buffer, int digits, int exponent_digits, int minimum_exponent);
/* "#", the digit count of n, n; -40 for more than 9 digits. */
int form_block_header(qarto_stream *stream, int64_t n);

int form_int16_nr1(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_int32_nr1(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_uint16_nr1(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_uint32_nr1(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_boolean(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_int16_opc(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_float64_nr3(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_float64_11nr3(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_float32_nr3(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_int16_array(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_uint8_array(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_float32_array(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_float64_array(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_string(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_str_quoted(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_enum(qarto_stream *s, void *field, void *user, qarto_exec_context *c); /* user: qarto_enum_table */
int form_arb_ascii(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def_lblock(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_indef_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
/* Byte-order-reversing blocks of N-byte elements. */
int form_def2_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def4_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def8_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def16_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def2_lblock(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def4_lblock(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def8_lblock(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_def16_lblock(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_indef2_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_indef4_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_indef8_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_indef16_block(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
/* IEEE 754 big-endian. */
int form_fl32_f32(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl64_f64(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl32_f64(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl64_s32(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl64_s64(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl32_a32(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl64_a64(qarto_stream *s, void *field, void *user, qarto_exec_context *c);
int form_fl32_a64(qarto_stream *s, void *field, void *user, qarto_exec_context *c);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif

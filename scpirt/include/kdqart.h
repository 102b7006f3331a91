/* The SCPI run time libkdqart32.so: the services every SCPI instrument
 * driver stands on.
 *
 * Every entry has C linkage and is bound by name, or by ordinal through the
 * library's kdh_ordinal_table where it has one (os_get_t 134, os_init 135,
 * os_mem_alloc2 137, os_mem_free 140, os_pause_p 142, os_pause_usec 143,
 * mem_alloc 240).  Entries return integer status codes and never throw.
 *
 * Card-service results (os_*, pos_*): 0 success, 4 bad argument.
 *
 * Threads: every entry runs on its caller's thread.  The memory, time and
 * pause entries may be called from any thread, also from TOVL's handler
 * threads; a stream, a parse memory region or a string reader belongs to
 * one thread at a time (its user serialises). */
#ifndef KDQART_H
#define KDQART_H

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

/* ---- Process ----------------------------------------------------------*/

/* Clears the process state and runs the pause calibration; its result (0
 * done, 1 failed). */
int os_init(void);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif

/* The VXIplug&play build of the SCPI run time, libkdvscp32.so.
 *
 * It exports every entry of libkdqart32.so under the same names and
 * ordinals (kdqart.h) and three entries of its own, 680 to 682.  Card
 * addresses may be written in the VISA form of the SCPI interpreter,
 * "<interface>::<logical address>" or "<interface>::(<la>,<la>...)"
 * ("VXI::24", "VXI::(24,25)"); the run time opens them on the TOVL
 * interface of that name ("vxi,24").  TOVL's forms are taken as well.
 *
 * Threads: as kdqart.h; the three entries below may be called from any
 * thread. */
#ifndef KDVSCP_H
#define KDVSCP_H

#include "kdqart.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* What the run time keeps of the instrument opened last, for a program that
 * runs the message loop on it (the SCPI interpreter's server).  The
 * record is the library's own and is filled again by each call of 682. */
typedef struct kdvscp_instrument {
    int id;                      /* the instrument id (os_close, qarto_exe) */
    void *instrument;            /* the instrument record (pos_send_dcl) */
    void *driver_record;         /* the driver's record */
    qarto_status_set *io;        /* the I/O record: status_write's first argument */
    qarto_stream **io_stream;    /* the I/O record's status-byte stream: a program that
                                    serves the status byte itself stores its stream here */
    /* The five values kdsl takes after the work buffer and its size. */
    const qarto_tree_level *root;
    const qarto_tree_level *common;
    qarto_status_set *status;
    qarto_macro_handle *macro;
    qarto_hook_record *hooks;
} kdvscp_instrument;

/* 680: keeps the VISA default resource-manager session rm (a ViSession;
 * 0 is refused with 4) as the session the run time's card access is to
 * use, replacing one kept before; 0. */
int vscp_set_rm(uint32_t rm);
/* 681: with out non-null stores the session kept (0: none) and keeps it;
 * with a null out withdraws it (the caller closes it); 0. */
int vscp_take_rm(uint32_t *out);
/* 682: the instrument os_open opened last while it is still open, else
 * null. */
const kdvscp_instrument *vscp_last_instrument(void);

/* A blank instrument record for a card search outside os_open:
 * pos_open_cards(null, record, address) makes the list its card set, which
 * pos_validate_cardset examines; pos_close_cardlist closes the list and
 * vscp_instrument_free frees the record (null does nothing).  Null when
 * memory is exhausted. */
void *vscp_instrument_new(void);
void vscp_instrument_free(void *record);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif

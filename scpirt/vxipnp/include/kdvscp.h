/* The VXIplug&play build of the SCPI run time, libkdvscp32.so.
 *
 * It exports every entry of libkdqart32.so under the same names and
 * ordinals (kdqart.h), the register calls 20 and 22, and three entries of
 * its own, 680 to 682.  Card
 * addresses may be written in the VISA form of the SCPI interpreter,
 * "<interface>::<logical address>" or "<interface>::(<la>,<la>...)"
 * ("VXI::24", "VXI::(24,25)"); the run time opens them on the TOVL
 * interface of that name ("vxi,24").  TOVL's forms are taken as well.
 * Register reads and writes (20, 22) go through a VISA INSTR session of the
 * card ("VXI::24::INSTR"), opened at the first access on the resource
 * manager that 680 kept, or on a default resource manager of the library's
 * own when none is kept, and closed by pos_close_cardlist.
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

/* 20: the 16-bit register at address, an address inside the A16 register
 * block that pos_card_address gave for a card of instrument (the window
 * plus the register's byte offset, even).  handle is the card's session
 * from the instrument's card list, or 0 for the card whose block holds
 * address.  Answers the value (0-0xFFFF), or -1 when no card of the
 * instrument holds the address, the offset is odd, the card's VISA session
 * cannot be opened, or VISA refuses the read (a lock of another session,
 * a bus error).  Any thread; a card's first access opens its session under
 * the library's lock; not while pos_close_cardlist closes the card. */
int vscp_read_register(void *instrument, int handle, void *address);
/* 22: writes the low 16 bits of value to the register at address (as 20);
 * 0, 4 for no such card or an odd offset, 3 when the card's VISA session
 * cannot be opened, else VISA's (negative) error status. */
int vscp_write_register(void *instrument, int handle, void *address, int value);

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

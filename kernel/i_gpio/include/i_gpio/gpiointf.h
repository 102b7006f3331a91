/* The GPIO interface driver of the GPIO card driver: the GPIO commands
 * (the generic codes a GPIO session sends and the block 0x30000-0x30003),
 * reads and writes framed in chunks between the caller's buffer and the
 * card, and the interrupt wishes of the sessions.
 *
 * gpiointf is abstract: a card class derives from it and fills the
 * hardware slots below, in this order after those of intf.  Their
 * contracts are what this layer relies on.
 *
 * Numbers: every int answer is an ierrno (ierrno.h), 0 for success; this
 * layer's own failures are reported through pil_generr(modnum, ierrno,
 * cid, name) with the cids given here.
 *
 * Contexts and locks: everything runs on a request thread under the card
 * driver's mutex; a card's wait may give the mutex up (pil_long_delay), so
 * code between two waits may assume it is alone.  The card's interrupt
 * service (notify) only reads the card and fans out. */
#ifndef I_GPIO_GPIOINTF_H
#define I_GPIO_GPIOINTF_H

#include <stdint.h>

#include "o_winnt/pil_os.h"
#include "x_backbo/backbone.h"

#define GPIO_MODE_KBUF 0x02u     /* the buffer goes to the card as it is: no bounce */
#define GPIO_MODE_MAYWAIT 0x04u  /* the transfer may wait for the peripheral */
#define GPIO_MODE_TERMCHAR 0x80u /* reads stop at termchar */

/* Read termination reasons (bits). */
#define GPIO_REASON_COUNT 1
#define GPIO_REASON_TERMCHAR 2
#define GPIO_REASON_MATCH 4
#define GPIO_REASON_NOWAIT 8

/* Interrupt reasons of a GPIO interface. */
#define GPIO_INTR_EXTERNAL 16
#define GPIO_INTR_READY 17

/* The bounce buffer and the chunks that go through it. */
#define GPIO_BOUNCE_BYTES 4096
#define GPIO_READ_CHUNK 1024
#define GPIO_WRITE_CHUNK 4096

class gpiointf : public intf {
  public:
    /* kind 1, interface type 4 (GPIO); session_updates on; the GPIO
     * command table. */
    gpiointf(const char *name, int16_t modnum, int32_t lu);
    /* Frees the bounce buffer. */
    ~gpiointf() override;

    /* --- Transfers ----------------------------------------------------- */

    /* count bytes from buffer to the card: count 0 answers 0; count out the
     * bytes the card took (also on failure).  The request timer, the lock
     * check and the grab around hw_prelude(0) and the card's cwrite: with
     * mode bit 0x02 one cwrite of the whole buffer, else one byte through
     * pil_get_char (count 1) or chunks of GPIO_WRITE_CHUNK bytes through
     * the bounce buffer until the card takes fewer than offered.  A
     * failure answers its number (a bad caller address 3, cid 1). */
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
    /* Up to count bytes from the card into buffer: count 0 answers reason
     * 1.  The same frame around hw_prelude(1) and cread: mode bit 0x02 one
     * cread, else one byte through pil_put_char or chunks of
     * GPIO_READ_CHUNK bytes, stopping at a chunk whose reason has a bit of
     * 0x0E; reason bit 1 is set when count reached the total, else
     * cleared.  On failure count keeps the bytes moved, reason is 0 (a
     * bad caller address 3, cid 2). */
    int bfread(session &s, void *buffer, uint32_t &count, int &reason) override;
    /* The card's transfer of one chunk (count in the bytes, out the bytes
     * moved; reads set reason).  Here: nothing moves, 0. */
    int cwrite(session &s, void *buffer, uint32_t &count) override;
    int cread(session &s, void *buffer, uint32_t &count, int &reason) override;

    /* --- Set-up and sessions --------------------------------------------- */

    /* The bounce buffer (18, cid 10, when none is left), then hw_setup
     * with the nine arguments (its error unchanged). */
    int setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
              int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    /* The driver form: 0, nothing connected. */
    using intf::notify_install;
    int notify_install(driver *target, int irq, int32_t b, int c, uint32_t d, uint32_t e,
                       driver *requester) override;
    /* Reason 16 on while masks[16] or srq, reason 17 while masks[17]
     * (hw_setintr each time). */
    void session_update(int32_t masks[32], int16_t srq) override;

    /* --- Hardware slots (the card class) --------------------------------
     * Request thread under the driver mutex; the session, where there is
     * one, is the caller's (its timeout, mode and termchar bound and end
     * the transfers). */

    /* Resets the card and its handshake state. */
    virtual int hw_reset() = 0;
    /* Finds, maps and initialises the card from its card-table entry and
     * connects its interrupt. */
    virtual int hw_setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1,
                         int32_t hwarg2, int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) = 0;
    /* A control request with its value (docmd 0x30000). */
    virtual int hw_ctrl(uint32_t request, uint32_t value) = 0;
    /* A status request: the answer into *result (not null), cleared first
     * (docmd 0x30001). */
    virtual int hw_stat(uint32_t request, uint32_t *result) = 0;
    /* The transfer width for bits (docmd 0x30002). */
    virtual int hw_setwidth(int16_t bits) = 0;
    /* The transfer width in bits into *bits (not null). */
    virtual int hw_getwidth(int16_t *bits) = 0;
    /* Interrupt reason 16 or 17 on or off. */
    virtual int hw_setintr(int16_t reason, int16_t on) = 0;
    /* Pulses the control lines which names (docmd 1 and 2). */
    virtual int hw_trig(int32_t which) = 0;
    /* Before a transfer: reading 1 for a read, 0 for a write. */
    virtual int hw_prelude(int16_t reading) = 0;
    /* The status byte into *stb (not null). */
    virtual int hw_readstb(uint8_t *stb) = 0;
    /* The card's transfer hints: here 0. */
    virtual int hw_gethints(uint16_t &hints);
    /* Transfers through the card's transfer channel (none uses them). */
    virtual int hw_dma_read(session &s, void *buffer, uint32_t &count, int &reason) = 0;
    virtual int hw_dma_write(session &s, void *buffer, uint32_t &count) = 0;
    /* The polled transfers of one chunk (cread's and cwrite's contract). */
    virtual int hw_poll_read(session &s, void *buffer, uint32_t &count, int &reason) = 0;
    virtual int hw_poll_write(session &s, void *buffer, uint32_t &count) = 0;

    /* --- The command table's handlers: data shorter than the value they
     * read or write answers 5 without a record. --------------------------- */
    int docmd_clear(session &s, int length, void *data);
    int docmd_readstb(session &s, int length, void *data);
    int docmd_ctrl(session &s, int length, void *data);
    int docmd_stat(session &s, int length, void *data);
    int docmd_setwidth(session &s, int length, void *data);
    int docmd_getwidth(session &s, int length, void *data);
    int docmd_xtrig(session &s, int length, void *data);
    int docmd_trigger(session &s, int length, void *data);
    int docmd_gethints(session &s, int length, void *data);

    void *bounce = nullptr;  // GPIO_BOUNCE_BYTES of non-paged pool

  private:
    int write_body(session &s, void *buffer, uint32_t total, uint32_t &count);
    int read_body(session &s, void *buffer, uint32_t total, uint32_t &count, int &reason);
};

#endif

/* The card layer of the T8374 GPIO card ("KDt8374", module 2059): a
 * gpiointf (i_gpio/gpiointf.h) that programs the card's registers
 * (i_t8374/t8374_card.h has the map).  Every transfer polls: each element
 * waits for the card's ready, spinning on it for up to 1000 us (40000 us
 * once after a wait that had to yield) before the thread yields the driver
 * mutex for one turn.
 *
 * Numbers: every int answer is an ierrno (ierrno.h), 0 for success;
 * failures are reported through pil_generr(2059, ierrno, cid, "KDt8374")
 * with the cids given here.  Set-up lines begin with the driver's name.
 *
 * Contexts and locks: the slots run on a request thread under the card
 * driver's mutex (set-up at the driver's start).  ready_wait gives the
 * mutex up between spins (pil_long_delay(0)); it ends when the session's
 * request timer marks it timed out (15), when the request is alerted
 * (129), or at once for a session without GPIO_MODE_MAYWAIT.  notify is
 * the interrupt service (interrupt level); it reads the card only and
 * shares no field with the request threads. */
#ifndef I_T8374_KDT8374_H
#define I_T8374_KDT8374_H

#include <stdint.h>

#include "i_gpio/gpiointf.h"

/* ready_wait's number when the session may not wait: transfers end with
 * success (reads with GPIO_REASON_NOWAIT). */
#define KDT8374_WOULD_WAIT 1000

class kdt8374 : public gpiointf {
  public:
    /* "KDt8374", module 2059, the logical unit; no card yet (hw_setup). */
    explicit kdt8374(int32_t lu);
    /* Leaves a card it mapped with its interrupts off. */
    ~kdt8374() override;

    /* cwrite is hw_poll_write, cread hw_poll_read. */
    int cwrite(session &s, void *buffer, uint32_t &count) override;
    int cread(session &s, void *buffer, uint32_t &count, int &reason) override;

    /* The card's interrupt: with the interrupt pending (which the read of
     * the status clears), ready gives the sessions reason 17 and the
     * external line reason 16 and a service request.  Non-zero when the
     * card was pending. */
    int16_t notify(int which, int32_t value) override;

    /* --- Hardware slots (gpiointf's contracts) ---------------------------- */

    /* With clear_on_reset data out 0 (automatic handshake off around it);
     * the reset pulse; the handshake state resynchronised; the status
     * initialised.  0. */
    int hw_reset() override;
    /* The switch setting hwarg0 (base), the windows, the card's
     * identification and slot, the line hwarg1, polarity hwarg2, the
     * transfer channel busaddr, mode hwarg3, read clock hwarg4 and delay
     * hwarg5 (i_t8374/t8374_card.h), then the interrupt's connection.  A
     * failure writes "KDt8374: GPIO config, <what>" at level 1 and answers
     * 5, 10 for no card, or the map's or connection's number. */
    int hw_setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                 int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    /* Requests 1 auxiliary word (8, cid 11, without the combined data
     * path), 2 control lines, 3 data out, 5 handshake (8, cid 12, while
     * the automatic handshake is on), 7 read match (0x10000 none), 8
     * register test (5, cid 1, for a register above 17), 9 polarity (0-31,
     * else 5, cid 10), 10 read clock (5, cid 11), 11 delay (0-7, else 5,
     * cid 12), 16 check status, 32 automatic handshake; another 5 (cid 8). */
    int hw_ctrl(uint32_t request, uint32_t value) override;
    /* Requests 2 control lines, 3 data in, 4 status (0x80 ready, 0x08
     * peripheral status, 0x04 external line, 0x20 automatic handshake on,
     * 0x10 check status, 0x40 combined data), 6 second status pair, 7 read
     * match; 1 answers 5 (cid 13), another 5 (cid 2). */
    int hw_stat(uint32_t request, uint32_t *result) override;
    /* 0-8 bits: width 1, 9-16: width 2, another 5 (cid 3). */
    int hw_setwidth(int16_t bits) override;
    int hw_getwidth(int16_t *bits) override;
    /* Reason 16 or 17: its enable bit; others change nothing.  0. */
    int hw_setintr(int16_t reason, int16_t on) override;
    /* which 1 or 256 control line 0, 128 line 1, -1 both (else 5, cid 9):
     * the lines set twice, then cleared. */
    int hw_trig(int32_t which) override;
    /* The direction; with alt_ready the handshake state is stale.  0. */
    int hw_prelude(int16_t reading) override;
    /* 0x40 while the external line is active, else 0. */
    int hw_readstb(uint8_t *stb) override;
    /* Not used: 0, nothing moves. */
    int hw_dma_read(session &s, void *buffer, uint32_t &count, int &reason) override;
    int hw_dma_write(session &s, void *buffer, uint32_t &count) override;
    /* Polled read of count bytes (elements of the width) into buffer: count
     * 0 reason 1; without the peripheral status (check_psts) 20 (cid 6);
     * an odd count at width 2 5 (cid 7).  Stops at the termination
     * character (mode 0x80, reason 2) or the match character (reason 4),
     * the element counted; reason 1 when all were read.  A session that may
     * not wait ends early with success and reason 8; a failure other than
     * 5 resets the card.  count out the bytes read. */
    int hw_poll_read(session &s, void *buffer, uint32_t &count, int &reason) override;
    /* Polled write of count bytes: without the peripheral status 20 (cid
     * 4), an odd count at width 2 5 (cid 5); as the read otherwise.  count
     * out the bytes written. */
    int hw_poll_write(session &s, void *buffer, uint32_t &count) override;

    /* --- The card's state ---------------------------------------------- */

    uintptr_t io_base = 0, cfg_base = 0;  // the two windows' first ports
    int32_t width = 1;                    // 1: 8-bit, 2: 16-bit elements
    int32_t match_char = -1;              // an element that ends a read, -1 none
    int32_t dma_channels = 0;             // the transfer channel's nibbles (stored only)
    int16_t check_psts = 0, auto_hdsk = 1, auto_hdsk_on = 0, sync_mode = 0, combined_data = 0,
            clear_on_reset = 0, alt_ready = 0, state_stale = 0, ready_seen = 0, yielded = 0;
    int32_t irq = 0, intr_level = 0;

    /* --- Inner steps (tests reach them) ---------------------------------- */

    /* Waits until the status shows mask (after bit 7 alone has been looked
     * at); raises KDT8374_WOULD_WAIT, 15 (cid 8) or a failed delay's
     * number. */
    void ready_wait(session &s, uint8_t mask);
    /* Brings the card's handshake logic back to its idle state. */
    void resync_handshake();

    uint8_t io_in(unsigned offset) const;
    void io_out(unsigned offset, uint8_t value) const;
    uint16_t io_in16(unsigned offset) const;
    void io_out16(unsigned offset, uint16_t value) const;
    uint8_t cfg_in(unsigned offset) const;
    void cfg_out(unsigned offset, uint8_t value) const;

  private:
    /* The control register's written bits (the inputs 2-3 masked). */
    uint8_t control() const;
    void set_control(uint8_t value) const;
    /* The automatic handshake in the card on or off (auto_hdsk_on). */
    void set_auto(int16_t on);
    unsigned data_out_port() const;
    void write_data_out(uint32_t value) const;
    uint32_t read_data_in() const;
    void set_polarity(int32_t value) const;
    int config_error(const char *what, int number) const;
    int map_windows(uint32_t base);
    int register_test(uint32_t value);
    /* The transfers' handler: KDT8374_WOULD_WAIT is success, 5 is
     * answered, any other number resets the card first. */
    int transfer_end(int number);
    int poll_read_body(session &s, uint8_t *buffer, uint32_t n, uint32_t &done, int &reason);
    int poll_write_body(session &s, const uint8_t *buffer, uint32_t n, uint32_t &done);
    uint32_t element(const uint8_t *buffer, uint32_t index) const;
    void store(uint8_t *buffer, uint32_t index, uint32_t value) const;
};

#endif

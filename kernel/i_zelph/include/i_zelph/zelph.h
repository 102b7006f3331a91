/* The chip layer of the ISA/EISA GPIB card ("", module 2056): a kdibintf
 * (i_kdib/kdibintf.h) that fills the hardware slots for one card.  The card
 * carries a GPIB controller register-compatible with the TMS9914A, an FPGA
 * with a byte-stream engine (types 2, 3) or a 4094-byte transfer buffer
 * (type 4), and card registers for interrupts, controller role and
 * configuration (i_zelph/zelph_card.h has the map).  The Plug and Play
 * card (type 5) has the transfer buffer and is found and configured
 * through the ISA Plug and Play ports (i_pnp/pnp.h); the expansion module
 * of an embedded controller is a type-2 card found through the
 * controller.
 *
 * Transfers run through the card's FPGA unless they ask for polling: the
 * byte-stream engine on types 2 and 3, the transfer buffer on types 4 and
 * 5, each programmed with the 20-bit transfer counter and moving every
 * byte but the last, which goes through the chip (zelph_stream.cpp,
 * zelph_buffered.cpp).  Method 0x20 and every commander read poll the chip
 * byte by byte.
 *
 * Numbers: every int answer is an ierrno (ierrno.h), 0 for success;
 * failures are reported through pil_generr(2056, ierrno, cid, "") with the
 * cids given here.  Log lines begin with the driver's (empty) name.
 *
 * Contexts and locks: the slots run on a request thread under the card
 * driver's mutex (set-up at the driver's start), unless said.  The chip
 * waits give the mutex up between spins (pil_long_delay(0)); they end when
 * the session's request timer marks it timed out (15), when the request is
 * alerted (129), or at once for a session without KDIB_MODE_MAYWAIT.  A
 * session without a timeout waits as long as its caller lets it: the
 * driver mutex is never held across a yield, so other requests and the
 * timers run meanwhile.  notify is the interrupt service (interrupt
 * level); every state it shares (int0_latch, the engine states, wait_kind,
 * end_seen, cic, srq_retry, the card's mask) is changed by request threads
 * only with the interrupt raised to intr_level. */
#ifndef I_ZELPH_ZELPH_H
#define I_ZELPH_ZELPH_H

#include <stdint.h>

#include "i_kdib/kdibintf.h"
#include "i_zelph/zelph_card.h"

/* The map space of the card's port windows: index 0-3 the card, stream,
 * chip and buffer window (zelph_card.h).  The windows are I/O ports: a
 * client's map request of them answers 19. */
#define ZELPH_MAP_SPACE_WINDOWS 5

/* wait_intr's answer when the session may not wait and the bit is not
 * there; transfers turn it into success (reads add KDIB_REASON_NOWAIT). */
#define ZELPH_WOULD_WAIT 1000

/* The T1 settling time of the fast handshake, in ns. */
#define ZELPH_FAST_T1_NS 350

/* The stream engines' states (rstream_state, wstream_state), advanced by
 * the interrupt service. */
enum : int32_t {
    ZELPH_WSTREAM_IDLE = 0,
    ZELPH_WSTREAM_RUNNING = 1,
    ZELPH_WSTREAM_PAUSED = 2,
    ZELPH_WSTREAM_DONE = 3,
    ZELPH_RSTREAM_IDLE = 4,
    ZELPH_RSTREAM_RUNNING = 5,
    ZELPH_RSTREAM_PAUSED = 6,
    ZELPH_RSTREAM_DONE = 7,
    ZELPH_RSTREAM_END = 8,
};

/* wait_kind: what a buffered transfer sleeps for. */
enum : int32_t { ZELPH_WAIT_NONE = 0, ZELPH_WAIT_SEND = 1, ZELPH_WAIT_RECEIVE = 2 };

/* Passes of the interrupt service (and of one event dispatch) before it
 * gives up on a card whose status stays pending. */
#define ZELPH_MAX_SERVICE_PASSES 32

class zelph : public kdibintf {
  public:
    /* The name "", module 2056, the logical unit; no card yet (hw_setup). */
    explicit zelph(int32_t lu);
    /* Leaves a card it identified quiet: interrupts off, mask 0. */
    ~zelph() override;

    /* --- Transfers ------------------------------------------------------ */

    /* One chunk of a read or write (kdibintf's contract).  The method is
     * s.mode & KDIB_MODE_METHOD, or this driver's sihint when that is 0:
     * KDIB_MODE_POLLED, and every commander read, poll the chip
     * (read_poll, write_poll); any other method runs through the stream
     * engine (has_stream) or the transfer buffer.  A commander write runs
     * with the fast handshake off. */
    int cread(session &s, void *buffer, uint32_t &count, int &reason) override;
    int cwrite(session &s, void *buffer, uint32_t &count) override;

    /* Stream read (types 2 and 3): counts 0 and 1, and reads with the
     * termination character, are read_poll's.  Every byte but the last
     * through the engine in segments of up to 2^20, the last through the
     * chip (reason 1, and 4 with END); an END before it ends the read with
     * reason 4.  The caller's last byte stays as it was when the read ends
     * before it.  A session that may not wait ends early with success and
     * reason 8; a time-out (15, cids 204 and 210), an unexpected engine
     * state (128, cid 205, after ": unexpected inbound stream state") or
     * another failure resets the chip and is answered.  Every way out
     * leaves the stream engine off, the card's mask and event enable as
     * before and the chip's interrupts on; count is the bytes stored. */
    int read_stream(session &s, void *buffer, uint32_t &count, int &reason);
    /* Stream write: counts 0 and 1 are write_poll's.  Every byte but the
     * last through the engine, the last through the chip with END when
     * KDIB_MODE_END.  Waits to be addressed to talk when the card is not
     * in charge.  Failures as read_stream's (cids 206, 207 ": unexpected
     * outbound stream state", 211); count out the bytes the bus took. */
    int write_stream(session &s, void *buffer, uint32_t &count);
    /* Buffered write (types 4 and 5): counts 0 and 1 are write_poll's.
     * Chunks of up to buffer_size through the transfer buffer (with the
     * fast handshake when it is on), the last byte through the chip.  A
     * time-out or a failed sleep (cid 208) resets the chip; count out the
     * bytes the bus took. */
    int write_buf(session &s, void *buffer, uint32_t &count);
    /* Buffered read: as read_stream, in chunks of up to buffer_size; an END
     * inside a chunk ends the read after it with reason 4 (cid 209 for a
     * time-out or a failed sleep). */
    int read_buf(session &s, void *buffer, uint32_t &count, int &reason);

    /* Polled read of up to count bytes into buffer (not null when count >
     * 0): count 0 adds reason 1 at once; KDIB_MODE_TERMCHAR goes to
     * read_poll_termchr.  Stops at END (reason 4) or the count (reason 1);
     * the handshake stays held off after the last byte until the next read.
     * A session that may not wait ends early with success and reason 8.
     * Any other failure resets the chip (hw_reset(s, 0, 1)) and is
     * answered; count is always the bytes stored. */
    int read_poll(session &s, void *buffer, uint32_t &count, int &reason);
    /* The same, also stopping after a byte equal to s.termchar (reason 2,
     * the byte counted). */
    int read_poll_termchr(session &s, void *buffer, uint32_t &count, int &reason);
    /* Polled write of count bytes, END with the last when KDIB_MODE_END;
     * count out the bytes the bus accepted.  Failures as read_poll's. */
    int write_poll(session &s, void *buffer, uint32_t &count);

    /* --- Hardware slots (kdibintf's contracts) --------------------------- */

    /* Active controller: gts to release ATN, tca (tcs when listening with
     * the handshake held off) to assert it; then waits until ADSR shows
     * the state (wait_state). */
    int hw_atnctl(session &s, int16_t on) override;
    /* sre or its clear: 0. */
    int hw_renctl(session &s, int16_t on) override;
    int hw_reset(session &s, int16_t pulse_ifc, int16_t assert_ren) override;
    /* ATN on (when it was off), rpp for 1 ms, CPTR into result, rpp off,
     * ATN back.  The ATN steps' errors are answered. */
    int hw_ppoll(session &s, uint32_t &result) override;
    /* t1_ns into *ns: 0; 5 (cid 107) for a null ns. */
    int hw_gett1delay(session &s, int *ns) override;
    /* chip_sett1delay, then below 351 ns on a card of type 4 or 5 the fast
     * handshake (ZELPH_FAST_T1_NS); otherwise the fast handshake off. */
    int hw_sett1delay(session &s, int ns) override;
    /* n command bytes with ATN.  The chip follows its own addresses (MLA
     * lon, MTA ton, UNL and other talk addresses undo them); GET gives the
     * interface's sessions reason 3; TCT releases control (rlc, cic 0,
     * reason 2) and bytes after it fail with 10.  A failure resets the
     * chip.  ATN stays asserted.  n < 1: 0; bytes null with n > 0: 5 (cid
     * 108). */
    int hw_pcmd(session &s, const uint8_t *bytes, int n) override;
    /* Any context.  Requests 1-9 as kdibintf says (9: 0x0001 SRQ, 0x0002
     * NDAC, 0x0004 ATN, 0x0008 DAV, 0x0010 NRFD, 0x0020 EOI, 0x0040 IFC,
     * 0x0080 REN, 0x0100 REM, 0x0200 LLO, 0x0400 active controller, 0x0800
     * TADS, 0x1000 LADS); another request 5 (cid 101). */
    int hw_busstatus(int16_t request, int16_t &result) override;
    int hw_ctlr(int which) override;
    int hw_addr(int which) override;
    /* ADR and bus_address; 5 (cid 120) outside 0..31. */
    int hw_busaddr(int address) override;
    int hw_ppollconfig(int8_t config) override;
    int hw_ppollresp(int16_t respond) override;
    int hw_setstb(int8_t stb) override;
    /* 4. */
    int hw_gethints(uint16_t &hints) override;
    /* Cards of types 4 and 5 (else 8, cid 105): an even size from 2 to
     * 4094 becomes buffer_size, another answers 5 (cid 106). */
    int hw_buffersize(uint16_t size) override;
    /* Set-up at the driver's start (hwarg0 the I/O base selector, hwarg1
     * system controller, hwarg2 the interrupt line, hwarg3/4 the Plug and
     * Play identifier and serial; location2, hwarg5 not read): finds,
     * identifies, configures and resets the card and connects its
     * interrupt.  hwarg3 ZELPH_PNP_ID with hwarg4 not 0 is the Plug and
     * Play card of that serial (find_pnp, config_pnp and their errors).
     * 128 no card or a bad buffer, 5 a line the card cannot drive, 15 an
     * FPGA time-out, or the bus's mapping and connection errors. */
    int hw_setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                 int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    /* 128 (cid 104): the card class connects its interrupt itself. */
    int hw_notify_install(driver *target, int irq, int32_t b, int c, uint32_t d, uint32_t e) override;

    /* The T1 settling time for ns: up to 800 ns 800, up to 1600 1600,
     * above 2400 (t1_ns). */
    virtual int chip_sett1delay(session &s, int ns);

    /* --- Maps, interrupts, timer ------------------------------------------ */

    /* Space ZELPH_MAP_SPACE_WINDOWS, first = the window index 0-3: address
     * the window's first port (kernel callers only).  Another index 19
     * (cid 200), another space 19 (cid 201); a client's map request (the
     * requester is the session's own selected driver) 19 (cid 212). */
    int bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t count, driver *requester,
             int32_t flags) override;
    /* Space 5: 0; others 19 (cid 202). */
    int bunmap(session &s, void *address, int32_t space, uint32_t first, uint32_t count,
               driver *requester) override;
    /* The interrupt service (interrupt level): answers 1. */
    int16_t notify(int which, int32_t value) override;
    /* The request timer (DPC thread): ends a buffered transfer's sleep. */
    void timeoutproc() override;

    /* IMR0 = mask, the event dispatch, isr_int0 = (mask != 0).  Request
     * thread; raises the interrupt itself. */
    void xintmask0(uint8_t mask);

    /* --- Chip waits (request thread, under the driver mutex) ------------- */

    /* Until an INT0 bit of mask is latched (those bits are consumed): 0;
     * ZELPH_WOULD_WAIT when the session may not wait; 15 (cid 102) when it
     * timed out; a yield's failure (129). */
    int wait_intr(session &s, uint8_t mask);
    /* Until ((ADSR & mask) != 0) == (want != 0): 0 (also at once for a
     * session that may not wait); 15 (cid 103) when timed out, or a
     * yield's failure, after a chip reset. */
    int wait_state(session &s, uint8_t mask, int16_t want);
    /* Until BI (consumed); end = whether END came with the byte (consumed).
     * wait_intr's answers. */
    int chip_poll_bi(session &s, int16_t &end);

    /* --- ISA Plug and Play (zelph_pnp.cpp; request thread, under the
     * driver mutex, the set-up's session) ---------------------------------- */

    /* Maps ADDRESS and WRITE_DATA and a READ_DATA port: the first
     * candidate of pnpFindNextRead that maps (one that does not is marked
     * bad).  0; the bus's error after ": bmap(addr) failed" or ": bmap(write)
     * failed"; 9 (cid 121) after "No Read Port found" when no candidate is
     * left.  Nothing stays mapped after a failure. */
    int map_pnp(session &s);
    /* Unmaps the three ports: 0, or the first failure (each logs
     * ": bunmap(addr) failed"). */
    int unmap_pnp(session &s);
    /* The card select number (1-9) of the Plug and Play card with
     * identifier and serial into pnp_number: numbers the cards when
     * needed, moving to the next read port after a conflict.  0; 9 (cid
     * 122) after "find_pnp, card not found" when no card of numbers 1-9
     * matches, or (cid 123) when a search fails; map_pnp's errors; an unmap
     * error wins. */
    int find_pnp(session &s, uint32_t identifier, uint32_t serial);
    /* Configures the card of pnp_number: I/O base of hwarg0, interrupt line
     * irq (edge, high), no DMA, no memory; activates it and loads FPGA
     * image C through it.  0; 128 (cid 124) after ": not Activated!"; 15
     * (cid 125) after ": cfg_pnp, X-busy-tout, i=<index>" and ": Try new
     * BaseAddr"; 15 (cid 126) after ": cfg_pnp, X-done-tout"; map_pnp's
     * errors; then unmap_pnp's. */
    int config_pnp(session &s, int type, int32_t hwarg0, int32_t irq);

    uintptr_t pnp_address = 0, pnp_write = 0, pnp_read = 0;  // mapped ports, 0 when not
    uint32_t pnp_read_port = 0;                              // READ_DATA's bus port
    int pnp_number = 0;                                      // the card select number found

    /* --- Fields ----------------------------------------------------------- */

    uintptr_t window_port[ZELPH_WINDOWS] = {};  // card, stream, chip, buffer; 0 until mapped
    // The stream states (ZELPH_WSTREAM_*, ZELPH_RSTREAM_*); the interrupt
    // service changes them while a transfer spins on them.
    volatile int32_t wstream_state = ZELPH_WSTREAM_IDLE;
    volatile int32_t rstream_state = ZELPH_RSTREAM_IDLE;
    uint8_t card_control = 0;                   // 0x08 when system controller
    int16_t fast_handshake = 0;
    int32_t card_type = ZELPH_TYPE_NONE;
    int16_t has_stream = 0;
    int16_t has_buffer = 0;
    int32_t buffer_size = 0;
    volatile int32_t wait_kind = ZELPH_WAIT_NONE;
    uint32_t wait_cell = 0;  // the sleep key of a buffered transfer (its address)
    volatile int16_t end_seen = 0;
    int32_t t1_ns = 800;
    uint16_t int0_latch = 0;  // INT0 bits read but not yet consumed
    int16_t holdoff_pending = 0;
    int16_t ppoll_respond = 0;
    uint8_t ppoll_config = 0;  // sense bit 0x08, line 0-7
    int16_t isr_int0 = 1;      // the interrupt path may consume INT0
    int16_t cic = 0;           // controller in charge, as far as the software knows
    int16_t wait_polled = 0;
    int16_t wait_slept = 0;

  protected:
    /* A card class of its own module number over this one's slots. */
    zelph(int32_t lu, int16_t module);

    /* The FPGA state a load polls: state(context, false) whether it is
     * ready for the next byte, state(context, true) whether it is
     * configured. */
    using fpga_state = bool (*)(const zelph &card, bool configured);
    /* Writes FPGA image C byte by byte to card register 2; after each but
     * the last asks ready up to 10 times (gap_us microseconds between
     * them, 0 for none), then once more after 1 ms; after the last asks
     * configured up to 60 times 1 ms apart.  0; 15 (cid 125) after
     * ": cfg_pnp, X-busy-tout, i=<index in hex>" and ": Try new
     * BaseAddr"; 15 (cid 126) after ": cfg_pnp, X-done-tout".  Request
     * thread under the driver mutex; busy delays only. */
    int load_image_c(fpga_state state, unsigned short gap_us);

    /* Register access by window (ZELPH_WINDOW_*) and offset: the ISA
     * card's I/O ports.  A card that reaches the same registers another
     * way (the PCI card's memory-mapped register block) overrides them;
     * any context. */
    virtual uint8_t in8(unsigned window, unsigned offset) const;
    virtual uint16_t in16(unsigned window, unsigned offset) const;
    virtual void out8(unsigned window, unsigned offset, uint8_t value) const;
    virtual void out16(unsigned window, unsigned offset, uint16_t value) const;

    /* The transfer counter and the transfer buffer of the buffered
     * transfers (request thread, under the driver mutex).  chunk_start is
     * the counter's start for a chunk of n bytes (1 <= n <= buffer_size);
     * program_counter writes it; counter_moved reads the bytes moved since
     * start (finished: the engine's count ended; low12: a counter whose
     * low 12 bits are 0 reads as a full count), never more than limit;
     * load_buffer and read_out_buffer move n bytes (bytes not null when n
     * > 0) to and from the buffer from its address 0. */
    virtual uint32_t chunk_start(uint32_t n) const;
    virtual void program_counter(uint32_t start);
    virtual uint32_t counter_moved(uint32_t start, bool finished, bool low12, uint32_t limit);
    virtual void load_buffer(const uint8_t *bytes, uint32_t n);
    virtual void read_out_buffer(uint8_t *bytes, uint32_t n);
    /* Whether hw_sett1delay may turn the fast handshake on (types 4, 5). */
    virtual bool has_fast_handshake() const;

    /* hw_setup's card part (the set-up's session, hw_setup's arguments):
     * finds, configures and tests the card, sets card_type, irq,
     * intr_level, card_control, has_stream, has_buffer and buffer_size, and
     * leaves the card's interrupts on.  0 or the failure. */
    virtual int card_setup(session &s, int location, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                           int32_t hwarg3, int32_t hwarg4);
    /* The card's part of hw_busstatus (requests 4 system controller and
     * the card's own); any context. */
    int card_busstatus(int16_t request, int16_t &result);
    /* One log line at level: the driver's name, then text. */
    void log_line(int level, const char *text) const;

    /* hw_reset reads DIR and INT0 after the chip's reset (the ISA cards). */
    int16_t reset_reads_chip = 1;
    /* An auxiliary command, then 2 us. */
    void aux(uint8_t command) const;
    /* INT0 ORed into the latch; whether a bit of mask is there now. */
    bool latch_int0(uint8_t mask);
    /* Takes bits out of the latch. */
    void consume(uint8_t bits) { int0_latch = static_cast<uint16_t>(int0_latch & ~bits); }
    /* pil_generr's record with cid, then the number raised as
     * PIL_STATUS_ERRNO. */
    [[noreturn]] void raise_error(int number, int cid) const;
    /* A wait's non-zero answer raised. */
    static void raise_if(int result) {
        if (result) pil_raise(result);
    }

  private:
    /* Set-up pieces (zelph_setup.cpp, zelph_fpga.cpp). */
    int map_windows(session &s, uint32_t base);
    int identify(session &s, uint32_t base, int32_t hwarg0, int32_t hwarg3, int32_t hwarg4, int16_t &configured);
    int pnp_card_type(session &s, int32_t identifier, int32_t serial, int32_t hwarg0, int16_t &configured);
    int embedded_card_type(uint32_t base);
    int xilinx_boot(const uint8_t *image, uint32_t length, int16_t &configured);
    void scratch_test();
    int buffer_test();

    /* Polled transfers' frame (zelph_polled.cpp). */
    void polled_start();
    void polled_finish();
    void holdoff_step();
    void release_atn(session &s);
    void wait_bo(session &s);
    void wait_bi(session &s, int16_t &end);
    int polled_failure(session &s, int number);

    /* The engines' frame (zelph_engine.cpp).  engine_start turns the
     * stream engine (state not null: the stream state to set running) or
     * the buffer engine on with its card events and the chip's INT0 off,
     * and answers the card's old mask for engine_stop. */
    uint8_t engine_start(uint8_t events, uint8_t enable, volatile int32_t *state, int32_t running);
    void engine_stop(uint8_t old_mask);
    void rearm();
    void prepare_talker(session &s);
    int first_byte(session &s, uint8_t *buffer, int &reason);
    void read_last_byte(session &s, uint8_t *last, int &reason);
    void write_last_byte(session &s, uint8_t byte);
    void stream_spin(session &s, LARGE_INTEGER &since, bool pinned, int cid);
    int engine_failure(session &s, int number);
    void wait_engine(session &s, int32_t kind, uint8_t mode, int cid, uint8_t *bsr);

    /* Events (zelph_events.cpp). */
    void dispatch_events();
    void dispatch_int1();
    void dispatch_int0();
    void chip_notify_tlac();
    void chip_notify_unc();
    void ppoll_configure();
    void pcmd_track(uint8_t byte, bool more);
};

#endif

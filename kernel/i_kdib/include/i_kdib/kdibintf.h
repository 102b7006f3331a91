/* The GPIB interface driver of the GPIB card drivers: everything that is
 * GPIB protocol but not chip.  The interface commands, reads and writes in
 * chunks between the caller's buffer and the chip, service-request
 * detection and fan-out, and the device drivers (d_kdib) and the one
 * commander driver (c_kdib) that sessions select on the interface.
 *
 * kdibintf is abstract: a card class derives from it and fills the
 * hardware slots below.  Their contracts are what this layer and the
 * device and commander drivers rely on.
 *
 * Numbers: every int answer is an ierrno (ierrno.h), 0 for success; this
 * layer's own failures are reported through pil_generr(modnum, ierrno,
 * cid, name) with the cids given here.
 *
 * Contexts and locks: requests run on a request thread under the card
 * driver's mutex; a chip wait may give the mutex up (pil_long_delay,
 * pil_sleep), so code between two waits may assume it is alone.  The
 * device tables, srq_retry and the SRQ fan-out are changed only with the
 * interrupt raised to intr_level (pil_disable_intr), since the card's
 * interrupt path walks the same tables: xchecksrq, xkdib_notify_srq,
 * kdib_notify_cmdr and kdib_notify_intf may be called from it.
 */
#ifndef I_KDIB_KDIBINTF_H
#define I_KDIB_KDIBINTF_H

#include <stdint.h>

#include "o_winnt/pil_os.h"
#include "x_backbo/backbone.h"

#define KDIB_MODE_KBUF 0x02u       /* the buffer is kernel memory: no bounce */
#define KDIB_MODE_MAYWAIT 0x04u    /* the transfer may wait for the bus */
#define KDIB_MODE_END 0x08u        /* END (EOI) with the last byte of a write */
#define KDIB_MODE_TERMCHAR 0x80u   /* reads stop at termchar */
#define KDIB_MODE_METHOD 0x730u    /* transfer method: 0x20 polled, 0 sihint */
#define KDIB_MODE_POLLED 0x20u
#define KDIB_MODE_COMMANDER 0x800u /* the card acts as a device of another controller */

/* Read termination reasons (bits). */
#define KDIB_REASON_COUNT 1
#define KDIB_REASON_TERMCHAR 2
#define KDIB_REASON_END 4
#define KDIB_REASON_NOWAIT 8

/* The bytes of one bounce chunk. */
#define KDIB_BOUNCE_BYTES 4096

/* The commander's device key without a secondary address. */
#define KDIB_COMMANDER_KEY (-2)

/* GPIB command bytes. */
enum {
    GPIB_GTL = 0x01,
    GPIB_SDC = 0x04,
    GPIB_PPC = 0x05,
    GPIB_GET = 0x08,
    GPIB_TCT = 0x09,
    GPIB_LLO = 0x11,
    GPIB_SPE = 0x18,
    GPIB_SPD = 0x19,
    GPIB_LAD = 0x20,
    GPIB_UNL = 0x3F,
    GPIB_TAD = 0x40,
    GPIB_UNT = 0x5F,
    GPIB_SAD = 0x60,
    GPIB_PPE = 0x60,
    GPIB_PPD = 0x70
};

class c_kdib;

/* The device key of an address: primary without a secondary (-1), else
 * 10000 + primary * 100 + secondary (the commander's primary -2 enters the
 * same formula). */
inline int32_t kdib_device_key(int primary, int secondary) {
    return secondary == -1 ? primary : 10000 + primary * 100 + secondary;
}

class kdibintf : public intf {
  public:
    /* kind 1, interface type 1 (GPIB); session_updates on; the command
     * table of the interface. */
    kdibintf(const char *name, int16_t modnum, int32_t lu);
    /* Deletes the commander and any device driver still filed, and the
     * bounce buffer. */
    ~kdibintf() override;

    /* --- Transfers --------------------------------------------------- */

    /* count bytes from buffer to the bus: count 0 answers 0 at once; count
     * out the bytes the chip took (also on failure).  Needs active
     * controller (10, cid 22) and addressed to talk (17, cid 23), or with
     * the commander bit not active controller (25, cid 21).  Mode bit 0x02
     * passes buffer to one cwrite; else 4096-byte chunks through the
     * bounce buffer, END (mode 0x08) only with the chunk that ends the
     * transfer. */
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
    /* Up to count bytes from the bus into buffer: count 0 answers reason 1
     * at once.  Role checks as bfwrite (cids 19, 20, 18 for 10, 17, 25,
     * with addressed to listen).  Chunks stop at reason 2, 4 or 8; reason
     * bit 1 is set when count reached the total, else cleared.  On failure
     * count keeps the bytes moved, reason is 0. */
    int bfread(session &s, void *buffer, uint32_t &count, int &reason) override;
    /* The chip's transfer of one chunk: count in the bytes to move, out
     * the bytes moved; END per mode 0x08; reads per mode 0x80 and
     * termchar.  A failure may raise PIL_STATUS_ERRNO (pil_raise).  Here:
     * nothing moves, 0. */
    int cwrite(session &s, void *buffer, uint32_t &count) override;
    int cread(session &s, void *buffer, uint32_t &count, int &reason) override;

    /* --- Set-up and selection ----------------------------------------- */

    /* bus_address = low 8 bits of busaddr; the bounce buffer (18, cid 24,
     * when none is left); hw_setup with all nine arguments (its error
     * unchanged); the device tables (mask 0x1F00); no commander. */
    int setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
              int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    /* The driver for an address (kselect, every primary but -1): the
     * commander for -2, else the device driver of the key, made on the
     * first selection and shared (devcount).  Null for a primary outside
     * 0..31 other than -2, a secondary of 32 or more, or when making or
     * setting it up failed (a level-1 line). */
    dev *getdev(int primary, int secondary, int third) override;
    /* One selection off; the last deletes the driver. */
    void freedev(dev *d) override;

    /* A device (or the commander) says whether it now wants SRQ (or
     * commander events): on moves target from quiet_devices to
     * srq_devices and answers xchecksrq; off moves it back, 0.  128 (cids
     * 25-28) when a table refuses the move. */
    using intf::notify_install;
    int notify_install(driver *target, int irq, int32_t key, int c, uint32_t on, uint32_t e,
                       driver *requester) override;
    /* A session of the interface itself wants SRQ: xchecksrq. */
    void session_update(int32_t masks[32], int16_t srq) override;
    /* docmd_gpib_checksrq for the leaving session, then the list. */
    int del_session(session *s) override;

    /* --- SRQ and event fan-out (interrupt path too) -------------------- */

    /* Looks at the SRQ line (into *srq when not null): asserted, at most
     * 51 notifications in a row (xkdib_notify_srq), then "SRQ retry count
     * exceeds max" once per check; released resets the count.  0, or
     * hw_busstatus's error. */
    int xchecksrq(int16_t *srq);
    /* Every device in srq_devices gets notify(0, 0), then the interface's
     * own sessions get the SRQ. */
    void xkdib_notify_srq();
    /* A commander event (code, value) to the commander when it wants
     * them. */
    void kdib_notify_cmdr(int code, int32_t value);
    /* An interrupt reason to the interface's own sessions. */
    void kdib_notify_intf(int reason, int32_t value);

    /* --- Hardware slots (the card class) --------------------------------
     * Request thread under the driver mutex unless said; the session is
     * the caller's (its timeout, may_block and mode bound the waits). */

    /* Asserts ATN (on) or releases it, returning once ADSR shows it. */
    virtual int hw_atnctl(session &s, int16_t on) = 0;
    /* Asserts or releases REN: 0. */
    virtual int hw_renctl(session &s, int16_t on) = 0;
    /* Resets the chip; pulse_ifc as system controller pulses IFC (and
     * asserts REN when assert_ren); interrupts stay armed. */
    virtual int hw_reset(session &s, int16_t pulse_ifc, int16_t assert_ren) = 0;
    /* A parallel poll: the response byte into result. */
    virtual int hw_ppoll(session &s, uint32_t &result) = 0;
    /* The T1 settling time in effect, in ns. */
    virtual int hw_gett1delay(session &s, int *ns) = 0;
    /* Chooses the T1 settling time for ns. */
    virtual int hw_sett1delay(session &s, int ns) = 0;
    /* n command bytes with ATN, keeping the chip's own talker and
     * listener state in step. */
    virtual int hw_pcmd(session &s, const uint8_t *bytes, int n) = 0;
    /* A bus-status request 1..9 (1 REM, 2 SRQ, 3 NDAC, 4 system
     * controller, 5 active controller, 6 talker, 7 listener, 8 own
     * address, 9 all lines); any context. */
    virtual int hw_busstatus(int16_t request, int16_t &result) = 0;
    /* which bit 1: system controller; bit 2: active controller (both: both). */
    virtual int hw_ctlr(int which) = 0;
    /* which bit 1: addressed to talk; bit 2: addressed to listen. */
    virtual int hw_addr(int which) = 0;
    /* Programs the own address and stores it in bus_address. */
    virtual int hw_busaddr(int address) = 0;
    /* The local parallel-poll configuration (sense bit and line). */
    virtual int hw_ppollconfig(int8_t config) = 0;
    /* Whether the interface drives its parallel-poll line. */
    virtual int hw_ppollresp(int16_t respond) = 0;
    /* The status byte a controller's serial poll reads (0x40 requests
     * service). */
    virtual int hw_setstb(int8_t stb) = 0;
    /* The card's transfer hints: here 0. */
    virtual int hw_gethints(uint16_t &hints);
    /* The card's transfer buffer size: here 8. */
    virtual int hw_buffersize(uint16_t size);
    /* Finds, maps and initialises the card, connects its interrupt; sets
     * intr_level and irq. */
    virtual int hw_setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1,
                         int32_t hwarg2, int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) = 0;
    virtual int hw_notify_install(driver *target, int irq, int32_t b, int c, uint32_t d, uint32_t e) = 0;

    /* --- The command table's handlers ---------------------------------- */
    int docmd_clear(session &s, int length, void *data);
    int docmd_xtrig(session &s, int length, void *data);
    int docmd_sendcmd(session &s, int length, void *data);
    int docmd_busstatus(session &s, int length, void *data);
    int docmd_atnctl(session &s, int length, void *data);
    int docmd_renctl(session &s, int length, void *data);
    int docmd_passctl(session &s, int length, void *data);
    int docmd_ppoll(session &s, int length, void *data);
    int docmd_ppollconfig(session &s, int length, void *data);
    int docmd_llo(session &s, int length, void *data);
    int docmd_busaddr(session &s, int length, void *data);
    int docmd_ppollresp(session &s, int length, void *data);
    int docmd_gett1delay(session &s, int length, void *data);
    int docmd_sett1delay(session &s, int length, void *data);
    int docmd_gpib_checksrq(session &s, int length, void *data);
    int docmd_pulseifc(session &s, int length, void *data);
    int docmd_local(session &s, int length, void *data);
    int docmd_remote(session &s, int length, void *data);
    int docmd_trigger(session &s, int length, void *data);
    int docmd_setstb(session &s, int length, void *data);
    int docmd_gethints(session &s, int length, void *data);
    int docmd_buffersize(session &s, int length, void *data);

    int32_t srq_retry = 0;
    ihash srq_devices;    // devices with a session that wants SRQ
    ihash quiet_devices;  // the other devices
    c_kdib *commander = nullptr;
    int16_t commander_events = 0;
    int32_t intr_level = 0;  // set by hw_setup
    int32_t irq = 0;         // set by hw_setup
    int32_t bus_address = 0;
    void *bounce = nullptr;  // KDIB_BOUNCE_BYTES of non-paged pool

  private:
    int write_body(session &s, void *buffer, uint32_t total, uint32_t &count, uint32_t end_bit);
    int read_body(session &s, void *buffer, uint32_t total, uint32_t &count, int &reason);
    void delete_devices(ihash &table);
};

/* With the interrupt raised to a level for the life of the object. */
class kdib_raised {
  public:
    explicit kdib_raised(int32_t level) { pil_disable_intr(saved_, level); }
    ~kdib_raised() { pil_restore_intr(saved_); }
    kdib_raised(const kdib_raised &) = delete;
    kdib_raised &operator=(const kdib_raised &) = delete;

  private:
    int saved_;
};

#endif

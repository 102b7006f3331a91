/* The kernel I/O backbone: the tree of driver objects a card driver serves
 * (an architecture driver, its buses, one interface driver per configured
 * card, device and commander drivers made on demand under an interface),
 * the sessions that select them, command tables, the nesting lock, the
 * thread grab, request timers, the SRQ and interrupt fan-out and the
 * selection of a driver by name.  Linked into every kernel driver (one copy
 * of its state per driver) over the OS layer of o_winnt/pil_os.h.
 *
 * Numbers: every int answer is an ierrno (ierrno.h), 0 for success;
 * failures are reported through pil_generr(modnum, ierrno, cid, name) with
 * the place codes (cid) given below unless an entry says otherwise.
 *
 * Contexts and locks: everything runs on a request thread under the driver
 * mutex (the card shell holds it around every request; code between two
 * waits may assume it is alone), except the request timer's procedure (DPC
 * thread), send_dosrq, send_dointr and the sessions' dosrq/dointr, which the
 * card drivers call from their interrupt path with interrupts masked.  The
 * waits inside lock, lock_check and grab_driver give the driver mutex up
 * until they are woken (pil_sleep), so other handles' requests run. */
#ifndef X_BACKBO_BACKBONE_H
#define X_BACKBO_BACKBONE_H

#include <stdint.h>

#include "nthost/ntkernel.h"

class session;
class selectable_driver;
class intf;
class dev;
class bus;

/* Driver kinds. */
enum {
    PIL_KIND_DEVICE = 0,
    PIL_KIND_INTERFACE = 1,
    PIL_KIND_BUS = 2,
    PIL_KIND_ARCH = 3,
    PIL_KIND_COMMANDER = 6
};

/* Base of every driver object.  The defaults of the operations report
 * ierrno 8 (not supported) with the place code given, unless said. */
class driver {
  public:
    driver(int32_t kind, const char *name, int16_t modnum);
    virtual ~driver();
    /* Maps count units of space from first for requester; address receives
     * the mapping.  Default 8, cid -1. */
    virtual int bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t count, driver *requester,
                     int32_t flags);
    /* Undoes a bmap.  Default 8, cid -2. */
    virtual int bunmap(session &s, void *address, int32_t space, uint32_t first, uint32_t count,
                       driver *requester);
    /* A driver command with length bytes of data (in and out).  Default 8,
     * cid -3. */
    virtual int bdocmd(session &s, int32_t command, int length, void *data);
    /* Writes and reads: count is the bytes asked for in, the bytes moved
     * out; reason the read's termination bits (1 count, 2 termination
     * character, 4 END).  Defaults: count 0 (and reason 0), 8 with cids -4
     * bfwrite, -5 bfread, -6 cwrite, -7 cread. */
    virtual int bfwrite(session &s, void *buffer, uint32_t &count);
    virtual int bfread(session &s, void *buffer, uint32_t &count, int &reason);
    virtual int cwrite(session &s, void *buffer, uint32_t &count);
    virtual int cread(session &s, void *buffer, uint32_t &count, int &reason);
    /* An interrupt arrived: non-zero when it came from this driver's card.
     * Interrupt level.  Default 0. */
    virtual int16_t notify(int which, int32_t value);
    typedef void (*notify_callback)(void *context, int which, int32_t value);
    /* Connects an interrupt to a callback (default 8, cid -10) or to a
     * target driver's notify (default 8, cid -10). */
    virtual int notify_install(void *context, notify_callback callback, void *argument, int irq, int32_t b,
                               int c, uint32_t d, uint32_t e, driver *requester);
    virtual int notify_install(driver *target, int irq, int32_t b, int c, uint32_t d, uint32_t bus_type,
                               driver *requester);
    /* Sets the card up from its card-table entry.  Default 0. */
    virtual int setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                      int32_t hwarg3, int32_t hwarg4, int32_t hwarg5);

    int32_t key = 0;              // the key an ihash files it under
    driver *hash_next = nullptr;  // the next driver in its bucket
    int32_t kind;
    const char *name;  // in error records; null: modnum is printed
    int16_t modnum;
    driver *parent = nullptr;

  protected:
    /* pil_generr(modnum, number, cid, name). */
    int fail(int number, int cid) const;
};

/* A bus: up to 16 card slots; its interfaces by logical unit. */
class bus : public driver {
  public:
    using driver::driver;
    /* The interface filed under the logical unit, or null. */
    virtual intf *getintf(int lu) = 0;
    /* Claims the slot for the card-table entry that wants it: non-zero when
     * claimed. */
    virtual int16_t wantit(int32_t slot, int b, int32_t location2) = 0;
};

/* The architecture driver (kind 3, one per card driver), owner of the
 * buses. */
class arch_driver : public driver {
  public:
    using driver::driver;
    /* The bus of that type and index, or null. */
    virtual bus *getbus(int type, int index) = 0;
    /* The instance-th PCI card with vendor and device after the position
     * *bus_number, *slot: 0 with its configuration header in buffer, or 9. */
    virtual int find_card(int bus_type, uint32_t vendor, uint32_t device, int instance, void *buffer, int length,
                          int *bus_number, int *slot) = 0;
};

/* The architecture driver of this card driver: built once at start (null
 * until then, or when building it failed). */
extern arch_driver *pil_arch;

/* One command of a command table: handler(session, length, data) answers
 * an ierrno.  The flags ask bdocmd to start the session's request timer,
 * to check the driver's lock, to grab the driver and to grab its parent
 * around the call.  A table ends with an entry whose handler is null. */
typedef int (selectable_driver::*docmd_handler)(session &s, int length, void *data);
struct docmd_entry {
    int32_t key;
    docmd_handler handler;
    int16_t settimer, lock_check, grab_self, grab_parent;
};
/* A table entry for a derived class's member handler. */
template <class D>
constexpr docmd_entry pil_docmd(int32_t key, int (D::*handler)(session &, int, void *), int16_t settimer,
                                int16_t lock_check, int16_t grab_self, int16_t grab_parent) {
    return docmd_entry{key, static_cast<docmd_handler>(handler), settimer, lock_check, grab_self, grab_parent};
}

/* The driver-wide error cell and the structured exception that carries an
 * ierrno out of a wait loop: pil_raise stores number and raises
 * PIL_STATUS_ERRNO; pil_catch runs body and answers its result, or the
 * stored number when body raised that status (any other status goes on
 * up).  Request thread. */
#define PIL_STATUS_ERRNO ((NTSTATUS)0xEFFF0042)
extern int32_t pil_error_cell;
[[noreturn]] void pil_raise(int32_t number);
/* pil_raise for a non-zero number; nothing for 0. */
inline void pil_check(int32_t number) {
    if (number) pil_raise(number);
}
template <class F>
int pil_catch(F body) {
    try {
        return body();
    } catch (const NtRaisedStatus &e) {
        if (e.status != PIL_STATUS_ERRNO) throw;
        return pil_error_cell;
    }
}

/* A driver a session can select. */
class selectable_driver : public driver {
  public:
    selectable_driver(int32_t kind, const char *name, int16_t modnum, int32_t intftype, int32_t lu);
    ~selectable_driver() override;

    /* May s use the driver now?  Waits (or fails) while another session
     * holds this driver's lock and, for a driver that is not an interface,
     * while any session holds the parent's: 0; 11 without may_block (cid
     * -18), 15 when s timed out (cid -19), or a failed sleep's number. */
    virtual int lock_check(session &s);
    /* The session lock, nesting: waits while another session holds it; 0,
     * 11 (cid -14) without may_block, 15 (cid -15) when timed out, or a
     * failed sleep's number (no record).  Runs s's request timer. */
    virtual int lock(session &s);
    /* One level off: 12 (cid -16) when another session or none holds it,
     * 12 (cid -17) at count 0; the last level wakes the lock's sleepers. */
    virtual int unlock(session &s);
    /* Answers 8, no record. */
    virtual int iabort(session &s);
    /* The sessions' wishes changed: with session_updates set, the OR of
     * the intr_reasons of the sessions that want interrupts and the OR of
     * all want_srq go to session_update. */
    virtual void session_changed();
    virtual void session_intrreas(int index, int32_t value);
    /* Default nothing. */
    virtual void session_update(int32_t masks[32], int16_t srq);
    /* Puts s at the head of sessions: 0 (a session listed already stays
     * where it is; null answers 5, no record). */
    virtual int add_session(session *s);
    /* Unlinks s: 0; a session not in the list: an ohno line and 128 (cid
     * -23). */
    virtual int del_session(session *s);
    /* Called by the request timer after it marked its session; default
     * nothing.  DPC thread. */
    virtual void timeoutproc();

    /* The generic table, then commands: 8 (cid -11) without a table, 8
     * (cid -12) for a command in neither; otherwise the entry's flags, the
     * handler, and the handler's answer.  A settimer entry fails with 9
     * (no record) when no timer is free; grab_parent grabs nothing for a
     * driver whose parent is not selectable (an interface's bus). */
    int bdocmd(session &s, int32_t command, int length, void *data) override;

    /* Disarms a timer s still has, clears s.timed_out, sets
     * s.timer_driver to this driver and, with s.timeout > 0, arms a
     * one-shot timer for that many ms (s.timer its index, -1 when none was
     * free).  0, or 9 (no record) when the timeout asked for a timer and
     * all 100 were in use. */
    int settimer(session &s);
    /* Disarms s's timer; s.timer -1, s.timed_out 0. */
    void unsettimer(session &s);
    /* Excludes other threads (s.owner) from the driver for one command;
     * one thread nests.  0; 11 (cid -20) without may_block, 15 (cid -22)
     * when timed out, a failed sleep's number (cid -21). */
    int grab_driver(session &s);
    /* One level off; the last wakes the grab's sleepers.  Without a grab
     * nothing changes. */
    void release_driver();
    /* The fan-out to sessions (any context; the walk masks interrupts
     * itself).  send_dointr ignores a reason outside 0..31. */
    void send_dosrq();
    void send_dointr(int reason, int32_t value, int16_t flag);
    /* devcount += n: the new total. */
    int32_t gfdevcnt(int n);

    int32_t sihint = 0;
    session *sessions = nullptr;  // newest first
    uint32_t grab_count = 0;
    uint32_t grab_owner = 0;  // the grabbing thread's token
    int32_t grab_waiters = 0;
    int32_t lock_waiters = 0;
    uint32_t lock_cell = 0;  // sleep keys: the addresses of these two
    uint32_t grab_cell = 0;
    int32_t devcount = 0;
    int32_t lu;
    int32_t lock_count = 0;
    session *lock_owner = nullptr;
    int32_t intftype;
    int16_t session_updates = 0;
    const docmd_entry *commands = nullptr;

    /* The generic commands.  Data shorter than the value they read or
     * write answers 5 without a record. */
    int docmd_sesstype(session &s, int length, void *data);
    int docmd_intftype(session &s, int length, void *data);
    int docmd_gatewaytype(session &s, int length, void *data);
    int docmd_getlu(session &s, int length, void *data);
    int docmd_sihint(session &s, int length, void *data);
    int docmd_visasess(session &s, int length, void *data);

  private:
    int lock_body(session &s);
    int lock_check_body(session &s);
    int unlock_body(session &s);
};

/* An interface driver (kind 1): one per configured card. */
class intf : public selectable_driver {
  public:
    intf(const char *name, int16_t modnum, int32_t intftype, int32_t lu)
        : selectable_driver(PIL_KIND_INTERFACE, name, modnum, intftype, lu) {}
    /* The device driver for that address, or null (default). */
    virtual dev *getdev(int primary, int secondary, int third);
    /* Gives a getdev driver back (default nothing). */
    virtual void freedev(dev *d);

  protected:
    /* The frame of an interface's bfwrite and bfread: checks (which raise
     * what they refuse), then the request timer, the lock check and the
     * grab around body; the grab and the timer are given back on every
     * road.  Answers body's answer, or the number raised (pil_raise) or
     * answered by a step.  Request thread under the driver mutex. */
    template <class Checks, class Body>
    int transfer_frame(session &s, Checks checks, Body body);

    /* The transfers of bfread and bfwrite through the bounce buffer
     * (bounce.cpp), inside transfer_frame's body; a failure raises its
     * number.  bounce holds at least chunk bytes; count is 0 on entry and
     * the bytes moved on the way out, failure or not.
     *
     * bounce_read: up to total (> 0) bytes into the caller's buffer: one
     * byte straight from cread through pil_put_char (a bad address is
     * fail(I_ERR_BADADDR, badaddr_cid)), else chunks of at most chunk bytes
     * copied out with pil_copyout, ending after a chunk whose reason has a
     * bit of 0x0E or that brought nothing.  reason: the last chunk's, bit 1
     * set when count reached total, else cleared. */
    void bounce_read(session &s, void *bounce, uint32_t chunk, void *buffer, uint32_t total, uint32_t &count,
                     int &reason, int badaddr_cid);
    /* bounce_write: total bytes from the caller's buffer in chunks of at
     * most chunk bytes copied in with pil_copyin, until cwrite takes fewer
     * than offered; end_bits go into s.mode before the chunk that ends the
     * transfer. */
    void bounce_write(session &s, void *bounce, uint32_t chunk, const void *buffer, uint32_t total,
                      uint32_t &count, uint32_t end_bits);
};

template <class Checks, class Body>
int intf::transfer_frame(session &s, Checks checks, Body body) {
    bool grabbed = false;
    int r = pil_catch([&] {
        checks();
        pil_check(settimer(s));
        pil_check(lock_check(s));
        pil_check(grab_driver(s));
        grabbed = true;
        return body();
    });
    if (grabbed) release_driver();
    unsettimer(s);
    return r;
}

/* A device (kind 0) or commander (kind 6) driver under an interface. */
class dev : public selectable_driver {
  public:
    using selectable_driver::selectable_driver;
};

/* The base of the per-handle session and of the drivers' own temporary
 * sessions. */
class session {
  public:
    session();
    /* Queues a service request for the session's client: non-zero when
     * queued.  Default 0.  Any context. */
    virtual int16_t dosrq();
    /* Queues an interrupt notification.  Default nothing.  Any context. */
    virtual void dointr(int reason, int32_t value, int16_t flag);
    /* Disarms the request timer when it is armed. */
    virtual ~session();

    /* Store the wish and tell the selected driver (session_changed). */
    void setwantsrq(int16_t want);
    void setwantintr(int16_t want);
    /* index 0 clears all 32 entries, 1..31 stores value there (others
     * change nothing); then the selected driver's session_intrreas. */
    void setintrreason(int index, int32_t value);

    int16_t want_srq = 0;
    int16_t want_intr = 0;
    int32_t intr_reasons[32] = {};
    session *next = nullptr;  // in the driver's sessions list
    uint32_t process_tag = 0;
    uint32_t owner = 0;  // the thread of the request in progress
    uint32_t mode = 15;
    uint32_t timeout = 0;  // ms, 0 none
    uint8_t termchar = 0;
    int16_t may_block = 1;
    int16_t srq_pending = 0;
    int16_t visa_session = 0;
    int16_t timed_out = 0;
    int32_t timer = -1;
    selectable_driver *driver = nullptr;
    /* The driver whose settimer armed timer: the one whose sleepers the
     * timer wakes. */
    selectable_driver *timer_driver = nullptr;
};

/* Drivers by key: a driver's bucket is (key & mask) >> shift. */
struct ihash_scan {
    int32_t bucket;
    driver *current;
};
class ihash {
  public:
    ihash() = default;
    ~ihash();
    ihash(const ihash &) = delete;
    ihash &operator=(const ihash &) = delete;
    /* Once: 2^(length of the run of ones above the mask's trailing zeros)
     * buckets.  Non-zero when the buckets were made; a second call, a zero
     * mask, a mask whose ones are not one run, a run longer than 16 or no
     * memory answers 0. */
    int16_t setup(uint32_t mask);
    /* Files d under key at its bucket's head: 1 (0 before setup, for null
     * or for a driver filed already). */
    int16_t insert(int32_t key, driver *d);
    /* Unlinks d when it is filed under key: 1, else 0. */
    int16_t remove(int32_t key, driver *d);
    /* The first driver filed under key, or null. */
    driver *operator[](int32_t key) const;
    /* Iteration: scan_first, then scan_next until null.  scan_next steps
     * along the chain, then scan_next_2 to the head of the next non-empty
     * bucket. */
    driver *scan_first(ihash_scan &scan) const;
    driver *scan_next(ihash_scan &scan) const;
    driver *scan_next_2(ihash_scan &scan) const;

    int32_t nbuckets = 0;
    uint32_t mask = 0;
    int32_t shift = 0;
    driver **buckets = nullptr;
};

/* The driver an open request selects: the card-table entry whose
 * LogicalUnit is the name read as a number (pil_getnum), or whose symname
 * is the name exactly when that number is 0; the first bus of its type
 * that has the interface; the interface for primary -1, else its getdev.
 * Null when any step finds nothing (and for a null or empty name).
 * kunselect gives a device driver back to its interface (an interface
 * needs nothing). */
selectable_driver *kselect(const char *name, int primary, int secondary, int third);
void kunselect(selectable_driver *d);

#endif

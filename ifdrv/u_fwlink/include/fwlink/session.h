// Link sessions: what the driver hands to TOVL for every open.  A session
// belongs to its resource's session list (never a child of it); its
// handler thread runs from initObject until shutdown sets hDyingEvent.
//
// Lifetime: a session is counted.  The session table (fwlink/session_table.h)
// holds one count from open to close, every entry call one while it runs,
// and the handler thread one while it runs; the last release deletes the
// session, so close returns without waiting and a session whose thread
// never started is deleted by close itself.
//
// Threads: entries of one session may run on several threads at once; the
// handler fields are each written whole.  The interrupt queue is guarded
// by intrLock; the handler thread takes one record at a time and holds no
// lock while a handler runs, so a handler may call the driver again.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fwlink/fw_object.h"
#include "vorba.h"
#include "winhost/wintypes.h"

namespace fwlink {

class IntfResource;
class Map;
class PacketTrigLines;
class Resource;
struct RmRecord;

inline constexpr int kIntrReasons = 33;

// One interrupt waiting for its session's handler thread.
class Interrupt : public Object {
public:
    void dump(int indent) override;
    bool wasSrq = false;
    int32_t reason = 0;
    int32_t secval = 0;
    Interrupt *next = nullptr;
};

// The number of Session objects of the process.
int sessionsAlive();

class Session : public Object {
public:
    Session();
    ~Session() override;
    void dump(int indent) override;
    // Stores the resource, creates the dying and occurred events and starts
    // the handler thread.  9 when the dying event cannot be made; 0
    // otherwise (without the occurred event or the thread the session works
    // without interrupts: intrInitOk stays 0).
    int initObject(Object *resource) override;
    // Sets hDyingEvent: the handler thread ends.
    void shutdown() override;

    // The docmd codes every session kind answers, by their blocks; any
    // other code "ERROR, Session::docmd, unsupported DOCMD 0x%x!" and 8.  data
    // is checked against the code's size first (5 when short or null).
    //   4       in: 32-bit map space in word 0; out: word 2 its 64 KB pages
    //           (0: 1, 1: 256, 2: 65536, other 0), word 1 0x0FFFFFFF, word 0 0
    //   6, 9    32-bit interface type 2, logical unit
    //   12, 18  nothing
    //   13      32-bit 0;  15: 16-bit 13 and 1307;  16, 23: 16-bit 0;
    //   20      16-bit 0xFFFF
    //   0x10000 the resource's waitReady(deadline)
    //   0x1000F in: 16-bit la (above 255 the session's own device); out: the
    //           64-byte DATA record;  0x10010: la = byte 0 * 256 + byte 1,
    //           out: the 48-byte STRS record (getRmInfo)
    //   17      block copy (vorba_blockcopy, doBlockCopy), after the
    //           resource lock check with flags
    //   21, 22  peek and poke (vorba_peek, vorba_poke: doPeek, doPoke)
    //   0x70006 setAllIntr: 33 32-bit masks (132 bytes)
    virtual int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data);
    // 8 with their lines: only message-based devices move data.
    virtual int write(int32_t flags, uint32_t deadline, const char *buffer, uint32_t count, uint32_t *actual);
    virtual int read(int32_t flags, uint32_t deadline, int32_t termchar, char *buffer, uint32_t size,
                     uint32_t *actual, int32_t *reason);

    // "ERROR, Session::abort, Not implemented!" and 22.
    int abort();
    // The resource lock for this session (Resource::lock, Resource::unlock).
    int lock(int32_t flags, uint32_t deadline);
    int unlock();
    // Map windows (mapWindow, unmapWindow); the handle is the Map.
    int map(uint32_t deadline, char **handle, int32_t space, uint32_t pagestart, uint32_t pagecnt);
    int unmap(char *handle, int32_t space, uint32_t pagestart, uint32_t pagecnt);
    // The handler and reason table; null removes a handler.  Without a
    // handler thread: install_srq and set_intr 9, install_intr 0, each
    // with its "interrupt initialization failed" line; reasons outside
    // 0-32: 5; reason 0 clears every mask.
    int installSrq(vorba_srq_handler handler, void *user);
    int installIntr(vorba_intr_handler handler, void *user);
    int setIntr(int32_t reason, int32_t value);
    // The 33 masks at data (entry 0 first); 9 without a handler thread.
    int setAllIntr(const void *data);
    // For the interface's summary: srqWanted := 1 with an SRQ handler (left
    // alone otherwise); with an interrupt handler its masks ORed into masks.
    void getIntrState(int32_t *srqWanted, int32_t masks[kIntrReasons]);

    // What the session does with an interrupt of its unit: each session
    // kind filters and queues with postInterrupt.  Runs on the interface's
    // interrupt thread.
    virtual void interruptOccurred(bool wasSrq, int32_t reason, int32_t secval);
    // Queues one record for the handler thread and sets hIntrOccurred;
    // false (nothing queued) without memory.
    bool postInterrupt(bool wasSrq, int32_t reason, int32_t secval);
    // postInterrupt for the filters: 0, or 9 with noMemoryLine printed.
    int postOrComplain(bool wasSrq, int32_t reason, int32_t secval, const char *noMemoryLine);
    // The filter shared by the session kinds: reason 3 when an interrupt
    // handler is installed and the trigger mask meets secval; reason r
    // when a handler is installed and intrEvents[r] is non-zero.
    bool wantsTrigger(int32_t secval) const { return intrHdlr && (intrEvents[3] & secval); }
    bool wantsReason(int32_t reason) const { return intrHdlr && intrEvents[reason]; }
    // Under intrLock: append record; take the first (null when none) and
    // say whether the queue is empty after it.
    void queueInterrupt(Interrupt *record);
    Interrupt *dequeueInterrupt(bool *nowEmpty);

    // Map windows of the session (fwlink/map.h).  mapWindow passes the
    // resource lock check (waiting until deadline), then reuses an
    // identical map (9 past 0x0FFFFFFF nestings) or makes one (the Map's
    // failure).  unmapWindow: 19 for a handle that is not one of the
    // session's maps or other values (with its line), the map goes with
    // its last unmap.
    int mapWindow(uint32_t deadline, Map **out, uint32_t space, uint32_t pageStart, uint32_t pageCnt);
    int unmapWindow(const void *handle, uint32_t space, uint32_t pageStart, uint32_t pageCnt);
    // One read of width bits (8, 16, 32, 64) at offset in the window:
    // the checks of handle (19), width (19), alignment (21) and range (19)
    // with their lines, then a quadlet-window read (A16 and A24 up to 32
    // bits) or a small block packet.  out receives width / 8 bytes in host
    // order (0 on a failed access).  Serialised with the session's maps.
    int doPeek(const void *handle, uint32_t offset, int32_t width, uint32_t deadline, void *out);
    // One write of width bits: the value's low word right-aligned (D8 and
    // D16 its low bytes), the high word for 64 bits; the peek's checks and
    // its choice of quadlet window or small block packet.
    int doPoke(const void *handle, uint32_t offset, int32_t width, uint32_t low, uint32_t high, uint32_t deadline);
    // docmd 17 after the lock check: opcode 2000 or -2000 and equal widths
    // (19 otherwise, with their lines); window to window one VXI-to-VXI
    // packet; window to host memory (doBlockRead) or host memory to window
    // (doBlockWrite), a host side without increment 22; neither side a
    // window 8.  Host memory is touched only for width / 8 * count bytes.
    int doBlockCopy(uint32_t deadline, const vorba_blockcopy &record);

    // The resource-manager record of la (-1 the session's own device) as
    // code 0x1000F (64 bytes) or 0x10010 (48 bytes) lays it out at data.
    int getRmInfo(int32_t la, int32_t code, void *data);

    Resource *resource() const;
    // The session's number in the resource lock blocks: unique in the
    // process, never 0.
    const uint32_t lockId;

    void acquire() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one count; the last deletes the session.
    void release();

    // Set once when the handler thread runs; read by tests.
    bool intrInitOk() const { return intrInitOk_; }

    void *srqData = nullptr;
    void *intrData = nullptr;
    Session *sessionNext = nullptr;  // the resource's session list
    vorba_srq_handler srqHdlr = nullptr;
    vorba_intr_handler intrHdlr = nullptr;
    int32_t intrEvents[kIntrReasons] = {};

protected:
    HANDLE hDyingEvent_ = nullptr;
    HANDLE hIntrOccurred_ = nullptr;
    std::mutex intrLock_;

private:
    static DWORD staticIntrThread(void *session);
    // Under mapLock_: the session's map at handle, or null.
    Map *findMap(const void *handle);
    // Under mapLock_: the checks of one operand of a memory operation
    // (handle, width, alignment, range; bytes counted when increment is
    // set, one item otherwise) with op's and side's names in the lines.
    int checkOperand(const char *op, const char *side, const void *handle, uint64_t offset, int32_t width,
                     bool increment, uint64_t bytes, const Map **out);
    // Under mapLock_, after checkOperand.
    int peekChecked(const Map &m, uint32_t offset, int32_t width, uint32_t deadline, void *out);
    int pokeChecked(const Map &m, uint32_t offset, int32_t width, const uint8_t *value, uint32_t deadline);
    int doBlockWrite(uint32_t deadline, const void *handle, uint64_t offset, int32_t width, bool increment,
                     const uint8_t *host, uint64_t bytes);
    int doBlockRead(uint32_t deadline, const void *handle, uint64_t offset, int32_t width, bool increment,
                    uint8_t *host, uint64_t bytes);
    std::mutex mapLock_;
    // One record to its handler; deletes it.
    void deliver(Interrupt *record);
    Interrupt *intrQueue_ = nullptr;
    std::atomic<bool> intrInitOk_{false};
    std::atomic<int> refs_{1};
};

// Initialises a session made with new (std::nothrow) on resource: null
// when it could not be made (noMemoryLine printed) or initialised.
Session *startSession(Session *session, Object *resource, const char *noMemoryLine);

// A session on a device resource: docmd 7 answers 2, 8 the resource's
// primary and secondary address.
class DevSession : public Session {
public:
    void dump(int indent) override;
    int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) override;
};

// A session on a register-based device: it takes only the interrupts
// whose status/ID names its device (reasons 3 and 16).
class RegDevSession : public DevSession {
public:
    void dump(int indent) override;
    void interruptOccurred(bool wasSrq, int32_t reason, int32_t secval) override;
};

class MsgDevResource;

// A session on a message-based device: word-serial writes, reads and
// commands.  Every entry checks the interface's readiness (10) and the
// resource lock (11, or 15 after waiting with VORBA_FLAG_LOCKWAIT) first.
class MsgDevSession : public DevSession {
public:
    void dump(int indent) override;
    //   0, 1, 10, 11  clear, trigger, local, remote: the word-serial command
    //   3             out: the status byte (byte 0)
    //   0x10005       in: 32-bit word, command in bits 0-15, bit 16 a
    //                 response expected; out: the response (0 when none)
    // Others as DevSession::docmd.
    int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) override;
    // In chunks of 128 bytes under the device's wsLock; VORBA_FLAG_END marks
    // the last byte END.  *actual: the bytes the module took, also when cut
    // short.
    int write(int32_t flags, uint32_t deadline, const char *buffer, uint32_t count, uint32_t *actual) override;
    // Up to size bytes; stops at END (reason 4), at the low byte of termchar
    // with VORBA_FLAG_TERMCHR (2), when full (1).
    int read(int32_t flags, uint32_t deadline, int32_t termchar, char *buffer, uint32_t size, uint32_t *actual,
             int32_t *reason) override;
    // Service requests, and reasons 3 and 16 whose status/ID names the
    // device.
    void interruptOccurred(bool wasSrq, int32_t reason, int32_t secval) override;

private:
    MsgDevResource *dev() const;
    // checkIntfReady, then the resource lock check.
    int ready(int32_t flags, uint32_t deadline);
};

// A session on the interface: docmd 7 answers 1; 0x70000-0x70003 load one
// image from the file named by the block's zero-terminated text into the
// EEPROM, the external ROM's boot or main section or the internal flash
// (IntfResource::doDownload; 5 without a terminator inside the block).
class IntfSession : public Session {
public:
    explicit IntfSession(uint32_t trigStd) : xtrigStd(trigStd) {}
    void dump(int indent) override;
    int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) override;
    // Service requests with an SRQ handler; reasons 1, 2, 16-18 and 20-29
    // by their masks, 3 by the trigger mask.
    void interruptOccurred(bool wasSrq, int32_t reason, int32_t secval) override;

    // Trigger lines (bit 0 the session's standard trigger, xtrigStd; bits
    // 12-21 and 24 the unit's; -1 all): 5 with their line for a mask with
    // a bit of 0xFEC00FFE, nothing sent.
    int doXtrig(uint32_t mask, uint32_t deadline);
    int doTrigon(uint32_t mask, uint32_t deadline);
    int doTrigoff(uint32_t mask, uint32_t deadline);
    // Routing of one input line (input 1: xtrigStd, no packet); 8 with
    // their lines for bad or multiple lines.
    int doVxiTrigRoute(uint32_t input, uint32_t output, uint32_t deadline);
    int doGetVxiTrigRoute(uint32_t input, uint32_t deadline, uint32_t *output);
    // Requests 0-13 (8 for others); *value 0 first.
    int doBusStatus(uint32_t request, uint32_t deadline, uint32_t *value);
    // One word-serial command of the resource manager to the unit (docmd
    // 0x10007); *response is written only where the command gives one (a
    // Begin Normal Operation in normal operation gives the success response).
    // Unknown commands: 22 with their line.
    int doRsrcMgrIn(uint32_t command, uint32_t deadline, uint16_t *response);
    uint32_t xtrigStd;

private:
    IntfResource *intf() const;
    int sendTrigLines(PacketTrigLines &packet, uint32_t mask, uint32_t deadline, const char *who);
};

}  // namespace fwlink

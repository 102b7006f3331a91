// Resources: what sessions are opened on.  The interface resource (one per
// unit, fwlink/intf_resource.h) and the device resources below it (one per
// logical address) keep the list of their sessions in this process.
//
// Every resource has a lock that holds across processes (each process
// builds its own objects for the same unit and device): one exclusive lock
// that nests per session, kept in a named 16-byte block beside a named
// guard mutex and a named event on which waiting requests sleep.  Names:
// "<lu>,<primary>,<secondary>" + "__KD__xyyzzzy" + "_lockShm", "_lockSem"
// or "_lockEvent" ("16,-1,-1__KD__xyyzzzy_lockSem" for the guard of the
// interface of LU 16).  The guard is a robust host-layer mutex: a process
// that dies inside it does not block the others.
//
// Threads: the session list has a lock of its own (addSession, delSession
// and getSession may come from any thread); the lock block is read and
// written only under the guard; a device resource takes its own guard and
// then its interface's, never the other way.  A resource lives until the
// library leaves the process.
#pragma once

#include <cstdint>
#include <mutex>

#include "fwlink/fw_object.h"
#include "winhost/wintypes.h"

namespace fwlink {

class Session;
class IntfResource;

// The lock block (little-endian; it crosses processes, so the holding
// session is its 32-bit lock id, Session::lockId, not its address).
struct LockBlock {
    uint32_t count;         // nesting depth, 0 free
    uint32_t ownerSession;  // lock id of the holder, meaningful in ownerPid
    uint32_t ownerPid;      // process of the holder
    uint32_t waiters;       // lock requests in progress
};
static_assert(sizeof(LockBlock) == 16, "the lock block is 16 bytes");

inline constexpr const char *kLockNameExtra = "__KD__xyyzzzy";

class Resource : public Object {
public:
    // Frees a lock this process holds (waking waiters), closes the lock
    // objects; the sessions still listed are unlinked (their counts
    // belong to the session table).
    ~Resource() override;
    void dump(int indent) override;
    // Stores parent and attaches the lock objects (named from getLu,
    // getPrimaryAddr and getSecondaryAddr, so the derived class is
    // complete first).  0, or I_ERR_OS with its line.
    int initObject(Object *parent) override;
    // A new session of the resource's kind, initialised; null when it
    // cannot be made (with its line).
    virtual Session *newSession() = 0;
    virtual int32_t getLu() = 0;
    virtual int32_t getPrimaryAddr() = 0;
    virtual int32_t getSecondaryAddr() = 0;
    // docmd 0x10000: waits until the interface reports ready; 0, or
    // I_ERR_TIMEOUT when deadline (host ticks, 0 none) passes first.
    virtual int waitReady(uint32_t deadline) = 0;
    // A session's handlers or masks changed; the interface's answer.
    virtual int sessionIntrChanged() = 0;

    // Takes the lock for session (nesting); bit 0 of flags waits while
    // another session holds it, until deadline (host ticks, 0 none).
    // 0; I_ERR_LOCKED held elsewhere without the wait bit; I_ERR_TIMEOUT;
    // I_ERR_OS when the lock objects fail.
    int lock(Session *session, int32_t flags, uint32_t deadline);
    // Gives back one level; I_ERR_NOLOCK when session does not hold it.
    int unlock(Session *session);
    // 0 when the lock is free or session holds it (a device resource also
    // asks its interface); else as lock, without taking it.
    int checkLock(Session *session, int32_t flags, uint32_t deadline);
    // The name of one lock object: suffix "_lockEvent", "_lockSem" or
    // "_lockShm"; at most 259 characters.
    void lockObjectName(const char *suffix, char *out, size_t size);

    // Links session at the head of the list.
    void addSession(Session *session);
    // Unlinks it; 9 with "ERROR, Resource::delSession, session not found!".
    int delSession(Session *session);
    // The n-th session, 0 the first; null past the end.
    Session *getSession(int n);
    // getIntrState of every session; interruptOccurred of every session in
    // list order.
    void collectIntrState(int32_t *srqWanted, int32_t *masks);
    void deliverInterrupt(bool wasSrq, int32_t reason, int32_t secval);

    // Bounds of the lock's waits: the guard (held only for a few words of
    // the block), and one sleep on the lock event, after which the block
    // is looked at again (a holder that died never sets the event).
    static constexpr DWORD kGuardBoundMs = 5000;
    static constexpr DWORD kLockPollMs = 100;

protected:
    // The lock attempt: under the guard, take or only test the lock;
    // checkParent asks the interface's checkLock first.
    int xlock(Session *session, int32_t flags, uint32_t deadline, bool checkParent, bool take);

private:
    bool takeGuard();
    void giveGuard();
    // Under the guard: one attempt; true when granted.
    bool tryLocked(Session *session, uint32_t deadline, bool checkParent, bool take);

    std::mutex listLock_;
    Session *sessionHead_ = nullptr;
    HANDLE lockSem_ = nullptr;  // the guard (a mutex)
    bool myLock_ = false;
    LockBlock *ldps_ = nullptr;
    HANDLE lockEvent_ = nullptr;
    HANDLE lockShm_ = nullptr;
};

// A resource of one VXI logical address below an interface resource.
class DevResource : public Resource {
public:
    DevResource(int32_t primary, int32_t secondary) : primaryAddr(primary), secondaryAddr(secondary) {}
    void dump(int indent) override;
    Session *newSession() override;
    int32_t getLu() override;
    int32_t getPrimaryAddr() override { return primaryAddr; }
    int32_t getSecondaryAddr() override { return secondaryAddr; }
    int waitReady(uint32_t deadline) override;
    int sessionIntrChanged() override;
    IntfResource *intf() const;
    // Normal operation of the device, run by the interface during resource
    // management: 0 or the transfer's ierrno, with the device's response
    // (or one made for it) in *response (never null); the servant entry's
    // state follows (1 beginning, 3 normal, 2 ended).
    virtual int beginNormalOperation(uint32_t deadline, uint32_t *response) = 0;
    virtual int endNormalOperation(uint32_t deadline, uint32_t *response) = 0;
    virtual int abortNormalOperation(uint32_t deadline, uint32_t *response) = 0;
    // The servant entry's state word of this device (state 1-3 of
    // mellowpath/link_service.h); 0 and nothing set while the unit block
    // is not mapped.
    void setServantState(uint32_t state);
    uint32_t servantState() const;

    const int32_t primaryAddr;
    const int32_t secondaryAddr;
};

// A message-based servant (device class 2 in the unit's servant table):
// word-serial traffic over the link.
//
// wsLock, named "__KD_xyzzy_wsCmdMutex_0x<CageIdHi>_0x<CageIdLo>_<primary>_
// <secondary>", is a robust host-layer mutex that every process's resource
// of the device opens: it keeps one operation's word-serial traffic
// (a whole chunked write or read) apart from every other session, thread
// and process.  Lock order: wsLock before the link mutex.
class MsgDevResource : public DevResource {
public:
    using DevResource::DevResource;
    ~MsgDevResource() override;
    void dump(int indent) override;
    using DevResource::initObject;
    // The resource's lock objects, then wsLock (18 with its line).
    int initObject(Object *parent) override;
    // A MsgDevSession, or null (with its line).
    Session *newSession() override;

    // Takes wsLock until deadline (host ticks; 0 none): 0 (also for a
    // lock a dead holder left), 15, 18 on a failed wait, 128 without it.
    int beginWordSerial(uint32_t deadline);
    int endWordSerial();
    // One word-serial command under wsLock, repeated after the module's
    // own time-outs (15) while time remains; response may be null.  After
    // another failure with the device's ERR* asserted (response register
    // bit 11 clear) the Read Protocol Error query runs and *response gets
    // its value | 0x10000.
    int sendWsCommand(uint32_t command, uint8_t subprotocol, bool responseExpected, uint16_t upperWord,
                      uint32_t deadline, uint32_t *response);
    // Read Protocol Error (the caller holds wsLock); errorValue may be null.
    int doWSError(uint32_t deadline, uint32_t *errorValue);
    // The interface's readiness (IntfResource::checkIntfReady).
    int checkIntfReady(uint32_t deadline);
    // One byte-serial or word-serial packet exchange (under wsLock).
    int send(Packet &packet, uint32_t deadline);

    // Word serial: Read Protocol, Identify Commander (protocol register
    // bit 13 clear), then BNO or ENO with a response when the Read
    // Protocol answer has bit 15; on failure the synthesised response
    // (0x47, 0x57, 0x67, 0x69 or 0x79 in the high byte, the address in
    // the low byte).  Abort sends nothing.
    int beginNormalOperation(uint32_t deadline, uint32_t *response) override;
    int endNormalOperation(uint32_t deadline, uint32_t *response) override;
    int abortNormalOperation(uint32_t deadline, uint32_t *response) override;

    // The name of wsLock for a unit and address; at most size characters.
    static void wsLockName(uint32_t cageHi, uint32_t cageLo, int32_t primary, int32_t secondary, char *out,
                           size_t size);
    // The text of a Read Protocol Error value ("<unknown>" for others).
    static const char *rpeName(uint32_t value);

private:
    HANDLE wsLock_ = nullptr;
};

// Any other servant: its sessions are RegDevSessions.
class RegDevResource : public DevResource {
public:
    using DevResource::DevResource;
    void dump(int indent) override;
    Session *newSession() override;
    // No bus traffic: the servant state (3 begun, 2 ended or aborted) and
    // the response 0xFFFE.
    int beginNormalOperation(uint32_t deadline, uint32_t *response) override;
    int endNormalOperation(uint32_t deadline, uint32_t *response) override;
    int abortNormalOperation(uint32_t deadline, uint32_t *response) override;
};

}  // namespace fwlink

// The base of every VISA session.  It declares every VISA operation; the
// base form of each I/O operation refuses with VI_ERROR_NSUP_OPER, so a
// resource class overrides exactly what it supports.  The order of the
// virtual operations is part of the interface to the resource classes.
#pragma once

#include "kdvisa/list.h"
#include "kdvisa/object.h"

class Context;
class Find;
class Resource;
class RsrcMgrSession;
struct ResourceLockProcess;
struct TypeIntrData;

class Session : public Object {
  public:
    // Reads the default queue length from the configuration.
    explicit Session(Resource *resource);
    ~Session() override;

    ViUInt16 objectType() override { return KIND_SESSION; }
    // Registers with the resource and makes the session's events.
    ViStatus initObject() override;
    // The object, its resource and parent, its locks, attributes and the
    // contexts delivered to it; resource classes add their own lines.
    void dump(DumpDev *dev) override;
    ViStatus enterFunc() override;
    ViStatus exitFunc() override;
    // Waits, outside the VISA lock, for calls still running on the session.
    // Refused with VI_ERROR_RSRC_BUSY from inside one of the session's own
    // handlers, whose call could never end while the close waited.
    ViStatus enterClose() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;

    virtual ViStatus sendToHdlr(ViEventType eventType, Context *context, TypeIntrData *data);
    virtual ViStatus interruptOccurred(ViEventType eventType, Context *context);
    virtual ViUInt32 getViIndexHint() { return 0; }
    virtual ViStatus getIntrData(ViEventType eventType, TypeIntrData **out);
    virtual ViStatus installHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle);
    virtual ViStatus uninstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle);
    virtual ViStatus waitOnEvent(ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,
                                 ViPEvent outContext);
    virtual ViStatus mechEnableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context,
                                     ViUInt16 *wasDisabled);
    virtual ViStatus mechDisableEvent(ViEventType eventType, ViUInt16 mechanism, ViUInt16 *nowDisabled);
    virtual ViStatus mechDiscardEvents(ViEventType eventType, ViUInt16 mechanism);
    virtual ViStatus intrOn() = 0;
    virtual ViStatus intrOff() = 0;
    virtual ViStatus enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context);
    virtual ViStatus disableEvent(ViEventType eventType, ViUInt16 mechanism);
    virtual ViStatus discardEvents(ViEventType eventType, ViUInt16 mechanism);
    virtual ViStatus noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out);

    virtual ViStatus read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount);
    virtual ViStatus readAsync(ViBuf buf, ViUInt32 count, ViJobId *jobId);
    virtual ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount);
    virtual ViStatus writeAsync(ViConstBuf buf, ViUInt32 count, ViJobId *jobId);
    virtual ViStatus terminate(ViUInt16 degree, ViJobId jobId);
    virtual ViStatus mapTrigger(char *name, ViUInt16 a, ViUInt16 b);
    virtual ViStatus unmapTrigger(char *name);
    virtual ViStatus assertTrigger(ViUInt16 protocol);
    virtual ViStatus readSTB(ViUInt16 *status);
    virtual ViStatus clear();
    virtual ViStatus setBuf(ViUInt16 mask, ViUInt32 size);
    virtual ViStatus vPrintf(ViConstString format, ViVAList args);
    virtual ViStatus vScanf(ViConstString format, ViVAList args);
    virtual ViStatus vQueryf(ViConstString writeFormat, ViConstString readFormat, ViVAList args);
    virtual ViStatus flush(ViUInt16 mask);
    virtual ViStatus in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value);
    virtual ViStatus in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value);
    virtual ViStatus in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value);
    virtual ViStatus in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value);
    virtual ViStatus in64(ViUInt16 space, ViBusAddress offset, ViUInt64 *value);
    virtual ViStatus out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value);
    virtual ViStatus out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value);
    virtual ViStatus out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value);
    virtual ViStatus out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value);
    virtual ViStatus out64(ViUInt16 space, ViBusAddress offset, ViUInt64 value);
    virtual ViStatus move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                          ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length);
    virtual ViStatus moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                               ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViJobId *jobId);
    virtual ViStatus moveIn8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf);
    virtual ViStatus moveIn16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf);
    virtual ViStatus moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf);
    virtual ViStatus moveOut8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf);
    virtual ViStatus moveOut16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf);
    virtual ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf);
    virtual ViStatus mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                                ViAddr suggested, ViAddr *address);
    virtual ViStatus unmapAddress();
    virtual ViStatus peek(ViAddr address, ViUInt16 width, ViUInt8 *value);
    virtual ViStatus peek8(ViAddr address, ViUInt8 *value);
    virtual ViStatus peek16(ViAddr address, ViUInt16 *value);
    virtual ViStatus peek32(ViAddr address, ViUInt32 *value);
    virtual ViStatus peek64(ViAddr address, ViUInt64 *value);
    virtual ViStatus poke(ViAddr address, ViUInt16 width, ViUInt8 *value);
    virtual ViStatus poke8(ViAddr address, ViUInt8 value);
    virtual ViStatus poke16(ViAddr address, ViUInt16 value);
    virtual ViStatus poke32(ViAddr address, ViUInt32 value);
    virtual ViStatus poke64(ViAddr address, ViUInt64 value);
    virtual ViStatus memAlloc(ViBusSize size, ViBusAddress *offset);
    virtual ViStatus memFree(ViBusAddress offset);
    virtual ViStatus findRsrc(ViConstString expression, Find **out, ViUInt32 *count, char *description);
    virtual ViStatus open(ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, Session **out);

    // viLock and viUnlock.  A request that must wait leaves every level of
    // the VISA lock while it sleeps, so the other threads of the process go
    // on (also with the release it waits for), and looks at its session's
    // locks again after each wait.
    ViStatus lock(ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar *accessKey);
    ViStatus unlock();
    // Brackets one operation that must respect other sessions' locks:
    // VI_SUCCESS or VI_ERROR_RSRC_LOCKED; exitLockOper gives
    // VI_ERROR_NOPER_PENDING when no operation was admitted.
    ViStatus enterLockOper();
    ViStatus exitLockOper();

    Resource *getResource() const { return resource; }
    RsrcMgrSession *getParent() const { return parent; }
    void setParent(RsrcMgrSession *p) { parent = p; }
    ViUInt32 getOwnerProcess() const { return ownerProcess; }
    // Whether a close waits for calls still running on the session.
    bool isClosing() const { return closing != 0; }
    // Under the VISA lock, right before the session is deleted: it leaves
    // the handle table and counts as closing until it is gone.  A resource
    // class's close leaves the VISA lock around its own calls; meanwhile
    // no call finds the session and no other close deletes it again.
    void beginDelete() {
        closing = 1;
        leaveViTable();
    }
    // Whether entry-point calls or handler calls are running on the session.
    bool inUse() const { return inUseCount > 0; }
    // Whether the calling thread is inside a handler call of this session.
    bool handlerRunsHere() const;
    // VI_SUCCESS, or VI_ERROR_RSRC_BUSY (logged) when a close on the
    // calling thread could not wait for the session's calls: the thread is
    // inside a handler call of this session, or a handler of the session
    // runs on a thread that waits in a close, directly or through others,
    // for a session whose handler runs on this thread.
    ViStatus refuseCloseInOwnHandler() const;
    // A close's wait for the calls of a session, known to that check while
    // it lasts; made and ended under the VISA lock on the waiting thread.
    struct CloseWaitMark {
        explicit CloseWaitMark(const Session *session);
        ~CloseWaitMark();
        CloseWaitMark(const CloseWaitMark &) = delete;
        CloseWaitMark &operator=(const CloseWaitMark &) = delete;
        ViUInt32 thread;
        const Session *awaited;
        CloseWaitMark *next;
    };
    // A delivered context leaves the list when it is deleted.
    void forgetContext(Context *context) { deliveredContexts.Delete(context); }

  protected:
    void *eventOccurred = nullptr;  // unnamed manual-reset event, set at every event
    ViUInt32 eventCount = 0;        // events that occurred, modulo 2^32
    Resource *resource;
    RsrcMgrSession *parent = nullptr;
    // Pointer-sized on this platform, as applications keep addresses here.
    ViAttrState userData = 0;
    ViUInt32 maxQueueLength;
    // Set when an event is first enabled; the queue length is fixed then.
    ViUInt16 queueLengthFixed = 0;
    List deliveredContexts;
    ViUInt32 sharedLockCount = 0;
    ViUInt32 exclusiveLockCount = 0;
    ViUInt32 ownerProcess;
    char accessKey[256] = {};
    void *closeEvent = nullptr;  // unnamed auto-reset event viClose waits on
    ViInt32 inUseCount = 0;
    ViUInt16 closing = 0;
    // Lock-abiding operations of this session in progress; they never
    // hold up its own lock requests.
    ViUInt32 lockOperations = 0;
    // A lock request of this session that sleeps outside the VISA lock.
    // Without the entry layer's call bracket a close does not wait for it:
    // the destructor then counts it out of the resource's waiters and marks
    // it abandoned, and the request returns without touching the session.
    struct LockWait {
        ResourceLockProcess *me;
        bool abandoned;
        LockWait *next;
    };
    LockWait *lockWaits = nullptr;
    // The event of a closed session whose waits still sleep on it; the
    // last of them to wake destroys it.
    struct LeftEvent {
        void *event;
        ViUInt32 waiters;
    };
    // A viWaitOnEvent call of this session.  The event-occurred event stays
    // set while some wait has not looked at the latest event.  A close
    // without the call bracket marks the waits abandoned and wakes them;
    // they return without touching the session.
    struct EventWait {
        ViUInt32 seen;  // eventCount when it last looked at the queues
        bool abandoned;
        LeftEvent *left;  // given by the close, or null
        EventWait *next;
    };
    EventWait *eventWaits = nullptr;

    // Under the VISA lock: waits, outside it, until no call runs on the
    // session; the closing flag is set while it waits.  VI_SUCCESS, or
    // VI_ERROR_RSRC_BUSY (nothing waited) when refuseCloseInOwnHandler
    // refuses.
    ViStatus waitForCalls();

  private:
    // One call fewer in progress; the last one out while a close waits
    // wakes it.
    void endCall();
    // Gives up the session's exclusive or one shared lock on the resource
    // and wakes the waiting requests.  VI_ERROR_SYSTEM_ERROR when the guard
    // could not be taken.
    ViStatus releaseLock(bool exclusive);
    // Abandons the lock requests still waiting (see LockWait).
    void abandonLockWaits();
    // Abandons the event waits still sleeping (see EventWait).
    void abandonEventWaits();
    // Whether a wait other than w has not looked at the latest event.
    bool othersToLook(const EventWait *w) const;
    // Takes the lock on the resource within the timeout.  *again is set
    // when, after a wait, the session itself came to hold what is asked
    // for (another thread of it took it): nothing is taken then.
    ViStatus takeLock(ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar *outKey,
                      bool *again);
    // One attempt under the guard: VI_SUCCESS, or a refusal with its
    // message and whether waiting may help.
    ViStatus tryLock(ViAccessMode lockType, ViConstKeyId requestedKey, ViChar *outKey, ResourceLockProcess *me,
                     const char **message, bool *mayWait);
};

// The engine's part of VISA events: delivery to queues and handlers, the
// mechanisms of each event type, and waiting for an event.  Everything
// runs under the process-wide VISA lock; the lock is left only around an
// application's handler and around the wait of waitOnEvent, and what was
// read before such a gap is read again after it.
#include <algorithm>
#include <new>

#include "kdvisa/context.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/session.h"
#include "kdvisa/vitable.h"
#include "winhost/wintime.h"

namespace {

constexpr ViUInt16 ALL_THREE = VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR;
constexpr ViUInt16 HANDLER_MECHS = VI_HNDLR | VI_SUSPEND_HNDLR;

// The handler calls running on this thread, innermost first; every
// thread's are also in one list, for the closes' check below.  Both under
// the VISA lock.
struct HandlerFrame {
    const Session *session;
    HandlerFrame *outer;
    ViUInt32 thread;
    HandlerFrame *nextRunning;
};
thread_local HandlerFrame *innermostHandler = nullptr;
HandlerFrame *runningHandlers = nullptr;

// The session each thread that waits in a close waits for.
Session::CloseWaitMark *closeWaits = nullptr;

void unlinkFrame(HandlerFrame *frame) {
    for (HandlerFrame **p = &runningHandlers; *p; p = &(*p)->nextRunning)
        if (*p == frame) {
            *p = frame->nextRunning;
            return;
        }
}

// Whether a handler of `session` runs on `thread`, or on a thread that
// waits in a close for a session for which this holds (a chain of at most
// `depth` waits: each thread waits in one close at a time).
bool handlerChainReaches(const Session *session, ViUInt32 thread, int depth) {
    if (depth < 0) return false;
    for (HandlerFrame *f = runningHandlers; f; f = f->nextRunning) {
        if (f->session != session) continue;
        if (f->thread == thread) return true;
        for (Session::CloseWaitMark *w = closeWaits; w; w = w->next)
            if (w->thread == f->thread && handlerChainReaches(w->awaited, thread, depth - 1)) return true;
    }
    return false;
}

// Whether the handle still names this object of this process.
bool stillNames(ViSession h, const Object *object) {
    ViTable *table = currentViTable();
    Object *found = nullptr;
    return table && table->check(h, &found) && found == object;
}

}  // namespace

bool Session::handlerRunsHere() const {
    for (HandlerFrame *f = innermostHandler; f; f = f->outer)
        if (f->session == this) return true;
    return false;
}

ViStatus Session::refuseCloseInOwnHandler() const {
    if (handlerRunsHere()) return errLog(VI_ERROR_RSRC_BUSY, "Session::enterClose: called from the session's own handler");
    int waits = 0;
    for (CloseWaitMark *w = closeWaits; w; w = w->next) ++waits;
    if (!handlerChainReaches(this, osGetThreadID(), waits)) return VI_SUCCESS;
    return errLog(VI_ERROR_RSRC_BUSY,
                  "Session::enterClose: the session's handler waits in a close for this thread's handler");
}

Session::CloseWaitMark::CloseWaitMark(const Session *session)
    : thread(osGetThreadID()), awaited(session), next(closeWaits) {
    closeWaits = this;
}

Session::CloseWaitMark::~CloseWaitMark() {
    for (CloseWaitMark **p = &closeWaits; *p; p = &(*p)->next)
        if (*p == this) {
            *p = next;
            return;
        }
}

ViStatus Session::getIntrData(ViEventType eventType, TypeIntrData **) {
    return errLog(VI_ERROR_INV_EVENT, "Session::getIntrData: eventType %lx not supported", (unsigned long)eventType);
}

ViStatus Session::interruptOccurred(ViEventType eventType, Context *context) {
    // An event whose context could not be made is lost, never passed on
    // as none.
    if (!context) return errLog(VI_ERROR_ALLOC, "Session::interruptOccurred: no context for the event");
    TypeIntrData *data = nullptr;
    ViStatus s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS || !data) {
        delete context;
        return s != VI_SUCCESS ? s : VI_ERROR_INV_EVENT;
    }
    ViUInt16 mech = data->mechanisms;
    bool toQueue = mech & VI_QUEUE;
    bool toHandler = mech & VI_HNDLR;
    bool toSuspended = !toHandler && (mech & VI_SUSPEND_HNDLR);
    Context *handlerSide = context;
    if (toQueue && (toHandler || toSuspended)) {
        handlerSide = context->duplicate();
        if (!handlerSide) {
            delete context;
            return errLog(VI_ERROR_ALLOC, "Session::interruptOccurred: Can't duplicate context");
        }
    }
    if (toQueue && (!data->queue || data->queue->put(context) != VI_SUCCESS)) delete context;
    if (toSuspended && (!data->suspended || data->suspended->put(handlerSide) != VI_SUCCESS)) delete handlerSide;
    if (!toQueue && !toHandler && !toSuspended) delete context;
    // Set before the handler runs: the session is not touched after it.
    ++eventCount;
    if (eventOccurred) osEventSet(eventOccurred);
    if (toHandler) sendToHdlr(eventType, handlerSide, data);
    return VI_SUCCESS;
}

// The handler call counts as a call in progress on the session, so that a
// close on another thread waits for it.  Neither the context nor the
// session is touched after the handler without being looked up again.
ViStatus Session::sendToHdlr(ViEventType eventType, Context *context, TypeIntrData *data) {
    if (!data->handler) {
        delete context;
        return errLog(VI_ERROR_SYSTEM_ERROR, "Session::sendToHdlr: No handler to call");
    }
    ViSession contextHandle = 0;
    ViStatus s = context->addToViTable(&contextHandle, 0);
    if (s != VI_SUCCESS) {
        delete context;
        return s;
    }
    ViHndlr handler = data->handler;
    ViAddr userHandle = data->userHandle;
    ViSession self = handle;
    ++inUseCount;
    HandlerFrame frame{this, innermostHandler, osGetThreadID(), runningHandlers};
    innermostHandler = &frame;
    runningHandlers = &frame;
    ViUInt32 levels = osCritLeaveAll();
    ViStatus result = handler(self, eventType, contextHandle, userHandle);
    osCritReenter(levels);
    unlinkFrame(&frame);
    innermostHandler = frame.outer;
    if (result != VI_SUCCESS) errLog(result, "Session::sendToHdlr: User's handler returned an error");
    // Deleted here unless the handler closed it.
    if (stillNames(contextHandle, context)) delete context;
    if (self == 0 || stillNames(self, this)) endCall();
    return result;
}

ViStatus Session::installHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    TypeIntrData *data = nullptr;
    ViStatus s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS) return s;
    if (data->handler)
        return errLog(VI_ERROR_HNDLR_NINSTALLED, "Session::installHandler: Handler already installed");
    data->handler = handler;
    data->userHandle = userHandle;
    return VI_SUCCESS;
}

ViStatus Session::uninstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    ViStatus s = disableEvent(eventType, VI_HNDLR);
    if (s < 0) return s;
    TypeIntrData *data = nullptr;
    s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS) return s;
    if (!data->handler) return errLog(VI_ERROR_HNDLR_NINSTALLED, "Session::uninstallHandler: No handler installed");
    if (handler && handler != data->handler)
        return errLog(VI_ERROR_INV_HNDLR_REF, "Session::uninstallHandler: Handler doesn't match");
    if (userHandle != data->userHandle)
        return errLog(VI_ERROR_INV_HNDLR_REF, "Session::uninstallHandler: User handle doesn't match");
    data->handler = nullptr;
    data->userHandle = nullptr;
    return VI_SUCCESS;
}

ViStatus Session::mechEnableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context,
                                  ViUInt16 *wasDisabled) {
    if (context != VI_NULL) return errLog(VI_ERROR_INV_CONTEXT, "Session::mechEnableEvent");
    if ((mechanism & HANDLER_MECHS) == HANDLER_MECHS)
        return errLog(VI_ERROR_INV_MECH, "Session::mechEnableEvent: Can't specify both VI_HNDLR and VI_SUSPEND_HNDLR");
    if (mechanism == 0 || (mechanism & ~ALL_THREE))
        return errLog(VI_ERROR_INV_MECH, "Session::mechEnableEvent:  Invalid mechanism specified 0x%lx",
                      (unsigned long)mechanism);
    TypeIntrData *data = nullptr;
    ViStatus s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS) return s;
    if ((mechanism & VI_HNDLR) && !data->handler) return errLog(VI_ERROR_HNDLR_NINSTALLED, "Session::mechEnableEvent");
    if ((mechanism & VI_QUEUE) && !data->queue) {
        data->queue = new (std::nothrow) Context::Queue(maxQueueLength);
        if (!data->queue) return errLog(VI_ERROR_ALLOC, "Session::mechEnableEvent:  que");
    }
    if ((mechanism & VI_SUSPEND_HNDLR) && !data->suspended) {
        data->suspended = new (std::nothrow) Context::Queue(maxQueueLength);
        if (!data->suspended) return errLog(VI_ERROR_ALLOC, "Session::mechEnableEvent:  hdlr");
    }
    queueLengthFixed = 1;
    if (wasDisabled) *wasDisabled = data->mechanisms == 0;
    bool already = (data->mechanisms & mechanism) != 0;
    if (mechanism & VI_QUEUE) data->mechanisms |= VI_QUEUE;
    if (mechanism & VI_SUSPEND_HNDLR) data->mechanisms = (data->mechanisms | VI_SUSPEND_HNDLR) & ~VI_HNDLR;
    if (mechanism & VI_HNDLR) {
        // The suspended events go to the handler in arrival order, also
        // those that arrive while it runs.
        intrOff();
        while (data->suspended && data->suspended->count() > 0) {
            Context *c = data->suspended->take();
            ViEventType type = eventType;
            c->getAttribute(VI_ATTR_EVENT_TYPE, &type);
            sendToHdlr(type, c, data);
        }
        data->mechanisms = (data->mechanisms | VI_HNDLR) & ~VI_SUSPEND_HNDLR;
        intrOn();
    }
    return already ? VI_SUCCESS_EVENT_EN : VI_SUCCESS;
}

ViStatus Session::mechDisableEvent(ViEventType eventType, ViUInt16 mechanism, ViUInt16 *nowDisabled) {
    ViUInt16 named = mechanism;
    if (mechanism == VI_ALL_MECH) named = ALL_THREE;
    else if (mechanism == 0 || (mechanism & ~ALL_THREE))
        return errLog(VI_ERROR_INV_MECH, "Session::mechDisableEvent:  Invalid mechanism specified 0x%lx",
                      (unsigned long)mechanism);
    if (named & HANDLER_MECHS) named |= HANDLER_MECHS;
    TypeIntrData *data = nullptr;
    ViStatus s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS) return s;
    ViUInt16 enabled = data->mechanisms;
    if (enabled & HANDLER_MECHS) enabled |= HANDLER_MECHS;
    data->mechanisms &= ~named;
    if (nowDisabled) *nowDisabled = data->mechanisms == 0;
    return (named & ~enabled) ? VI_SUCCESS_EVENT_DIS : VI_SUCCESS;
}

ViStatus Session::mechDiscardEvents(ViEventType eventType, ViUInt16 mechanism) {
    constexpr ViUInt16 QUEUES = VI_QUEUE | VI_SUSPEND_HNDLR;
    ViUInt16 named = mechanism;
    if (mechanism == VI_ALL_MECH) named = QUEUES;
    else if (mechanism == 0 || (mechanism & ~QUEUES))
        return errLog(VI_ERROR_INV_MECH, "Session::mechDiscardEvents:  Invalid mechanism specified 0x%lx",
                      (unsigned long)mechanism);
    TypeIntrData *data = nullptr;
    ViStatus s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS) return s;
    bool allEmpty = true;
    if ((named & VI_QUEUE) && data->queue) allEmpty = data->queue->discardAll() && allEmpty;
    if ((named & VI_SUSPEND_HNDLR) && data->suspended) allEmpty = data->suspended->discardAll() && allEmpty;
    return allEmpty ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS;
}

ViStatus Session::enableEvent(ViEventType eventType, ViUInt16, ViEventFilter context) {
    if (context != VI_NULL) return errLog(VI_ERROR_INV_CONTEXT, "Session::enableEvent");
    if (eventType != VI_ALL_ENABLED_EVENTS)
        return errLog(VI_ERROR_INV_EVENT, "Session::enableEvent, eventType = 0x%x", (unsigned)eventType);
    return VI_SUCCESS;
}

ViStatus Session::disableEvent(ViEventType eventType, ViUInt16) {
    if (eventType != VI_ALL_ENABLED_EVENTS)
        return errLog(VI_ERROR_INV_EVENT, "Session::disableEvent, eventType = 0x%lx", (unsigned long)eventType);
    return VI_SUCCESS;
}

ViStatus Session::discardEvents(ViEventType eventType, ViUInt16) {
    if (eventType != VI_ALL_ENABLED_EVENTS)
        return errLog(VI_ERROR_INV_EVENT, "Session::discardEvents, eventType = 0x%lx", (unsigned long)eventType);
    return VI_SUCCESS;
}

ViStatus Session::noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) {
    *out = nullptr;
    if (eventType == VI_ALL_ENABLED_EVENTS) return VI_SUCCESS;
    TypeIntrData *data = nullptr;
    ViStatus s = getIntrData(eventType, &data);
    if (s != VI_SUCCESS) return s;
    if (!data->queue) return errLog(VI_ERROR_INV_EVENT, "Session::waitOnEvent: %ld not enabled", (long)eventType);
    if (data->queue->count() == 0) return VI_SUCCESS;
    *out = data->queue->take();
    if (outEventType) *outEventType = eventType;
    return data->queue->count() > 0 ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
}

bool Session::othersToLook(const EventWait *w) const {
    for (const EventWait *o = eventWaits; o; o = o->next)
        if (o != w && o->seen != eventCount) return true;
    return false;
}

void Session::abandonEventWaits() {
    if (!eventWaits) return;
    LeftEvent *left = eventOccurred ? new (std::nothrow) LeftEvent{eventOccurred, 0} : nullptr;
    for (EventWait *w = eventWaits; w; w = w->next) {
        w->abandoned = true;
        w->left = left;
        if (left) ++left->waiters;
    }
    // Set for good: a wait that has not yet gone to sleep returns at once.
    // The event is theirs now (without memory for the count it is kept
    // for the life of the process), so no later session gets it while
    // one of them may still sleep on it.
    if (eventOccurred) osEventSet(eventOccurred);
    eventOccurred = nullptr;
    eventWaits = nullptr;
}

// The time waited is counted on the 32-bit tick modulo 2^32, so a wait
// across the tick's wrap ends on time.  The event-occurred event wakes
// every wait at every queued or handled event and is reset only when
// each wait has looked at the queues since the latest event, so no wait
// sleeps through an event meant for it while another one takes the wake.
ViStatus Session::waitOnEvent(ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,
                              ViPEvent outContext) {
    const ViUInt32 start = GetTickCount();
    Context *context = nullptr;
    ViStatus found;
    EventWait w{eventCount, false, nullptr, eventWaits};
    eventWaits = &w;
    for (;;) {
        w.seen = eventCount;
        ViEventType type = inEventType;
        found = noWaitOnSingleEvent(inEventType, &type, &context);
        if (found < 0) break;
        if (context) {
            if (outEventType) *outEventType = type;
            break;
        }
        ViUInt32 elapsed = GetTickCount() - start;
        if (timeout == 0 || (timeout != VI_TMO_INFINITE && elapsed >= timeout)) {
            found = errLog(VI_ERROR_TMO, "Session::waitOnEvent: Timeout occurred");
            break;
        }
        ViUInt32 left = timeout == VI_TMO_INFINITE ? VI_TMO_INFINITE : timeout - elapsed;
        // While another wait has not looked at the latest event the event
        // stays set and tells this one nothing new.
        bool others = othersToLook(&w);
        if (!others && eventOccurred) osEventReset(eventOccurred);
        void *event = eventOccurred;
        ViUInt32 levels = osCritLeaveAll();
        if (others) Sleep(1);
        else if (event) osEventWaitForSingle(event, left);
        else Sleep(std::min<ViUInt32>(left, 10));  // no event to wake the wait: look again shortly
        osCritReenter(levels);
        // The session may be gone: only w is certain.
        if (w.abandoned) {
            if (w.left && --w.left->waiters == 0) {
                osEventDestroy(w.left->event);
                delete w.left;
            }
            return errLog(VI_ERROR_INV_OBJECT, "Session::waitOnEvent: session closed while waiting");
        }
    }
    for (EventWait **p = &eventWaits; *p; p = &(*p)->next) {
        if (*p == &w) {
            *p = w.next;
            break;
        }
    }
    if (found < 0) return found;
    if (deliveredContexts.Insert(context) == 0) context->setSession(this);
    if (!outContext) {
        delete context;
        return found;
    }
    ViSession h = 0;
    ViStatus s = context->addToViTable(&h, 0);
    if (s != VI_SUCCESS) {
        delete context;
        return s;
    }
    *outContext = h;
    return found;
}

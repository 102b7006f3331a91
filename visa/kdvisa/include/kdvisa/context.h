// Event contexts, the fixed-capacity queues that hold them, and the record
// a session keeps for each of its event types.
#pragma once

#include "kdvisa/object.h"

class Session;

// The root of every event context class.  A resource class makes one per
// event it detects and hands it to Session::interruptOccurred, which owns
// it from then on.
class Context : public Object {
  public:
    class Queue;

    Context() = default;
    // Leaves the delivered-contexts list of the session it was delivered to.
    ~Context() override;

    ViUInt16 objectType() override { return KIND_CONTEXT; }
    // The object lines and the session; derived classes add their values.
    void dump(DumpDev *dev) override;
    ViStatus enterFunc() override { return VI_SUCCESS; }
    ViStatus exitFunc() override { return VI_SUCCESS; }
    ViStatus enterClose() override { return VI_SUCCESS; }
    // A new context equal to this one (without handle or session); none
    // when there is no memory.  Derived classes answer VI_ATTR_EVENT_TYPE
    // and their own attributes through getAttribute.
    virtual Context *duplicate() = 0;

    // The session viWaitOnEvent delivered the context to; none before.
    Session *getSession() const { return session; }
    void setSession(Session *s) { session = s; }

  private:
    Session *session = nullptr;
};

// A ring of context pointers whose capacity is fixed when it is made: it
// never grows, and a put into a full queue is refused.  Used under the
// VISA lock only.
class Context::Queue {
  public:
    // The slots are allocated here; when they cannot be, every put fails.
    explicit Queue(ViUInt32 capacity);
    // Deletes the contexts still queued.
    ~Queue();
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    // Stores the context at the tail: VI_SUCCESS; VI_ERROR_SYSTEM_ERROR
    // when full ("Queue:q:  Full" is logged for the first of a run of
    // refusals); VI_ERROR_ALLOC when the slots could not be allocated.
    // The caller keeps a refused context.
    ViStatus put(Context *context);
    // The context at the head, or none (logged) when empty.
    Context *take();
    // Deletes every queued context; true when the queue was already empty.
    bool discardAll();

    ViUInt32 count() const { return count_; }
    ViUInt32 capacity() const { return capacity_; }
    // The counts, the indices and every queued context from the head on.
    void dump(DumpDev *dev) const;

  private:
    ViUInt32 tail = 0;  // next write index
    ViUInt32 head = 0;  // next read index
    ViUInt32 capacity_;
    ViUInt32 count_ = 0;
    bool fullReported = false;
    Context **slots;
};

// One event type of a session.  The resource class owns a record for
// each event type its sessions support and hands it out through
// Session::getIntrData; the engine's event operations keep the rest.
struct TypeIntrData {
    // VI_QUEUE, VI_HNDLR, VI_SUSPEND_HNDLR; 0 when disabled.
    ViUInt16 mechanisms = 0;
    // Made by the first enabling of VI_QUEUE, with the session's maximum
    // queue length as capacity.
    Context::Queue *queue = nullptr;
    // Made by the first enabling of VI_SUSPEND_HNDLR.
    Context::Queue *suspended = nullptr;
    ViHndlr handler = nullptr;
    ViAddr userHandle = nullptr;

    // The mechanisms and both queues.
    void dump(DumpDev *dev) const;

    TypeIntrData() = default;
    TypeIntrData(const TypeIntrData &) = delete;
    TypeIntrData &operator=(const TypeIntrData &) = delete;
    // Deletes both queues with the contexts still in them.
    ~TypeIntrData() {
        delete queue;
        delete suspended;
    }
};

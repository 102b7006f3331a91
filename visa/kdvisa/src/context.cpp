/*
 * Unlinks a dying context from its session and keeps waiting contexts in a ring of fixed capacity.
 * The queue owns what it holds: take hands ownership to the caller, while discardAll and the
 * destructor delete the rest. Nothing here takes a lock.
 */
#include "kdvisa/context.h"

#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/session.h"

Context::~Context() {
    if (session) session->forgetContext(this);
}

Context::Queue::Queue(ViUInt32 capacity)
    : capacity_(capacity), slots(capacity ? new (std::nothrow) Context *[capacity]() : nullptr) {}

Context::Queue::~Queue() {
    discardAll();
    delete[] slots;
}

ViStatus Context::Queue::put(Context *context) {
    if (!slots) return errLog(VI_ERROR_ALLOC, "Queue:q: Constructor failed to allocate memory");
    // A refused context stays the caller's to delete. Only the first refusal is logged; a later
    // successful put or discardAll arms the log again.
    if (count_ >= capacity_) {
        if (fullReported) return VI_ERROR_SYSTEM_ERROR;
        fullReported = true;
        return errLog(VI_ERROR_SYSTEM_ERROR, "Queue:q:  Full");
    }
    fullReported = false;
    slots[tail] = context;
    tail = tail + 1 == capacity_ ? 0 : tail + 1;
    ++count_;
    return VI_SUCCESS;
}

Context *Context::Queue::take() {
    if (count_ == 0) {
        errLog(VI_ERROR_SYSTEM_ERROR, "Queue:q:  Empty");
        return nullptr;
    }
    Context *c = slots[head];
    slots[head] = nullptr;
    head = head + 1 == capacity_ ? 0 : head + 1;
    --count_;
    return c;
}

bool Context::Queue::discardAll() {
    bool wasEmpty = count_ == 0;
    while (count_ > 0) delete take();
    head = tail = 0;
    fullReported = false;
    return wasEmpty;
}

// The dumps of sessions, resource-manager sessions, event contexts, their
// queues and the per-type event records.  Under the VISA lock.
#include "dump_list.h"
#include "kdvisa/context.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/find.h"
#include "kdvisa/resource.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/session.h"

// Prints the header at the caller's indentation and the rest deeper. A session without a resource
// is shown with an empty name.
void Session::dump(DumpDev *dev) {
    const bool managerSession = resource && resource == RsrcMgr::defaultManager();
    dev->printf("#Session (%s)", managerSession ? "defaultRM" : resource ? resource->getName() : "");
    dev->indent(3);
    Object::dump(dev);
    dev->printf("Associated Resource: %p (%s)", static_cast<void *>(resource), resource ? resource->getName() : "");
    if (parent) dev->printf("Parent Session: %ld (%p)", static_cast<long>(parent->getHandle()), static_cast<void *>(parent));
    else dev->printf("Parent Session: <null>");
    dev->printf("Exclusive lock count = %d", static_cast<int>(exclusiveLockCount));
    dev->printf("Shared lock count = %d", static_cast<int>(sharedLockCount));
    // The access key stays out of the file: whoever reads the dump could
    // take the shared lock with it.
    dev->printf("Attributes:\n");
    dev->printf("   User data:      %ld", static_cast<long>(userData));
    // The letter completes "RO" or "RW", following queueLengthFixed, the flag setAttribute tests.
    dev->printf("   Max Queue Length: %ld (R%c)", static_cast<long>(maxQueueLength), queueLengthFixed ? 'O' : 'W');
    dev->printf("Delivered Contexts (that have not been closed):");
    dev->indent(3);
    dev->printf("Number of Contexts = %ld", static_cast<long>(deliveredContexts.count()));
    kdvisa::dumpEach<Context>(dev, deliveredContexts);
    // Undoes both indents of 3 made above, so that RsrcMgrSession::dump goes on at the caller's
    // level.
    dev->indent(-6);
}

void RsrcMgrSession::dump(DumpDev *dev) {
    Session::dump(dev);
    dev->printf("Sessions opened with this Resource Manager Session:");
    dev->indent(3);
    // Walks a copy, because reset and next move a list's own position and a walk of sessions may
    // be under way. Children are listed by address only; the finds below are dumped in full.
    List opened(sessions);
    opened.reset();
    while (void *e = opened.next()) dev->printf("Session: %p", e);
    dev->indent(-3);
    dev->printf("Finds opened with this Resource Manager Session:");
    dev->indent(3);
    kdvisa::dumpEach<Find>(dev, finds);
    dev->indent(-3);
}

void Context::dump(DumpDev *dev) {
    Object::dump(dev);
    // Null once the session has let go of the context with setSession(nullptr).
    dev->printf("Parent = %p", static_cast<void *>(session));
}

void Context::Queue::dump(DumpDev *dev) const {
    dev->printf("Number of Elements = %d, Max Size = %d", static_cast<int>(count_), static_cast<int>(capacity_));
    dev->printf("Head Pointer = %d, Tail Pointer = %d", static_cast<int>(tail), static_cast<int>(head));
    // The queue is a ring that starts at head: with capacity 4, head 3 and count 2 it prints slots
    // 3 and 0. An empty queue never reaches the modulo, so a capacity of 0 does no harm.
    for (ViUInt32 i = 0; slots && i < count_; ++i) slots[(head + i) % capacity_]->dump(dev);
}

void TypeIntrData::dump(DumpDev *dev) const {
    // The mechanisms are bits and may be combined: VI_QUEUE with VI_HNDLR prints both names.
    if (mechanisms == 0) {
        dev->printf("Disabled");
    } else {
        dev->printf("Mechanisms: %s%s%s", (mechanisms & VI_QUEUE) ? "VI_QUEUE " : "",
                    (mechanisms & VI_HNDLR) ? "VI_HNDLR " : "", (mechanisms & VI_SUSPEND_HNDLR) ? "VI_SUSPEND_HNDLR " : "");
    }
    // Tested apart from the mechanisms, so contexts still held by a disabled event type show up
    // too.
    if (queue) {
        dev->printf("Queued Contexts");
        dev->indent(3);
        queue->dump(dev);
        dev->indent(-3);
    }
    if (suspended) {
        dev->printf("Suspended Handler Contexts");
        dev->indent(3);
        suspended->dump(dev);
        dev->indent(-3);
    }
}

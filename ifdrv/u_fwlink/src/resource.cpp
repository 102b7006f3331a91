// Resources and their session lists; the device resources.
#include "fwlink/resource.h"

#include <new>

#include "fwlink/driver.h"
#include "fwlink/intf_resource.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {

// Keeps the sessions of a resource in a linked list threaded through the sessions themselves, and
// passes interrupt queries and deliveries to each of them under listLock_. Device resources add
// little state of their own: the logical unit, readiness and interrupt changes go to the parent
// interface resource, whose servant table also holds each device's state word. Register-based
// devices put their normal-operation state into that table and create their own kind of session.
void Resource::dump(int indent) {
    dumpPrint("%*s * Resource is here\n", indent, "");
    dumpPrint("%*s - extra = '%s'\n", indent, "", kLockNameExtra);
    dumpPrint("%*s - lockSem = 0x%x\n", indent, "", lockSem_ ? 1u : 0u);
    dumpPrint("%*s - myLock = 0x%x\n", indent, "", myLock_ ? 1u : 0u);
    dumpPrint("%*s - ldps = 0x%x\n", indent, "", ldps_ ? 1u : 0u);
    dumpPrint("%*s - lockEvent = 0x%x\n", indent, "", lockEvent_ ? 1u : 0u);
    dumpPrint("%*s - lockShm = 0x%x\n", indent, "", lockShm_ ? 1u : 0u);
    dumpPrint("%*s *** Resource is dumping its associated sessions...\n", indent, "");
    {
        std::lock_guard<std::mutex> l(listLock_);
        for (Session *s = sessionHead_; s; s = s->sessionNext) s->dump(indent + dumpStep);
    }
    dumpPrint("%*s *** Resource is DONE dumping its associated sessions...\n", indent, "");
    Object::dump(indent);
}

// New sessions go to the front. A session has a single link field, so it must not be in a list
// already when it is added.
void Resource::addSession(Session *session) {
    std::lock_guard<std::mutex> l(listLock_);
    session->sessionNext = sessionHead_;
    sessionHead_ = session;
}

// Walks the links rather than the sessions, so the head needs no special case. The session is only
// unlinked, not deleted.
int Resource::delSession(Session *session) {
    std::lock_guard<std::mutex> l(listLock_);
    for (Session **at = &sessionHead_; *at; at = &(*at)->sessionNext) {
        if (*at == session) {
            *at = session->sessionNext;
            session->sessionNext = nullptr;
            return I_ERR_NOERROR;
        }
    }
    errorPrint("ERROR, Resource::delSession, session not found!");
    return I_ERR_NORSRC;
}

// Counts from the newest: after adding A, B and C, 0 gives C and 2 gives A, while 3 or a negative
// number gives null. The lock is released on return, so the caller must see to it that the session
// stays alive.
Session *Resource::getSession(int n) {
    std::lock_guard<std::mutex> l(listLock_);
    Session *s = sessionHead_;
    for (; s && n > 0; --n) s = s->sessionNext;
    return n == 0 ? s : nullptr;
}

// Nothing is cleared here; the same two pointers go to each session in turn, so the starting
// values are the caller's.
void Resource::collectIntrState(int32_t *srqWanted, int32_t *masks) {
    std::lock_guard<std::mutex> l(listLock_);
    for (Session *s = sessionHead_; s; s = s->sessionNext) s->getIntrState(srqWanted, masks);
}

// The list lock is held during the calls and is not recursive, so interruptOccurred must not add,
// remove or look up sessions of this resource on the same thread.
void Resource::deliverInterrupt(bool wasSrq, int32_t reason, int32_t secval) {
    std::lock_guard<std::mutex> l(listLock_);
    for (Session *s = sessionHead_; s; s = s->sessionNext) s->interruptOccurred(wasSrq, reason, secval);
}

void DevResource::dump(int indent) {
    dumpPrint("%*s * DevResource is here\n", indent, "");
    dumpPrint("%*s - primaryAddr = %d\n", indent, "", primaryAddr);
    dumpPrint("%*s - secondaryAddr = %d\n", indent, "", secondaryAddr);
    Resource::dump(indent);
}

// The cast is unchecked: a device resource must have an interface resource as its parent.
IntfResource *DevResource::intf() const { return static_cast<IntfResource *>(parent_); }

int32_t DevResource::getLu() { return intf()->getLu(); }
int DevResource::waitReady(uint32_t deadline) { return intf()->waitReady(deadline); }
int DevResource::sessionIntrChanged() { return intf()->sessionIntrChanged(); }

// Without a table entry for the address the state is silently dropped. Relaxed order keeps the
// word itself whole but orders no other data around it.
void DevResource::setServantState(uint32_t state) {
    if (linksvc_servant *entry = intf()->servant(primaryAddr)) __atomic_store_n(&entry->state, state, __ATOMIC_RELAXED);
}

uint32_t DevResource::servantState() const {
    const linksvc_servant *entry = static_cast<const IntfResource *>(parent_)->servant(primaryAddr);
    // 0 stands for a missing entry as well as for a stored 0.
    return entry ? __atomic_load_n(&entry->state, __ATOMIC_RELAXED) : 0;
}

// The device sessions of each kind of servant join with their devices.
Session *DevResource::newSession() {
    return startSession(new (std::nothrow) DevSession, this,
                        "ERROR, DevResource::newSession, not enough memory to create device session!\n");
}

void RegDevResource::dump(int indent) {
    dumpPrint("%*s * RegDevResource is here\n", indent, "");
    DevResource::dump(indent);
}

// Only records the new state and fills in a fixed response; the deadline is not used.
int RegDevResource::beginNormalOperation(uint32_t, uint32_t *response) {
    setServantState(LINKSVC_STATE_NORMAL);
    *response = 0xFFFE;
    return I_ERR_NOERROR;
}

int RegDevResource::endNormalOperation(uint32_t, uint32_t *response) {
    setServantState(LINKSVC_STATE_CONFIGURED);
    *response = 0xFFFE;
    return I_ERR_NOERROR;
}

// Aborting is the same as ending: the state goes back to configured.
int RegDevResource::abortNormalOperation(uint32_t deadline, uint32_t *response) {
    return endNormalOperation(deadline, response);
}

Session *RegDevResource::newSession() {
    return startSession(new (std::nothrow) RegDevSession, this,
                        "ERROR, RegDevResource::newSession, not enough memory to create register-based device "
                        "session!\n");
}

}  // namespace fwlink

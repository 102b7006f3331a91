/*
 * Represents a named resource with its open sessions and the lock objects that go with its name.
 * The constructor cannot report failure, so initObject must follow it and succeed before the
 * resource is used; it checks the copied name and attaches the locks. Attributes not known here
 * are passed on to Object.
 */
#include "kdvisa/resource.h"

#include <cstring>
#include <new>

#include "kdvisa/errlog.h"

Resource::Resource(const char *rsrcName, RsrcMgr *mgr) : name(nullptr), parent(mgr) {
    size_t n = std::strlen(rsrcName) + 1;
    // A failed allocation leaves name null, which initObject turns into an error.
    name = new (std::nothrow) char[n];
    if (name) std::memcpy(name, rsrcName, n);
}

Resource::~Resource() { delete[] name; }

ViStatus Resource::initObject() {
    if (!name) return errLog(VI_ERROR_ALLOC, "Resource::initObject, No space for myName in constructor");
    return locks.attach(name);
}

ViStatus Resource::addSession(Session *session) { return sessions.Insert(session); }

ViStatus Resource::deleteSession(Session *session) { return sessions.Delete(session); }

ViStatus Resource::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute == VI_ATTR_RSRC_NAME || attribute == VI_ATTR_RSRC_LOCK_STATE)
        return errLog(VI_ERROR_ATTR_READONLY, "Resource::setAttribute (0x%lx)", (unsigned long)attribute);
    return Object::setAttribute(attribute, value);
}

ViStatus Resource::getAttribute(ViAttr attribute, void *value) {
    if (attribute == VI_ATTR_RSRC_NAME) {
        // The caller's buffer must have room for the full name and its terminator.
        std::strcpy(static_cast<char *>(value), getName());
        return VI_SUCCESS;
    }
    if (attribute == VI_ATTR_RSRC_LOCK_STATE) {
        ViAccessMode state = VI_NO_LOCK;
        if (locks.attached()) {
            // A guard that stays taken is an error, not "no lock".
            if (ViStatus s = locks.enter(); s != VI_SUCCESS) return s;
            const ResourceLockState *b = locks.block();
            // An exclusive lock hides shared ones: with exclusive set and a sharedCount of 2 the
            // answer is VI_EXCLUSIVE_LOCK.
            state = b->exclusive ? VI_EXCLUSIVE_LOCK : b->sharedCount > 0 ? VI_SHARED_LOCK : VI_NO_LOCK;
            locks.leave();
        }
        *static_cast<ViAccessMode *>(value) = state;
        return VI_SUCCESS;
    }
    return Object::getAttribute(attribute, value);
}

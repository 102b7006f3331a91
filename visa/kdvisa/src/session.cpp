/*
 * Carries a session from creation to deletion: it registers with its resource, counts the calls in
 * progress, holds a close back until they have ended and answers the session's own attributes,
 * passing others to the resource. initObject must follow construction, as it makes the event a
 * close waits on. enterFunc and exitFunc bracket each call, and their count is what waitForCalls
 * watches. The destructor gives back contexts, waits and locks before it leaves the resource.
 */
#include "kdvisa/session.h"

#include "kdvisa/context.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/resource.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/visaconfig.h"

namespace {
constexpr ViUInt32 MAX_QUEUE_LENGTH = 32767;
}

Session::Session(Resource *rsrc) : resource(rsrc), ownerProcess(osGetProcessID()) {
    RegVISAConfig config;
    RegVISAInfo info(&config);
    maxQueueLength = info.getDefaultQSize();
}

Session::~Session() {
    // ~RsrcMgrSession clears the parent of its children before deleting them, so this call back is
    // skipped there.
    if (parent) parent->forgetSession(this);
    deliveredContexts.reset();
    while (void *e = deliveredContexts.next()) {
        Context *c = static_cast<Context *>(e);
        deliveredContexts.Delete(c);
        c->setSession(nullptr);
        delete c;
    }
    abandonLockWaits();
    abandonEventWaits();
    if (exclusiveLockCount) releaseLock(true);
    if (sharedLockCount) releaseLock(false);
    exclusiveLockCount = sharedLockCount = 0;
    // May destroy the resource manager when this is its last session.
    if (resource) resource->deleteSession(this);
    // The resource may be gone by now; only the session's own members are used from here on.
    if (eventOccurred) osEventDestroy(eventOccurred);
    if (closeEvent) osEventDestroy(closeEvent);
}

ViStatus Session::initObject() {
    if (resource) {
        ViStatus s = resource->addSession(this);
        if (s < 0) return s;
    }
    // A missing occurrence event is only logged, but without closeEvent initObject fails and its
    // callers delete the session: a close could not wait for running calls.
    if (osEventCreate(VI_TRUE, VI_FALSE, nullptr, &eventOccurred) != VI_SUCCESS) {
        eventOccurred = nullptr;
        errLog(VI_ERROR_SYSTEM_ERROR, "eventIntrOccurred event could not be created");
    }
    ViStatus s = osEventCreate(VI_FALSE, VI_FALSE, nullptr, &closeEvent);
    if (s != VI_SUCCESS) closeEvent = nullptr;
    return s;
}

ViStatus Session::enterFunc() {
    ++inUseCount;
    return VI_SUCCESS;
}

ViStatus Session::exitFunc() {
    if (inUseCount <= 0) warnLog("Warning, inUseCount (%d) invalid in Object::exitFunc", (int)inUseCount);
    endCall();
    return VI_SUCCESS;
}

void Session::endCall() {
    --inUseCount;
    if (inUseCount == 0 && closing && closeEvent) osEventSet(closeEvent);
}

// Runs under the VISA lock.  The calls still in progress run on other
// threads that have left the lock for a wait of their own; they take it
// again to finish and set the close event as the last one leaves.
ViStatus Session::enterClose() {
    if (closing) return VI_SUCCESS_NESTED_EXCLUSIVE;
    ViStatus s = waitForCalls();
    // Cleared after a refusal too, so that a later close can try again.
    closing = 0;
    return s;
}

// Waits until inUseCount is 0. The closing call must not be counted itself, or the count would
// never get there.
ViStatus Session::waitForCalls() {
    if (ViStatus s = refuseCloseInOwnHandler(); s != VI_SUCCESS) return s;
    const CloseWaitMark mark(this);
    while (inUseCount != 0 && closeEvent) {
        // Both steps come before the lock is left: endCall sets the event only while closing is
        // set, and a reset made later could wipe out its signal. The count is tested again
        // afterwards, since a new call may have entered before the lock was retaken.
        closing = 1;
        osEventReset(closeEvent);
        ViUInt32 levels = osCritLeaveAll();
        osEventWaitForSingle(closeEvent, VI_TMO_INFINITE);
        osCritReenter(levels);
    }
    return VI_SUCCESS;
}

ViStatus Session::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_MAX_QUEUE_LENGTH: {
        ViUInt32 v = static_cast<ViUInt32>(value);
        // The order of the tests decides the error: once the length is fixed, 0 still gives
        // NSUP_ATTR_STATE, but 40000 gives ATTR_READONLY.
        if (v == 0)
            return errLog(VI_ERROR_NSUP_ATTR_STATE,
                          "Session::setAttribute: VI_ATTR_MAX_QUEUE_LENGTH: value is too small");
        if (queueLengthFixed)
            return errLog(VI_ERROR_ATTR_READONLY, "Session::setAttribute: VI_ATTR_MAX_QUEUE_LENGTH is now R/O");
        if (v > MAX_QUEUE_LENGTH)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "Session::setAttribute: VI_ATTR_QUEUE_LENGTH: value is too large");
        maxQueueLength = v;
        return VI_SUCCESS;
    }
    case VI_ATTR_USER_DATA_32:
        // Both widths share one field: after 0x100000002 is stored through the 64-bit attribute,
        // the 32-bit one reads 2.
        userData = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64:
        userData = value;
        return VI_SUCCESS;
    case VI_ATTR_RM_SESSION:
        return errLog(VI_ERROR_ATTR_READONLY, "Session::setAttribute: (0x%lx)", (unsigned long)attribute);
    default:
        break;
    }
    if (!resource) return Object::setAttribute(attribute, value);
    // Attributes of the resource are shared by its sessions, so another session's lock can refuse
    // the change; the session's own attributes above skip this test.
    if (enterLockOper() != VI_SUCCESS) return VI_ERROR_RSRC_LOCKED;
    ViStatus s = resource->setAttribute(attribute, value);
    exitLockOper();
    return s;
}

ViStatus Session::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_MAX_QUEUE_LENGTH:
        *static_cast<ViUInt32 *>(value) = maxQueueLength;
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32:
        *static_cast<ViUInt32 *>(value) = static_cast<ViUInt32>(userData);
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64:
        *static_cast<ViAttrState *>(value) = userData;
        return VI_SUCCESS;
    case VI_ATTR_RM_SESSION:
        *static_cast<ViSession *>(value) = parent ? parent->getHandle() : 0;
        return VI_SUCCESS;
    default:
        return resource ? resource->getAttribute(attribute, value) : Object::getAttribute(attribute, value);
    }
}

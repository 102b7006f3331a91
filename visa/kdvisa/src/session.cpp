#include "kdvisa/session.h"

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
    if (parent) parent->forgetSession(this);
    // Delivered event contexts come with the event machinery; none is
    // handed out yet, so the list is always empty here.
    if (exclusiveLockCount) releaseLock();
    if (sharedLockCount) releaseLock();
    exclusiveLockCount = sharedLockCount = 0;
    // May destroy the resource manager when this is its last session.
    if (resource) resource->deleteSession(this);
    if (eventOccurred) osEventDestroy(eventOccurred);
    if (closeEvent) osEventDestroy(closeEvent);
}

ViStatus Session::initObject() {
    if (resource) {
        ViStatus s = resource->addSession(this);
        if (s < 0) return s;
    }
    if (osEventCreate(VI_FALSE, VI_FALSE, nullptr, &eventOccurred) != VI_SUCCESS) {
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
    --inUseCount;
    if (inUseCount == 0 && closing && closeEvent) osEventSet(closeEvent);
    return VI_SUCCESS;
}

// Runs under the VISA lock.  The calls still in progress run on other
// threads that have left the lock for a wait of their own; they take it
// again to finish and set the close event as the last one leaves.
ViStatus Session::enterClose() {
    if (closing) return VI_SUCCESS_NESTED_EXCLUSIVE;
    waitForCalls();
    closing = 0;
    return VI_SUCCESS;
}

void Session::waitForCalls() {
    while (inUseCount != 0 && closeEvent) {
        closing = 1;
        osEventReset(closeEvent);
        osCritLeave();
        osEventWaitForSingle(closeEvent, VI_TMO_INFINITE);
        osCritEnter();
    }
}

ViStatus Session::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_MAX_QUEUE_LENGTH: {
        ViUInt32 v = static_cast<ViUInt32>(value);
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

// Events, queues and handlers are not part of this build yet: every event
// operation refuses.
ViStatus Session::sendToHdlr(ViEventType, Context *, TypeIntrData *) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::sendToHdlr");
}
ViStatus Session::interruptOccurred(ViEventType, Context *) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::interruptOccurred");
}
ViStatus Session::getIntrData(ViEventType eventType, TypeIntrData **) {
    return errLog(VI_ERROR_INV_EVENT, "Session::getIntrData: eventType %lx not supported", (unsigned long)eventType);
}
ViStatus Session::installHandler(ViEventType, ViHndlr, ViAddr) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::installHandler");
}
ViStatus Session::uninstallHandler(ViEventType, ViHndlr, ViAddr) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::uninstallHandler");
}
ViStatus Session::waitOnEvent(ViEventType, ViUInt32, ViPEventType, ViPEvent) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::waitOnEvent");
}
ViStatus Session::mechEnableEvent(ViEventType, ViUInt16, ViEventFilter, ViUInt16 *) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::mechEnableEvent");
}
ViStatus Session::mechDisableEvent(ViEventType, ViUInt16, ViUInt16 *) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::mechDisableEvent");
}
ViStatus Session::mechDiscardEvents(ViEventType, ViUInt16) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::mechDiscardEvents");
}
ViStatus Session::enableEvent(ViEventType, ViUInt16, ViEventFilter) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::enableEvent");
}
ViStatus Session::disableEvent(ViEventType, ViUInt16) { return errLog(VI_ERROR_NSUP_OPER, "Session::disableEvent"); }
ViStatus Session::discardEvents(ViEventType, ViUInt16) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::discardEvents");
}
ViStatus Session::noWaitOnSingleEvent(ViEventType, ViPEventType, Context **) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::noWaitOnSingleEvent");
}

// Resource locks are not part of this build yet.
ViStatus Session::lock(ViAccessMode, ViUInt32, ViConstKeyId, ViChar *) {
    return errLog(VI_ERROR_NSUP_OPER, "Session::lock");
}
ViStatus Session::unlock() { return errLog(VI_ERROR_NSUP_OPER, "Session::unlock"); }

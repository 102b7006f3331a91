#include "kdvisa/session.h"

#include "kdvisa/errlog.h"

ViStatus Session::enterFunc() {
    ++inUseCount;
    return VI_SUCCESS;
}

ViStatus Session::exitFunc() {
    if (inUseCount <= 0) warnLog("Warning, inUseCount (%d) invalid in Object::exitFunc", (int)inUseCount);
    --inUseCount;
    return VI_SUCCESS;
}

ViStatus Session::enterClose() { return VI_SUCCESS; }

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

/*
 * Answers attribute queries on the event contexts that describe a service request, a trigger, a
 * VXI signal or a finished I/O job. Each class handles its own attributes, refuses to have them
 * set and passes the others to Context; what it reports was fixed when the context was built. A
 * duplicate is built from the same values through the constructor. postMoveCompletion is the
 * producer here: it wraps the outcome of a memory move in an I/O completion context and hands it
 * to the session as an event.
 */
#include "instr_contexts.h"

#include <cstdint>
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/session.h"

namespace {

// Callers name T explicitly, because T decides how many bytes are written through the untyped
// pointer; the value is converted to it first.
template <class T>
void put(void *out, T value) {
    *static_cast<T *>(out) = value;
}

// Returns the logged status, so that a setter can refuse and return in one statement.
ViStatus readOnly(const char *cls) { return errLog(VI_ERROR_ATTR_READONLY, "%s::setAttribute", cls); }

}  // namespace

ViStatus ServiceReqContext::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute == VI_ATTR_EVENT_TYPE) return readOnly("ServiceReqContext");
    return Context::setAttribute(attribute, value);
}

ViStatus ServiceReqContext::getAttribute(ViAttr attribute, void *value) {
    if (attribute != VI_ATTR_EVENT_TYPE) return Context::getAttribute(attribute, value);
    put<ViEventType>(value, VI_EVENT_SERVICE_REQ);
    return VI_SUCCESS;
}

// Null when memory runs out, as in the other duplicate methods, so the caller has to test the
// result.
Context *ServiceReqContext::duplicate() { return new (std::nothrow) ServiceReqContext; }

ViStatus TrigContext::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute == VI_ATTR_EVENT_TYPE || attribute == VI_ATTR_RECV_TRIG_ID) return readOnly("TrigContext");
    return Context::setAttribute(attribute, value);
}

ViStatus TrigContext::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_EVENT_TYPE: put<ViEventType>(value, VI_EVENT_TRIG); return VI_SUCCESS;
    case VI_ATTR_RECV_TRIG_ID: put<ViInt16>(value, trigId); return VI_SUCCESS;
    default: return Context::getAttribute(attribute, value);
    }
}

Context *TrigContext::duplicate() { return new (std::nothrow) TrigContext(trigId); }

ViStatus VXISigPContext::setAttribute(ViAttr attribute, ViAttrState value) {
    if (attribute == VI_ATTR_EVENT_TYPE || attribute == VI_ATTR_SIGP_STATUS_ID)
        return readOnly("VXISigPContext");
    return Context::setAttribute(attribute, value);
}

ViStatus VXISigPContext::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_EVENT_TYPE: put<ViEventType>(value, VI_EVENT_VXI_SIGP); return VI_SUCCESS;
    case VI_ATTR_SIGP_STATUS_ID: put<ViUInt16>(value, statusId); return VI_SUCCESS;
    default: return Context::getAttribute(attribute, value);
    }
}

Context *VXISigPContext::duplicate() { return new (std::nothrow) VXISigPContext(statusId); }

ViStatus IoCompletionContext::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_EVENT_TYPE:
    case VI_ATTR_STATUS:
    case VI_ATTR_JOB_ID:
    case VI_ATTR_BUFFER:
    case VI_ATTR_RET_COUNT_32:
    case VI_ATTR_RET_COUNT_64: return readOnly("IoCompletionContext");
    default: return Context::setAttribute(attribute, value);
    }
}

// VI_ATTR_RET_COUNT is the 64-bit count on this platform; the 32-bit one
// is answered too.
ViStatus IoCompletionContext::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_EVENT_TYPE: put<ViEventType>(value, VI_EVENT_IO_COMPLETION); return VI_SUCCESS;
    case VI_ATTR_STATUS: put<ViStatus>(value, status); return VI_SUCCESS;
    case VI_ATTR_JOB_ID: put<ViJobId>(value, jobId); return VI_SUCCESS;
    case VI_ATTR_BUFFER: put<ViBuf>(value, buffer); return VI_SUCCESS;
    // The one stored count is written at either width; the caller's variable must match the
    // attribute it asked for.
    case VI_ATTR_RET_COUNT_32: put<ViUInt32>(value, retCount); return VI_SUCCESS;
    case VI_ATTR_RET_COUNT_64: put<ViUInt64>(value, retCount); return VI_SUCCESS;
    default: return Context::getAttribute(attribute, value);
    }
}

Context *IoCompletionContext::duplicate() {
    return new (std::nothrow) IoCompletionContext(status, jobId, buffer, retCount);
}

// Called with the final status of the move, whether it succeeded or not, so that a failure is
// reported as an event as well.
void postMoveCompletion(Session *session, ViStatus status, ViUInt16 destSpace, ViBusAddress srcOffset,
                        ViBusAddress destOffset, ViBusSize length, const char *who) {
    // The event has room for one buffer address. A move out of local memory shows the source
    // offset and a move into it the destination offset, which is the local side in both cases;
    // between two bus spaces it is the source.
    const ViBusAddress shown = destSpace != VI_LOCAL_SPACE ? srcOffset : destOffset;
    // Negative statuses are errors and report a count of 0. Success and warnings report the whole
    // length, so a move of 256 elements gives 256 or 0, never a part.
    auto *c = new (std::nothrow) IoCompletionContext(status, MOVE_JOB,
                                                     reinterpret_cast<ViBuf>(static_cast<uintptr_t>(shown)),
                                                     status < 0 ? 0 : static_cast<ViUInt32>(length));
    // Without memory there is no event to deliver: the failure is only logged, and the session is
    // not told.
    if (!c) errLog(VI_ERROR_ALLOC, "%s::threadMoveAsync", who);
    else session->interruptOccurred(VI_EVENT_IO_COMPLETION, c);
}

// The VISA functions: check the caller's pointers, serialise on the
// process-wide VISA lock, turn the handle into an engine object, bracket
// the call with enterFunc/exitFunc and call one operation of the object.
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "kdvisa/errlog.h"
#include "kdvisa/find.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/session.h"
#include "kdvisa/vitable.h"
#include "visa.h"

namespace {

// 0: full checking; 1: no enterFunc/exitFunc bracket; 2 and above: no
// pointer checks either.
std::atomic<ViUInt16> checkLevel{0};

// Levels 0 and 1 probe pointers. The level stands alone and guards no other data, so a relaxed
// load is enough; the price is that two loads within one call may differ.
bool pointerChecks() { return checkLevel.load(std::memory_order_relaxed) < 2; }
// True at level 0 alone. Code that needs the answer twice must keep it in a variable, as call
// does, because another thread may change the level between two loads.
bool bracket() { return checkLevel.load(std::memory_order_relaxed) == 0; }

// Answers whether the probe failed, so at level 2 and above it is false without looking at p. The
// entry functions then store through the caller's pointers directly, and valid pointers become the
// caller's duty.
bool badRead(const void *p, size_t n) { return pointerChecks() && osIsBadReadPtr(p, n); }
bool badWrite(void *p, size_t n) { return pointerChecks() && osIsBadWritePtr(const_cast<void *>(p), n); }

// Logs the message and returns what errLog makes of the status. The text goes in as an argument of
// "%s", so a percent sign in it isn't taken as a conversion.
ViStatus fail(ViStatus status, const char *message) { return errLog(status, "%s", message); }

// length elements of the given width, saturated so that an absurd length
// fails the probe rather than wrapping.
size_t bytes(ViBusSize length, size_t width) {
    // With a 32-bit size_t and a width of 4, a length of 0x40000000 would multiply to 0 and pass
    // as an empty buffer. It exceeds SIZE_MAX / 4 = 0x3FFFFFFF, so SIZE_MAX is probed instead.
    return length > SIZE_MAX / width ? SIZE_MAX : static_cast<size_t>(length) * width;
}

// Runs under the lock: looks the handle up, checks the kind, runs the
// checks that belong inside the lock, brackets the operation.
//   kind < 0: any kind.  inside(): a status other than VI_SUCCESS ends the
//   call before the bracket.
template <class T, class Inside, class Op>
ViStatus call(ViObject vi, int kind, const char *name, Inside inside, Op op) {
    // Taken before the lookup, so that no other thread's viClose can delete the object between
    // finding it and using it. Each return below has to leave the lock itself.
    osCritEnter();
    ViTable *table = getViTable();
    if (!table) {
        osCritLeave();
        return VI_ERROR_ALLOC;
    }
    Object *obj = nullptr;
    ViStatus s = table->lookup(vi, &obj);
    if (s != VI_SUCCESS) {
        osCritLeave();
        return s;
    }
    // This test is what makes the unchecked static_cast below valid: T must be the class that
    // belongs to kind. Callers that pass -1 use Object as T and need no cast down.
    if (kind >= 0 && obj->objectType() != kind) {
        // Read while the lock is still held; once it is left, another thread may close the object.
        ViUInt16 type = obj->objectType();
        osCritLeave();
        return errLog(VI_ERROR_INV_OBJECT, "%s (type=%d)", name, (int)type);
    }
    // Comes after the handle checks, so a call with both a bad handle and a bad argument reports
    // the handle.
    s = inside();
    if (s != VI_SUCCESS) {
        osCritLeave();
        return s;
    }
    // Loaded once for both halves. If the operation or another thread changes the level meanwhile,
    // enterFunc still gets its exitFunc.
    bool b = bracket();
    if (b) obj->enterFunc();
    // The object must outlive op, because exitFunc is called on it afterwards. That is why
    // viClose, which deletes its object, repeats the steps above instead of using call.
    s = op(static_cast<T *>(obj));
    if (b) obj->exitFunc();
    osCritLeave();
    return s;
}

// For operations with nothing to check under the lock: call goes on only when it gets VI_SUCCESS.
auto noCheck = [] { return VI_SUCCESS; };

// The usual route for session operations. A handle of another kind, such as a find list, ends with
// VI_ERROR_INV_OBJECT before op runs.
template <class Op>
ViStatus onSession(ViSession vi, const char *name, Op op) {
    return call<Session>(vi, KIND_SESSION, name, noCheck, op);
}

// As onSession, with argument checks that run under the lock and rank after handle errors. A
// failed check skips enterFunc, exitFunc and the operation.
template <class Inside, class Op>
ViStatus onSessionChecked(ViSession vi, const char *name, Inside inside, Op op) {
    return call<Session>(vi, KIND_SESSION, name, inside, op);
}

// Enters a newly made object into the table; on failure it is deleted.
template <class T>
ViStatus enter(ViStatus s, T *made, ViSession *vi, ViUInt32 hint) {
    // Only plain VI_SUCCESS brings an object into the table. The create step's status goes back
    // unchanged otherwise, and made isn't looked at.
    if (s != VI_SUCCESS) return s;
    if (!made) return VI_ERROR_SYSTEM_ERROR;  // a create step that made nothing
    // From here the table's handle is the caller's way to the object. If no handle can be given,
    // nobody could ever close the object, so it is deleted and the handle is set back to 0.
    // Callers hold the VISA lock.
    s = made->addToViTable(vi, hint);
    if (s != VI_SUCCESS) {
        delete made;
        *vi = 0;
    }
    return s;
}

// Shared by viOpenDefaultRM and viGetDefaultRM. On any failure after the first probe the caller
// finds 0 in vi.
ViStatus openDefault(ViPSession vi) {
    // A handle takes 4 bytes, so that is all the probe covers.
    if (badWrite(vi, 4)) return fail(VI_ERROR_INV_OBJECT, "viOpenDefaultRM: vi is not writable");
    *vi = 0;
    // A root without an installation gets nothing made in it, and the first
    // making of the VISA lock already makes a named object there: the root
    // is looked at first, and again under the lock when the manager that
    // existed then went away meanwhile.  While a manager exists, each look
    // is one atomic load.
    bool looked = false;
    ViStatus s = RsrcMgr::checkInstallation(&looked);
    if (s != VI_SUCCESS) return s;
    // The lock has to exist before it can be entered. This entry point makes it, since it is where
    // a program's use of VISA begins.
    osCritCreate();
    osCritEnter();
    // looked is still false when the first check rested on an existing manager without looking at
    // the root. That answer may be stale by now, so it is asked again where no other thread can
    // change it.
    if (!looked) s = RsrcMgr::checkInstallation(&looked);
    if (s == VI_SUCCESS) {
        Session *session = nullptr;
        s = RsrcMgr::openDefaultRM(&session);
        // A failed openDefaultRM passes straight through, so its status needs no branch of its
        // own.
        s = enter(s, session, vi, 0);
    }
    osCritLeave();
    return s;
}

// Probes the first byte, enough to catch a pointer that leads nowhere; the rest of the string is
// read by the formatter. fmtWhich tells the two formats of a query apart in the log.
ViStatus formatCheck(const char *name, const char *fmtWhich, const void *fmt) {
    if (!badRead(fmt, 1)) return VI_SUCCESS;
    return errLog(VI_ERROR_INV_FMT, "%s:  %s string not readable", name, fmtWhich);
}

// For the functions that are handed a finished argument list. The variadic ones build their own
// and skip this check.
ViStatus listCheck(const char *name, const void *params) {
    if (!badRead(params, 1)) return VI_SUCCESS;
    return errLog(VI_ERROR_INV_FMT, "%s:  ViVAList not readable", name);
}

}  // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViPSession vi) { return openDefault(vi); }
// Does the same as viOpenDefaultRM: each successful call enters a new session, which needs its own
// viClose.
ViStatus viGetDefaultRM(ViPSession vi) { return openDefault(vi); }

// vi is cleared as soon as it is known to be writable, so the later refusals also leave 0 there.
// retCnt isn't optional here, unlike the count of viRead.
ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]) {
    if (badRead(expr, 1)) return fail(VI_ERROR_INV_EXPR, "viFindRsrc, expr is not readable");
    if (badWrite(vi, 4)) return fail(VI_ERROR_INV_OBJECT, "viFindRsrc, vi is not writable");
    *vi = 0;
    if (badWrite(retCnt, 4)) return fail(VI_ERROR_SYSTEM_ERROR, "viFindRsrc, retCnt is not writable");
    if (badWrite(desc, 4)) return fail(VI_ERROR_INV_RSRC_NAME, "viFindRsrc, desc is not writable");
    // The find list becomes an object with a handle of its own. The caller passes that handle to
    // viFindNext and in the end to viClose.
    return onSession(sesn, "viFindRsrc", [&](Session *s) {
        Find *find = nullptr;
        ViStatus st = s->findRsrc(expr, &find, retCnt, desc);
        return enter(st, find, vi, 0);
    });
}

ViStatus viFindNext(ViFindList vi, ViChar desc[]) {
    if (badWrite(desc, 4)) return fail(VI_ERROR_INV_RSRC_NAME, "viFindNext, desc is not writable");
    // Accepts find lists only. A session handle is refused by the kind check before findNext runs.
    return call<Find>(vi, KIND_FIND, "viFindNext", noCheck, [&](Find *f) { return f->findNext(desc); });
}

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    if (badRead(name, 1)) return fail(VI_ERROR_INV_RSRC_NAME, "viOpen, name is not readable");
    if (badWrite(vi, 4)) return fail(VI_ERROR_INV_OBJECT, "viOpen, vi is not writable");
    *vi = 0;
    // The handle passed in is the session to open from; the new one comes back through vi. Both
    // creating the session and entering it in the table happen under one hold of the lock.
    return onSession(sesn, "viOpen", [&](Session *s) {
        Session *made = nullptr;
        ViStatus st = s->open(name, mode, timeout, &made);
        // The hint is asked for only after success, because made may still be null otherwise. It
        // goes to addToViTable with the new session.
        return enter(st, made, vi, st == VI_SUCCESS ? made->getViIndexHint() : 0);
    });
}

ViStatus viClose(ViObject vi) {
    // Answered without the lock or the table, so closing 0 gives this warning even before a
    // resource manager was opened.
    if (vi == 0) return VI_WARN_NULL_OBJECT;
    osCritEnter();
    ViTable *table = getViTable();
    if (!table) {
        osCritLeave();
        return VI_ERROR_ALLOC;
    }
    Object *obj = nullptr;
    ViStatus s = table->lookup(vi, &obj);
    if (s != VI_SUCCESS) {
        osCritLeave();
        return s;
    }
    // A close that enterClose refuses (from inside the session's own
    // handler) keeps the object and says so; a nested close succeeds
    // without deleting it.
    s = bracket() ? obj->enterClose() : VI_SUCCESS;
    // Anything but VI_SUCCESS keeps the object, a positive status from a nested close included.
    if (s == VI_SUCCESS) {
        // A session's deletion may leave the VISA lock (a resource class's
        // close does, around its own calls): it is found by no call meanwhile.
        if (obj->objectType() == KIND_SESSION) static_cast<Session *>(obj)->beginDelete();
        else obj->leaveViTable();
        // The object is out of reach of new lookups by now, so no call can start on it while its
        // destructor runs.
        delete obj;
    }
    osCritLeave();
    // Errors are negative. The positive status of a nested close is turned into success, so the
    // caller doesn't see that the deletion was left to the outer close.
    return s < 0 ? s : VI_SUCCESS;
}

ViStatus viGetAttribute(ViObject vi, ViAttr attribute, void *value) {
    // Probes as many bytes as the caller asks for. Both paths below share it, one with the lock
    // held and one without.
    auto valueCheck = [&](size_t n) {
        return badWrite(value, n) ? fail(VI_ERROR_NSUP_ATTR_STATE, "viGetAttribute, attrValue is not writable\n")
                                  : VI_SUCCESS;
    };
    // The level belongs to the process and not to an object, so it is answered without looking at
    // vi; any handle will do, 0 included.
    if (attribute == VI_KDATTR_CHECK_LEVEL) {
        ViStatus s = valueCheck(sizeof(ViUInt16));
        if (s == VI_SUCCESS) *static_cast<ViUInt16 *>(value) = checkLevel;
        return s;
    }
    // Works on any kind of object. The width isn't known here, so 4 bytes are probed whatever the
    // attribute; the object decides how much it stores, and value must have room for that.
    return call<Object>(
        vi, -1, "viGetAttribute", [&] { return valueCheck(4); },
        [&](Object *o) { return o->getAttribute(attribute, value); });
}

ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState value) {
    // Also takes effect for the whole process, with no handle lookup and no lock. The low 16 bits
    // count: 2 turns off pointer checks and bracket, and 0x10000 gives level 0.
    if (attribute == VI_KDATTR_CHECK_LEVEL) {
        checkLevel = static_cast<ViUInt16>(value & 0xFFFF);
        return VI_SUCCESS;
    }
    return call<Object>(vi, -1, "viSetAttribute", noCheck, [&](Object *o) { return o->setAttribute(attribute, value); });
}

// The handle isn't used, so a status can be described even after its session is gone. desc must
// have room for the whole text and its terminator, which is more than the 4 bytes probed.
ViStatus viStatusDesc(ViObject, ViStatus status, ViChar desc[]) {
    if (badWrite(desc, 4)) return fail(VI_ERROR_SYSTEM_ERROR, "viStatusDesc, desc is not writable");
    const char *text = lookupErrorMsg(status);
    std::strcpy(desc, text);
    // An unknown status has an empty text. It has been copied by then, so desc holds a valid empty
    // string along with the warning.
    return text[0] ? VI_SUCCESS : VI_WARN_UNKNOWN_STATUS;
}

ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
    return onSession(vi, "viTerminate", [&](Session *s) { return s->terminate(degree, jobId); });
}

ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar accessKey[]) {
    return onSession(vi, "viLock", [&](Session *s) { return s->lock(lockType, timeout, requestedKey, accessKey); });
}

ViStatus viUnlock(ViSession vi) {
    return onSession(vi, "viUnlock", [&](Session *s) { return s->unlock(); });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    return onSession(vi, "viEnableEvent", [&](Session *s) { return s->enableEvent(eventType, mechanism, context); });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return onSession(vi, "viDisableEvent", [&](Session *s) { return s->disableEvent(eventType, mechanism); });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return onSession(vi, "viDiscardEvent", [&](Session *s) { return s->discardEvents(eventType, mechanism); });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,
                       ViPEvent outContext) {
    // Both results are optional. A null pointer skips the probe and reaches waitOnEvent as null.
    if (outEventType && badWrite(outEventType, 4))
        return fail(VI_ERROR_INV_EVENT, "viWaitOnEvent, outEventType is not writable\n");
    if (outContext && badWrite(outContext, 4))
        return fail(VI_ERROR_INV_EVENT, "viWaitOnEvent, outContext is not writable\n");
    return onSession(vi, "viWaitOnEvent",
                     [&](Session *s) { return s->waitOnEvent(inEventType, timeout, outEventType, outContext); });
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return onSessionChecked(
        vi, "viInstallHandler",
        [&] {
            // Asked directly, without pointerChecks, so the handler is tested at every check
            // level. It will be called later, far from this call, where a bad pointer would be
            // hard to trace.
            return osIsBadCodePtr(reinterpret_cast<const void *>(handler))
                       ? fail(VI_ERROR_INV_HNDLR_REF,
                              "viInstallHandler:  handler pointer doesn't point to executable memory")
                       : VI_SUCCESS;
        },
        [&](Session *s) { return s->installHandler(eventType, handler, userHandle); });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return onSession(vi, "viUninstallHandler",
                     [&](Session *s) { return s->uninstallHandler(eventType, handler, userHandle); });
}

// The count is optional, the buffer isn't. These probes come before the handle lookup, so a bad
// buffer is reported even when the handle is bad too.
ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
    if (retCnt && badWrite(retCnt, 4)) return fail(VI_ERROR_BERR, "viRead, return count is not writable\n");
    if (badWrite(buf, cnt)) return fail(VI_ERROR_BERR, "viRead:  read buffer not writable");
    // The operation gets a local count, so it needn't care whether the caller wants one.
    ViUInt32 n = 0;
    ViStatus s = onSession(vi, "viRead", [&](Session *se) { return se->read(buf, cnt, &n); });
    // Stored whatever the status, so a timeout still shows how much arrived. If the handle was
    // refused, the read never ran and the count is 0.
    if (retCnt) *retCnt = n;
    return s;
}

// The probe speaks for the moment of the call only. The caller must keep the buffer in place until
// the job is done.
ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
    if (jobId && badWrite(jobId, 4)) return fail(VI_ERROR_BERR, "viReadAsync:  jobId parameter not writeable");
    if (badWrite(buf, cnt)) return fail(VI_ERROR_BERR, "viReadAsync:  read buffer not writable");
    ViJobId n = 0;
    ViStatus s = onSession(vi, "viReadAsync", [&](Session *se) { return se->readAsync(buf, cnt, &n); });
    // As with the count of viRead, the id is written on failure too and is then whatever the
    // operation left, starting from 0.
    if (jobId) *jobId = n;
    return s;
}

// Mirrors viRead, but the data is probed for reading, so constant text can be sent. A refused
// write still sets the count to 0, unless one of the two probes ended the call.
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
    if (retCnt && badWrite(retCnt, 4)) return fail(VI_ERROR_BERR, "viWrite, return count is not writable\n");
    if (badRead(buf, cnt)) return fail(VI_ERROR_BERR, "viWrite:  write buffer not readable");
    ViUInt32 n = 0;
    ViStatus s = onSession(vi, "viWrite", [&](Session *se) { return se->write(buf, cnt, &n); });
    if (retCnt) *retCnt = n;
    return s;
}

// As with viReadAsync, the data must stay unchanged and in place until the job completes.
ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
    if (jobId && badWrite(jobId, 4)) return fail(VI_ERROR_BERR, "viWriteAsync:  jobId parameter not writable");
    if (badRead(buf, cnt)) return fail(VI_ERROR_BERR, "viWriteAsync:  write buffer not readable");
    ViJobId n = 0;
    ViStatus s = onSession(vi, "viWriteAsync", [&](Session *se) { return se->writeAsync(buf, cnt, &n); });
    if (jobId) *jobId = n;
    return s;
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
    return onSession(vi, "viAssertTrigger", [&](Session *s) { return s->assertTrigger(protocol); });
}

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
    // The status byte comes back in a 16-bit variable, hence 2 bytes. The session writes to it
    // directly, so there is no local copy and null isn't a way to leave it out.
    if (badWrite(status, 2)) return fail(VI_ERROR_BERR, "viReadSTB, status is not writable\n");
    return onSession(vi, "viReadSTB", [&](Session *s) { return s->readSTB(status); });
}

ViStatus viClear(ViSession vi) {
    return onSession(vi, "viClear", [&](Session *s) { return s->clear(); });
}

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    return onSession(vi, "viSetBuf", [&](Session *s) { return s->setBuf(mask, size); });
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
    return onSession(vi, "viFlush", [&](Session *s) { return s->flush(mask); });
}

// The format is checked before the list, so if both are bad the log names the format. Both checks
// wait for the handle check.
ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
    return onSessionChecked(
        vi, "viVPrintf",
        [&] {
            ViStatus s = formatCheck("viVPrintf", "writeFmt", writeFmt);
            return s != VI_SUCCESS ? s : listCheck("viVPrintf", params);
        },
        [&](Session *s) { return s->vPrintf(writeFmt, params); });
}

// Turns its arguments into a list and runs the same vPrintf as viVPrintf.
ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
    va_list args;
    va_start(args, writeFmt);
    ViStatus st = onSessionChecked(
        vi, "viPrintf", [&] { return formatCheck("viPrintf", "writeFmt", writeFmt); },
        [&](Session *s) { return s->vPrintf(writeFmt, args); });
    // The list is captured by reference and must live until the operation is over. Failures come
    // back as a status through st, so va_end is reached on those paths too.
    va_end(args);
    return st;
}

// The list holds the addresses the values are stored to. Here only the list itself is probed; the
// targets are reached by vScanf.
ViStatus viVScanf(ViSession vi, ViConstString readFmt, ViVAList params) {
    return onSessionChecked(
        vi, "viVScanf",
        [&] {
            ViStatus s = formatCheck("viVScanf", "readFmt", readFmt);
            return s != VI_SUCCESS ? s : listCheck("viVScanf", params);
        },
        [&](Session *s) { return s->vScanf(readFmt, params); });
}

ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
    va_list args;
    // readFmt is the last named parameter, which va_start requires.
    va_start(args, readFmt);
    ViStatus st = onSessionChecked(
        vi, "viScanf", [&] { return formatCheck("viScanf", "readFmt", readFmt); },
        [&](Session *s) { return s->vScanf(readFmt, args); });
    va_end(args);
    return st;
}

// One list serves both formats: the arguments of writeFmt come first, those of readFmt follow.
// Writing and reading happen in a single session operation, under one enterFunc and exitFunc.
ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params) {
    return onSessionChecked(
        vi, "viVQueryf",
        [&] {
            ViStatus s = formatCheck("viVQueryf", "writeFmt", writeFmt);
            if (s == VI_SUCCESS) s = formatCheck("viVQueryf", "readFmt", readFmt);
            return s != VI_SUCCESS ? s : listCheck("viVQueryf", params);
        },
        [&](Session *s) { return s->vQueryf(writeFmt, readFmt, params); });
}

ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
    va_list args;
    // Starts after readFmt, not writeFmt. Starting after the first format would make the second
    // one look like an argument.
    va_start(args, readFmt);
    ViStatus st = onSessionChecked(
        vi, "viQueryf",
        [&] {
            ViStatus s = formatCheck("viQueryf", "writeFmt", writeFmt);
            return s != VI_SUCCESS ? s : formatCheck("viQueryf", "readFmt", readFmt);
        },
        [&](Session *s) { return s->vQueryf(writeFmt, readFmt, args); });
    va_end(args);
    return st;
}

// Makes six functions for one register width. BITS is pasted into the function and method names
// and turned into text for the log; TYPE sets the element size. The block moves probe length
// elements, not bytes: viMoveIn16 with length 4 probes 8. Their TYPE pointer is non-const even for
// output, where it is only read. Offsets go to the session unchanged, as it alone knows the
// device's window.
#define KD_IN(BITS, TYPE)                                                                                   \
    ViStatus viIn##BITS(ViSession vi, ViUInt16 space, ViBusAddress offset, TYPE *value) {                   \
        if (badWrite(value, 4)) return fail(VI_ERROR_BERR, "viIn" #BITS ", value is not writable\n");       \
        return onSession(vi, "viIn" #BITS, [&](Session *s) { return s->in##BITS(space, offset, value); }); \
    }                                                                                                       \
    ViStatus viOut##BITS(ViSession vi, ViUInt16 space, ViBusAddress offset, TYPE value) {                   \
        return onSession(vi, "viOut" #BITS, [&](Session *s) { return s->out##BITS(space, offset, value); }); \
    }                                                                                                       \
    ViStatus viMoveIn##BITS(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) { \
        if (badWrite(buf, bytes(length, sizeof(TYPE))))                                                     \
            return fail(VI_ERROR_BERR, "viMoveIn" #BITS ", buf is not writable\n");                         \
        return onSession(vi, "viMoveIn" #BITS,                                                              \
                         [&](Session *s) { return s->moveIn##BITS(space, offset, length, buf); });          \
    }                                                                                                       \
    ViStatus viMoveOut##BITS(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, TYPE *buf) { \
        if (badRead(buf, bytes(length, sizeof(TYPE))))                                                      \
            return fail(VI_ERROR_BERR, "viMoveOut" #BITS ", buf is not readable\n");                        \
        return onSession(vi, "viMoveOut" #BITS,                                                             \
                         [&](Session *s) { return s->moveOut##BITS(space, offset, length, buf); });         \
    }                                                                                                       \
    ViStatus viPeek##BITS(ViSession vi, ViAddr address, TYPE *value) {                                      \
        if (badWrite(value, 4)) return fail(VI_ERROR_BERR, "viPeak" #BITS ", value is not writable\n");     \
        return onSession(vi, "viPeek" #BITS, [&](Session *s) { return s->peek##BITS(address, value); });    \
    }                                                                                                       \
    ViStatus viPoke##BITS(ViSession vi, ViAddr address, TYPE value) {                                       \
        return onSession(vi, "viPoke" #BITS, [&](Session *s) { return s->poke##BITS(address, value); });    \
    }

// Each use relies on Session having the matching methods, from in8 to poke8 for this one. A new
// width needs those first.
KD_IN(8, ViUInt8)
KD_IN(16, ViUInt16)
KD_IN(32, ViUInt32)

ViStatus viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength) {
    // Source and destination stay plain numbers here. Whether one is a bus offset or a local
    // address depends on its space argument, which the session interprets.
    return onSession(vi, "viMove", [&](Session *s) {
        return s->move(srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength);
    });
}

ViStatus viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                     ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId) {
    // Unlike viReadAsync, this hands the caller's own jobId pointer to the session, which stores
    // the id there.
    return onSession(vi, "viMoveAsync", [&](Session *s) {
        return s->moveAsync(srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, jobId);
    });
}

ViStatus viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize, ViBoolean access,
                      ViAddr suggested, ViPAddr address) {
    // The probe covers the whole pointer the operation stores.
    if (badWrite(address, sizeof(ViAddr))) return fail(VI_ERROR_BERR, "viMapAddress, value is not writable\n");
    // The address that comes back is what viPeek and viPoke take. For a VXI INSTR session a second
    // mapping is refused until viUnmapAddress has released the first.
    return onSession(vi, "viMapAddress", [&](Session *s) {
        return s->mapAddress(mapSpace, mapOffset, mapSize, access, suggested, address);
    });
}

ViStatus viUnmapAddress(ViSession vi) {
    // No address is passed because the window belongs to the session. With nothing mapped, a VXI
    // INSTR session answers VI_ERROR_WINDOW_NMAPPED.
    return onSession(vi, "viUnmapAddress", [&](Session *s) { return s->unmapAddress(); });
}

ViStatus viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset) {
    return onSession(vi, "viMemAlloc", [&](Session *s) { return s->memAlloc(size, offset); });
}

// Takes the offset that viMemAlloc handed out, on the same session.
ViStatus viMemFree(ViSession vi, ViBusAddress offset) {
    return onSession(vi, "viMemFree", [&](Session *s) { return s->memFree(offset); });
}

}  // extern "C"

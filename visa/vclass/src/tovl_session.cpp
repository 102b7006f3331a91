/*
 * Opens, tracks and closes the TOVL sessions beneath VISA sessions. initObject opens the device
 * session and getTovlIntfSess finds or opens the interface session on first use; both tag the id
 * with the object's address, which enterHandler later checks against the open list before using
 * it. That list also tells the destructor when the process's last TOVL session has gone and TOVL
 * can be cleaned up. Because the VISA lock is left during each TOVL call, shared state may change
 * across one and has to be checked again afterwards.
 */
#include "tovl_session.h"

#include <initializer_list>
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/list.h"
#include "kdvisa/oslayer.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "tovl_rsrc.h"

using vclass::unlocked;

namespace {

// The process's TovlSession objects that hold a TOVL session; made by the
// first TovlSession and deleted when it becomes empty.  Touched only under
// the VISA lock.
List *openList = nullptr;

// The number of TOVL clean-ups the library made; under the VISA lock.
ViUInt32 cleanups = 0;

}  // namespace

TovlSession::TovlSession(TovlRsrc *rsrc) : Session(rsrc) {
    if (!openList) openList = new (std::nothrow) List;
}

TovlRsrc *TovlSession::tovlRsrc() const { return static_cast<TovlRsrc *>(resource); }

void TovlSession::listOpen() {
    if (listed || !openList) return;
    listed = openList->Insert(this) == 0;
}

ViStatus TovlSession::initObject() {
    ViStatus s = Session::initObject();
    if (s != VI_SUCCESS) return s;
    const char *name = tovlRsrc()->getTovlName();
    // A resource without a TOVL name is no error: the session simply has no device id and is not
    // listed yet.
    if (!name || !name[0]) return VI_SUCCESS;
    INST id = unlocked([&] { return iopen(name); });
    if (id == 0) return mapTovlError(igeterrno(), "TovlSession::initObject");
    tovlId = id;
    // Tells the driver that the session belongs to VISA.  Its answer does
    // not matter, and the application's error handler must not see it.
    unlocked([&] {
        tovl_errhandler saved = nullptr;
        igeterrhandler(&saved);
        iseterrhandler(nullptr);
        icmd(id, VORBA_CMD_VISASESS, 0, 0, nullptr);
        iseterrhandler(saved);
        return 0;
    });
    // The tag is what enterHandler receives as data. tovlId is already stored, so if tagging fails
    // the destructor still closes the session.
    s = mapTovlError(unlocked([&] { return isetdata(id, this); }), "TovlSession::initobject:  isetdata");
    if (s != VI_SUCCESS) return s;
    listOpen();
    return VI_SUCCESS;
}

INST TovlSession::getTovlIntfSess() {
    if (tovlIntfId) return tovlIntfId;
    if (tovlId) {
        INST id = unlocked([&] { return igetintfsess(tovlId); });
        if (id == 0) {
            mapTovlError(igeterrno(), "TovlSession::getTovlIntfSess: iopen");
            return 0;
        }
        // ownsIntfSess stays 0 here, so the destructor leaves this id to the device session it
        // came from.
        tovlIntfId = id;
    } else {
        const char *name = tovlRsrc()->getTovlIntfName();
        INST id = unlocked([&] {
            icauseerr(0, 0, 0);
            return iopen(name ? name : "");
        });
        if (id == 0) {
            mapTovlError(igeterrno(), "TovlSession::getTovlIntfSess: iopen(tovlIname)");
            warnLog("   iopen('%s') failed", name ? name : "");
            return 0;
        }
        tovlIntfId = id;
        ownsIntfSess = 1;
        // initObject did not list a session without a device id, so it enters the list now that it
        // holds a TOVL session.
        listOpen();
    }
    ViStatus s = mapTovlError(unlocked([&] { return isetdata(tovlIntfId, this); }),
                              "TovlSession::getTovlIntfSess: isetdata");
    if (s != VI_SUCCESS) {
        // Forgetting the id lets a later call try again. Any list entry stays, but
        // processTovlSessions passes over entries with both ids 0.
        if (ownsIntfSess) unlocked([&] { return iclose(tovlIntfId); });
        ownsIntfSess = 0;
        tovlIntfId = 0;
        return 0;
    }
    return tovlIntfId;
}

TovlSession::~TovlSession() {
    // Set before the first TOVL call, since handler threads can take the VISA lock during it and
    // enterHandler must turn them away.
    closingDown = true;
    // Noted before the ids are zeroed, so that a session that held no TOVL id does not set off a
    // clean-up.
    const bool hadTovl = tovlId || tovlIntfId;
    for (INST id : {tovlIntfId, tovlId}) {
        if (!id) continue;
        unlocked([&] {
            ionintr(id, nullptr);
            return ionsrq(id, nullptr);
        });
    }
    // Deliveries already waiting for the VISA lock run (and find the
    // session closing) before its TOVL sessions go.
    osLongDelay(0);
    osLongDelay(0);
    if (tovlIntfId && ownsIntfSess) unlocked([&] { return iclose(tovlIntfId); });
    if (tovlId) unlocked([&] { return iclose(tovlId); });
    tovlIntfId = tovlId = 0;
    if (openList) {
        if (listed) openList->Delete(this);
        listed = false;
    }
    // This object has left the list and its ids are 0, so the count covers other sessions only.
    const ViUInt32 others = processTovlSessions();
    if (openList && openList->count() == 0) {
        delete openList;
        openList = nullptr;
    }
    if (hadTovl && others == 0) cleanupTovl();
}

ViUInt32 TovlSession::openListLength() { return openList ? openList->count() : 0; }

ViUInt32 TovlSession::processTovlSessions() {
    if (!openList) return 0;
    ViUInt32 n = 0;
    List all(*openList);
    all.reset();
    const ViUInt32 me = osGetProcessID();
    while (void *e = all.next()) {
        auto *s = static_cast<TovlSession *>(e);
        if ((s->tovlId || s->tovlIntfId) && s->getOwnerProcess() == me) ++n;
    }
    return n;
}

void TovlSession::cleanupTovl() {
    // Counted before the lock is left, so a thread that gets in during the clean-up already sees
    // earlier ids as out of date.
    ++cleanups;
    unlocked([] { return _tovlcleanup(); });
}

ViUInt32 TovlSession::tovlPeriod() { return cleanups; }

void TovlSession::closeResourceTovlId(INST id, ViUInt32 period) {
    // An id opened in period 2 is ignored once cleanups is 3, because that clean-up has already
    // closed it.
    if (!id || period != cleanups) return;
    unlocked([&] { return iclose(id); });
    // The period is compared again because the lock was left during iclose and another thread may
    // have cleaned up meanwhile.
    if (period == cleanups && processTovlSessions() == 0) cleanupTovl();
}

TovlSession *TovlSession::enterHandler(INST id, void *data) {
    if (!openList || !data) return nullptr;
    List all(*openList);
    all.reset();
    while (void *e = all.next()) {
        // data is compared as a bare address and followed only after a match, so a pointer to a
        // deleted session is not dereferenced.
        if (e != data) continue;
        auto *s = static_cast<TovlSession *>(e);
        // The id must match as well, since a new session may occupy the address of a deleted one.
        if (s->closingDown || s->isClosing() || (s->tovlId != id && s->tovlIntfId != id)) return nullptr;
        s->enterFunc();
        return s;
    }
    return nullptr;
}

ViStatus TovlSession::intrOn() {
    unlocked([] { return ireleaseintr(); });
    return VI_SUCCESS;
}

ViStatus TovlSession::intrOff() {
    unlocked([] { return iholdintr(); });
    return VI_SUCCESS;
}

ViUInt32 TovlSession::tovlTimeout(ViUInt16 unit, ViUInt32 value) {
    // TOVL's 0 means no limit, so an immediate timeout becomes 1 ms. Both special values must be
    // caught before the unit conversion.
    if (value == VI_TMO_INFINITE) return 0;
    if (value == VI_TMO_IMMEDIATE) return 1;
    switch (unit) {
    // Units below a millisecond divide and add 1, so the result is never 0 and never shorter than
    // asked: 2500 microseconds give 2 + 1 = 3 ms, and 2000 also give 3.
    case TMO_PICO_SEC: return value / 1000000000u + 1;
    case TMO_NANO_SEC: return value / 1000000u + 1;
    case TMO_MICRO_SEC: return value / 1000u + 1;
    case TMO_MILLI_SEC: return value;
    // 4294966 seconds become 4294966000 ms; from 4294967 on the result is held at 0xFFFFFFFF
    // instead of risking a wrapped product.
    case TMO_SEC: return value < 4294967u ? value * 1000u : 0xFFFFFFFFu;
    default:
        errLog(VI_ERROR_SYSTEM_ERROR, "TovlSession::setAttribute, tmoUnit is invalid!!");
        return value;
    }
}

ViStatus TovlSession::setTovlTimeout(ViUInt16 unit, ViUInt32 value) {
    // Converted before the session check, so an unknown unit is logged even when there is no TOVL
    // session.
    const ViUInt32 ms = tovlTimeout(unit, value);
    // A device without a TOVL session (reached through its registers
    // only) has no TOVL timeout to set; the session keeps the value.
    if (!tovlId) return VI_SUCCESS;
    return mapTovlError(unlocked([&] { return itimeout(tovlId, ms); }), "TovlSession::setTovlTimeout  VI_ATTR_TMO_VALUE");
}

ViStatus TovlSession::setTovlTermChar(ViUInt8 termChar, ViBoolean enabled) {
    // -1 lies outside the 0 to 255 of a ViUInt8, so every character, 0 included, can still be the
    // terminator.
    const int c = enabled ? termChar : -1;
    return mapTovlError(unlocked([&] { return itermchr(tovlId, c); }),
                        enabled ? "TovlRsrc::setTovlTermChar:  VI_ATTR_TERMCHAR_EN"
                                : "TovlRsrc::setTovlTermChar:  VI_ATTR_TERMCHAR_EN OFF");
}

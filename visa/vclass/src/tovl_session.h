// The base of the sessions carried by a TOVL session: opening and closing
// the TOVL session (and, on demand, the interface session below it), the
// timeout and termination character in TOVL's terms, event hold and
// release, and TOVL's clean-up after the process's last such session.
//
// Every operation runs under the VISA lock and leaves it, at every level,
// around each TOVL call.
#pragma once

#include "kdvisa/session.h"
#include "tovl.h"

class TovlRsrc;

// The units of VI_ATTR_TMO_UNIT.
enum TmoUnit : ViUInt16 { TMO_PICO_SEC = 1, TMO_NANO_SEC = 2, TMO_MICRO_SEC = 3, TMO_MILLI_SEC = 4, TMO_SEC = 5 };

class TovlSession : public Session {
  public:
    explicit TovlSession(TovlRsrc *resource);
    // Removes the handlers, closes the TOVL sessions, leaves the open list
    // and, after the process's last TOVL-backed session, cleans TOVL up.
    ~TovlSession() override;

    // Session::initObject, then the TOVL session on the resource's TOVL
    // name (none when the resource has none).
    ViStatus initObject() override;
    // The session lines, then the TOVL ids, the owner and the open list.
    void dump(DumpDev *dev) override;
    // The TOVL id, so that the VISA handle equals it where it can.
    ViUInt32 getViIndexHint() override { return static_cast<ViUInt32>(tovlId); }
    // ireleaseintr and iholdintr.
    ViStatus intrOn() override;
    ViStatus intrOff() override;

    // The TOVL session of the interface: the device session's own (not
    // owned), or one opened on the resource's TOVL interface name (owned).
    // 0 when there is none (logged).
    virtual INST getTovlIntfSess();

    // VI_ATTR_TMO_UNIT/VI_ATTR_TMO_VALUE as TOVL milliseconds, set with
    // itimeout.
    ViStatus setTovlTimeout(ViUInt16 unit, ViUInt32 value);
    // itermchr: the character when enabled, else none.
    ViStatus setTovlTermChar(ViUInt8 termChar, ViBoolean enabled);

    INST getTovlId() const { return tovlId; }
    INST getTovlIntfId() const { return tovlIntfId; }

    // TOVL milliseconds of a VISA timeout; VI_ERROR_SYSTEM_ERROR is
    // logged for an unknown unit and the value passed unchanged.
    static ViUInt32 tovlTimeout(ViUInt16 unit, ViUInt32 value);

    // For TOVL's handler threads, under the VISA lock: the open session
    // that isetdata gave id (data as igetdata returned it), counted as a
    // call in progress so that a close waits for it; none when it is
    // closed or closing.  The caller ends the call with exitFunc.
    static TovlSession *enterHandler(INST id, void *data);

    // TOVL's clean-up after the process's last TOVL-backed session closes
    // every TOVL session, also those a resource keeps for itself.  Such a
    // TOVL id is valid only within the period it was opened in: the
    // number of clean-ups so far (under the VISA lock).
    static ViUInt32 tovlPeriod();
    // Closes a TOVL id that a resource opened in period `period` (nothing
    // when TOVL was cleaned up since), then cleans TOVL up when no session
    // of the process holds a TOVL session any more.  Under the VISA lock;
    // TOVL is called with it left.
    static void closeResourceTovlId(INST id, ViUInt32 period);

  protected:
    TovlRsrc *tovlRsrc() const;

    ViUInt16 ownsIntfSess = 0;
    INST tovlId = 0;
    INST tovlIntfId = 0;

  private:
    // Enters the open list once.
    void listOpen();
    // The open list's entries of this process that hold a TOVL session.
    static ViUInt32 processTovlSessions();
    // The open list's length.
    static ViUInt32 openListLength();
    // _tovlcleanup, with the period counted first.
    static void cleanupTovl();
    bool listed = false;
    // Set at the start of the destructor: handlers no longer enter.
    bool closingDown = false;
};

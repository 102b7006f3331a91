// The event contexts of the INSTR sessions.  Each answers its event type
// and the values it carries; all of those are read-only.
#pragma once

#include "kdvisa/context.h"

class ServiceReqContext : public Context {
  public:
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    Context *duplicate() override;
    // "#Context", the context lines and the carried values.
    void dump(DumpDev *dev) override;
};

class TrigContext : public Context {
  public:
    explicit TrigContext(ViInt16 id) : trigId(id) {}
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    Context *duplicate() override;
    // "#Context", the context lines and the carried values.
    void dump(DumpDev *dev) override;

  private:
    ViInt16 trigId;
};

class VXISigPContext : public Context {
  public:
    explicit VXISigPContext(ViUInt16 id) : statusId(id) {}
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    Context *duplicate() override;
    // "#Context", the context lines and the carried values.
    void dump(DumpDev *dev) override;

  private:
    ViUInt16 statusId;
};

class IoCompletionContext : public Context {
  public:
    IoCompletionContext(ViStatus status, ViJobId jobId, ViBuf buffer, ViUInt32 retCount)
        : status(status), jobId(jobId), buffer(buffer), retCount(retCount) {}
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    Context *duplicate() override;
    // "#Context", the context lines and the carried values.
    void dump(DumpDev *dev) override;

  private:
    ViStatus status;
    ViJobId jobId;
    ViBuf buffer;  // the caller's buffer, pointer-sized here
    ViUInt32 retCount;
};

class Session;

// The job id of a move done at once by moveAsync.
inline constexpr ViJobId MOVE_JOB = 3;

// Raises VI_EVENT_IO_COMPLETION for a move that moveAsync did at once:
// job MOVE_JOB, the buffer the source offset when the destination is on
// the bus, else the destination offset, the count 0 after a failure, else
// the length.  No memory: logged with "<who>::threadMoveAsync".
void postMoveCompletion(Session *session, ViStatus status, ViUInt16 destSpace, ViBusAddress srcOffset,
                        ViBusAddress destOffset, ViBusSize length, const char *who);

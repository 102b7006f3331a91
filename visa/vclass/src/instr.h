// The INSTR resources and the message-based sessions on them.
#pragma once

#include "kdvisa/context.h"
#include "tovl_rsrc.h"
#include "tovl_session.h"

// The unit of VI_ATTR_TMO_VALUE (16 bit, TmoUnit; VI_MILLI_SEC by default).
#define VI_ATTR_TMO_UNIT (0x3FFF001FUL)

// The common base of the INSTR resources.
class Instr : public TovlRsrc {
  public:
    Instr(const char *name, RsrcMgr *mgr) : TovlRsrc(name, mgr) {}

    // The interface type, number and instance name are read-only.
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    // VI_ATTR_INTF_NUM from the name, VI_ATTR_INTF_INST_NAME; each derived
    // class answers VI_ATTR_INTF_TYPE.
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    // The TOVL resource lines and the trigger number; each derived class
    // writes its title around them.
    void dump(DumpDev *dev) override;

  protected:
    // The title "#Instr (<kind>)", then this class's lines indented by 3.
    void dumpTitled(DumpDev *dev, const char *kind);

    // Resource::initObject, then the name parsed for type INSTR (with the
    // addresses when primary is given) and the TOVL interface name set;
    // tovlIntf receives it (TovlRsrc::MAX_TOVL_INTF + 1 bytes).
    ViStatus initNames(char *tovlIntf, int *primary, int *secondary);

    ViUInt16 trigNumber = 0;
};

// The message-based session: read, write, their asynchronous forms,
// formatted I/O, status byte, clear, trigger, buffers and flushing become
// calls of the session's TOVL session; service requests, triggers and I/O
// completions become VISA events.
class InstrSession : public TovlSession {
  public:
    explicit InstrSession(Instr *resource) : TovlSession(resource) {}
    ~InstrSession() override = default;

    // TovlSession::initObject, then the timeout, the interrupt handler
    // (its failure is kept, not returned) and the buffer sizes.
    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus getIntrData(ViEventType eventType, TypeIntrData **out) override;
    // The TOVL session lines, the message-based attributes and the three
    // event records.
    void dump(DumpDev *dev) override;

    ViStatus enableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) override;
    ViStatus disableEvent(ViEventType eventType, ViUInt16 mechanism) override;
    ViStatus discardEvents(ViEventType eventType, ViUInt16 mechanism) override;
    ViStatus noWaitOnSingleEvent(ViEventType eventType, ViPEventType outEventType, Context **out) override;

    ViStatus read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) override;
    ViStatus readAsync(ViBuf buf, ViUInt32 count, ViJobId *jobId) override;
    ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) override;
    ViStatus writeAsync(ViConstBuf buf, ViUInt32 count, ViJobId *jobId) override;
    ViStatus assertTrigger(ViUInt16 protocol) override;
    ViStatus readSTB(ViUInt16 *status) override;
    ViStatus clear() override;
    ViStatus setBuf(ViUInt16 mask, ViUInt32 size) override;
    ViStatus vPrintf(ViConstString format, ViVAList args) override;
    ViStatus vScanf(ViConstString format, ViVAList args) override;
    ViStatus vQueryf(ViConstString writeFormat, ViConstString readFormat, ViVAList args) override;
    ViStatus flush(ViUInt16 mask) override;

    // An interrupt of the session's TOVL session, under the VISA lock:
    // reason 3 (trigger) raises VI_EVENT_TRIG, any other is logged.
    virtual ViStatus sessIntrHandler(INST id, int32_t reason, int32_t secondary);

    // Handed to TOVL for ionintr and ionsrq; they run on TOVL's thread.
    static void tovlIntrHandler(INST id, int32_t reason, int32_t secondary);
    static void tovlSrqHandler(INST id);

  protected:
    // The read of count bytes as the message-based rules end it, inside
    // the lock-abiding bracket the caller entered.
    ViStatus readBody(ViBuf buf, ViUInt32 count, ViUInt32 *retCount);
    ViStatus writeBody(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount);
    // The checks of setBuf and flush, each failure logged; nothing is
    // changed.
    static ViStatus checkSetBuf(ViUInt16 mask, ViUInt32 size);
    static ViStatus checkFlush(ViUInt16 mask);
    // Hands an event made here to the engine; none when the context could
    // not be made (the engine logs it).
    void raise(ViEventType eventType, Context *context);
    // Sets the TOVL timeout; the unit and value are kept when it is set.
    ViStatus changeTimeout(ViUInt16 unit, ViUInt32 value);

    ViUInt16 tmoUnit = TMO_MILLI_SEC;
    ViUInt32 tmoValue = 2000;
    ViUInt16 ioProt = VI_PROT_NORMAL;
    ViUInt16 rdBufOperMode = VI_FLUSH_DISABLE;
    ViUInt32 rdBufSize = 512;
    ViUInt16 wrBufOperMode = VI_FLUSH_WHEN_FULL;
    ViUInt32 wrBufSize = 512;
    ViBoolean sendEndEn = VI_TRUE;
    ViBoolean suppressEndEn = VI_FALSE;
    ViUInt8 termChar = 0x0A;
    ViBoolean termCharEn = VI_FALSE;
    ViInt16 trigId = VI_TRIG_SW;

    ViUInt16 intrHandlerInstalled = 0;
    ViStatus intrHandlerStatus = VI_SUCCESS;
    ViUInt16 srqHandlerInstalled = 0;
    ViUInt16 trigArmed = 0;
    ViUInt16 ioCompletionEnabled = 0;
    TypeIntrData srqData;
    TypeIntrData trigData;
    TypeIntrData ioCompletionData;
};

// Serial ports as INSTR resources (ASRLn::INSTR).
#pragma once

#include "instr.h"

// A serial port.  Its line settings and line states are the resource's
// attributes, shared by every session of the port: they are set and read
// through a TOVL session of the resource's own on the port (the
// serial-control session), opened at the first such access.
class InstrAsrl : public Instr {
  public:
    InstrAsrl(const char *name, RsrcMgr *mgr) : Instr(name, mgr) {}
    // Closes the serial-control session (with the VISA lock left).
    ~InstrAsrl() override;

    // The resource name is parsed without addresses; the TOVL name is the
    // interface's TOVL name.
    ViStatus initObject() override;
    // Baud rate, data bits, parity, stop bits, flow control and the DTR
    // and RTS lines; a value outside the attribute's states is
    // VI_ERROR_NSUP_ATTR_STATE and reaches nothing.  The line states read,
    // the bytes waiting and the interface type are read-only.
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus newSession(Session **out) override;
    // "#Instr (ASRL)" and the INSTR lines.
    void dump(DumpDev *dev) override;

  private:
    // The serial-control session, opened when there is none (or when the
    // one there was went with TOVL's clean-up); 0 with the failure in
    // *status.
    INST controlSession(ViStatus *status);

    INST ctrlId = 0;
    ViUInt32 ctrlPeriod = 0;  // TovlSession::tovlPeriod() when ctrlId was opened
};

// A serial port session: the message-based session with the serial I/O
// protocol VI_ASRL488 by default, the port's END modes applied before
// each read and write, the port's input queue among its buffers and the
// port's reset among its flushes.
class InstrAsrlSession : public InstrSession {
  public:
    explicit InstrAsrlSession(InstrAsrl *resource);
    // Closes the device session of the port when one was opened.
    ~InstrAsrlSession() override;

    // VI_ATTR_IO_PROT (VI_PROT_NORMAL or VI_ASRL488), VI_ATTR_ASRL_END_IN
    // (none, last bit, termination character) and VI_ATTR_ASRL_END_OUT
    // (none, last bit, break).
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;

    // The read END mode of VI_ATTR_ASRL_END_IN (with VI_ATTR_TERMCHAR),
    // then the message-based read.
    ViStatus read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) override;
    // The write END mode of VI_ATTR_ASRL_END_OUT, then the message-based
    // write, then a break with VI_ASRL_END_BREAK.
    ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) override;

    // Only with VI_ASRL488 (else VI_ERROR_INV_SETUP): trigger and status
    // byte go to the instrument through the port's device session, clear
    // resets the port.
    ViStatus assertTrigger(ViUInt16 protocol) override;
    ViStatus readSTB(ViUInt16 *status) override;
    ViStatus clear() override;

    // The whole mask is checked before anything changes.
    ViStatus setBuf(ViUInt16 mask, ViUInt32 size) override;
    ViStatus flush(ViUInt16 mask) override;

  private:
    // VI_ERROR_INV_SETUP (logged with the operation's name) unless the
    // session speaks VI_ASRL488.
    ViStatus need488(const char *operation);
    // The port's device session "<port>,488", opened at the first use,
    // with the session's timeout; 0 with the failure in *status.
    INST deviceSession(ViStatus *status);
    // Waits until the port's transmit queue is empty, at most the
    // session's timeout (VI_ERROR_TMO).
    ViStatus drainOutput();

    ViUInt16 endIn = VI_ASRL_END_TERMCHAR;
    ViUInt16 endOut = VI_ASRL_END_NONE;
    INST devId = 0;
};

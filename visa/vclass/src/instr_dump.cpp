// The dump lines of the INSTR resources, their message-based sessions and
// the event contexts.  Under the VISA lock; nothing here calls TOVL.
#include "dump_address.h"
#include "instr.h"
#include "instr_asrl.h"
#include "instr_contexts.h"
#include "instr_gpib.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/valuetext.h"

// The TovlRsrc lines come first and this class adds one more, so a derived dump that calls here
// gets both.
void Instr::dump(DumpDev *dev) {
    TovlRsrc::dump(dev);
    dev->printf("Trigger Number:  %d", static_cast<int>(trigNumber));
}

// Prints the title at the current depth and the INSTR lines three columns deeper. The depth is
// kept in dev, so each indent(3) needs its indent(-3), or whatever is dumped next would be
// shifted.
void Instr::dumpTitled(DumpDev *dev, const char *kind) {
    dev->printf("#Instr (%s)", kind);
    dev->indent(3);
    // The call is qualified because dump is virtual: InstrGpib::dump and InstrAsrl::dump call
    // dumpTitled, so an unqualified call would come straight back here without end.
    Instr::dump(dev);
    dev->indent(-3);
}

void InstrGpib::dump(DumpDev *dev) { dumpTitled(dev, "GPIB"); }

void InstrAsrl::dump(DumpDev *dev) { dumpTitled(dev, "ASRL"); }

void InstrSession::dump(DumpDev *dev) {
    TovlSession::dump(dev);
    // Work space for tmoToString and termCharToString; it has to stay alive until the printf that
    // uses their result is done.
    char tmo[KD_TMO_TEXT], term[KD_TERMCHAR_TEXT];
    dev->printf("VI_ATTR_TMO_UNIT:         %s", tmoUnitToString(tmoUnit));
    dev->printf("VI_ATTR_TMO_VALUE:        %s", tmoToString(tmoValue, tmo));
    dev->printf("VI_ATTR_IO_PROT:          %s", ioProtToString(ioProt));
    dev->printf("VI_ATTR_RD_BUF_OPER_MODE: %s", bufModeToString(rdBufOperMode));
    dev->printf("VI_ATTR_RD_BUF_SIZE:   0x%lx", static_cast<unsigned long>(rdBufSize));
    dev->printf("VI_ATTR_WR_BUF_OPER_MODE: %s", bufModeToString(wrBufOperMode));
    dev->printf("VI_ATTR_WR_BUF_SIZE:   0x%lx", static_cast<unsigned long>(wrBufSize));
    dev->printf("VI_ATTR_SEND_END_EN:      %s", viBoolToString(sendEndEn));
    dev->printf("VI_ATTR_SUPPRESS_END_EN:  %s", viBoolToString(suppressEndEn));
    dev->printf("VI_ATTR_TERM_CHAR:        %s", termCharToString(static_cast<char>(termChar), term));
    dev->printf("VI_ATTR_TERM_CHAR_EN:     %s", viBoolToString(termCharEn));
    dev->printf("VI_ATTR_TRIG_ID:          %s", trigIdToString(trigId));
    // The table refers to the session's own records instead of copying them, and its order is the
    // order of printing.
    const struct {
        const char *title;
        const TypeIntrData &data;
    } records[] = {{"Interrupt:  VI_EVENT_SERVICE_REQ:", srqData},
                   {"Interrupt:  VI_EVENT_TRIG:", trigData},
                   {"Interrupt:  VI_EVENT_IO_COMPLETION:", ioCompletionData}};
    for (const auto &r : records) {
        dev->printf("%s", r.title);
        dev->indent(3);
        r.data.dump(dev);
        dev->indent(-3);
    }
}

namespace {

// "#Context", the engine's context lines, "Attributes:" and the event
// type; the caller adds the carried values and ends the indentation.
void contextHead(DumpDev *dev, Context *context, const char *type) {
    // Returns with the indentation still three deeper, so a caller that omits the closing
    // indent(-3) shifts all later output.
    dev->printf("#Context");
    dev->indent(3);
    // Qualified to reach the base lines; a virtual call would enter the override that called
    // contextHead and recurse.
    context->Context::dump(dev);
    dev->printf("Attributes:");
    dev->printf("VI_ATTR_EVENT_TYPE:     %s", type);
}

}  // namespace

void ServiceReqContext::dump(DumpDev *dev) {
    contextHead(dev, this, "VI_EVENT_SERVICE_REQ");
    dev->indent(-3);
}

void TrigContext::dump(DumpDev *dev) {
    contextHead(dev, this, "VI_EVENT_TRIG");
    // Going through ViUInt16 keeps a negative id to 16 bits: -1 prints as 0xffff, not 0xffffffff.
    dev->printf("VI_ATTR_RECV_TRIG_ID:   0x%x", static_cast<unsigned>(static_cast<ViUInt16>(trigId)));
    dev->indent(-3);
}

void VXISigPContext::dump(DumpDev *dev) {
    contextHead(dev, this, "VI_EVENT_VXI_SIGP");
    dev->printf("VI_ATTR_SIGP_STATUSID:  0x%x", static_cast<unsigned>(statusId));
    dev->indent(-3);
}

void IoCompletionContext::dump(DumpDev *dev) {
    contextHead(dev, this, "VI_EVENT_IO_COMPLETION");
    // Shown as the raw 32-bit pattern, so the negative VI_ERROR_SYSTEM_ERROR prints as 0xbfff0000.
    dev->printf("VI_ATTR_STATUS:         0x%x", static_cast<unsigned>(status));
    dev->printf("VI_ATTR_JOBID:          0x%x", static_cast<unsigned>(jobId));
    dev->printf("VI_ATTR_BUFFER:         0x%lx", vclass::dumpAddress(buffer));
    dev->printf("VI_ATTR_RET_COUNT:      0x%x", static_cast<unsigned>(retCount));
    dev->indent(-3);
}

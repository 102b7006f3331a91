// The base of the INSTR sessions of VXI devices (VXI and GPIB-VXI): message
// data through TOVL or the Fast Data Channel, registers and memory through
// a MEMACC session of the device's interface opened behind the scenes
// through visa32, and the attribute rules both share.
//
// Every operation runs under the VISA lock; the nested visa32 calls (the
// MEMACC open and close) leave it completely, as the TOVL calls do.
#pragma once

#include "fdc.h"
#include "instr.h"
#include "vxi_device.h"

class InstrMemSession : public InstrSession {
  public:
    // dev: the resource's device record (it outlives the session).
    // memaccFormat: the MEMACC resource name with a %d for the interface
    // number ("VXI%d::MEMACC").  who: the class name for the log lines.
    InstrMemSession(Instr *resource, const VxiDevRecord &dev, const char *memaccFormat, int intfNum, const char *who);
    // Unmaps a window; deletes the FDC channel, then closes the MEMACC
    // session and its resource-manager session through visa32.
    ~InstrMemSession() override;

    // InstrSession::initObject, the Fdc and the MEMACC session.
    ViStatus initObject() override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;

    // VI_ATTR_IO_PROT VI_FDC: through the FDC channel; else as
    // InstrSession.  Without a TOVL session the message-based operations
    // fail with VI_ERROR_NSUP_OPER (no TOVL call).
    ViStatus read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) override;
    ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) override;
    ViStatus readAsync(ViBuf buf, ViUInt32 count, ViJobId *jobId) override;
    ViStatus writeAsync(ViConstBuf buf, ViUInt32 count, ViJobId *jobId) override;
    ViStatus readSTB(ViUInt16 *status) override;
    ViStatus clear() override;
    ViStatus setBuf(ViUInt16 mask, ViUInt32 size) override;
    ViStatus vPrintf(ViConstString format, ViVAList args) override;
    ViStatus vScanf(ViConstString format, ViVAList args) override;
    ViStatus vQueryf(ViConstString writeFormat, ViConstString readFormat, ViVAList args) override;
    ViStatus flush(ViUInt16 mask) override;

    // Offsets are device-relative (adjustAndCheckOffset), the accesses the
    // MEMACC session's, each inside the lock-abiding bracket.
    ViStatus in(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) override;
    ViStatus in8(ViUInt16 space, ViBusAddress offset, ViUInt8 *value) override;
    ViStatus in16(ViUInt16 space, ViBusAddress offset, ViUInt16 *value) override;
    ViStatus in32(ViUInt16 space, ViBusAddress offset, ViUInt32 *value) override;
    ViStatus out(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViUInt8 *value) override;
    ViStatus out8(ViUInt16 space, ViBusAddress offset, ViUInt8 value) override;
    ViStatus out16(ViUInt16 space, ViBusAddress offset, ViUInt16 value) override;
    ViStatus out32(ViUInt16 space, ViBusAddress offset, ViUInt32 value) override;
    ViStatus move(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                  ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) override;
    // Done at once: job 3, VI_SUCCESS_SYNC, the completion an event.
    ViStatus moveAsync(ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                       ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViJobId *jobId) override;
    ViStatus moveIn8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf) override;
    ViStatus moveIn16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf) override;
    ViStatus moveIn32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf) override;
    ViStatus moveOut8(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8 *buf) override;
    ViStatus moveOut16(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16 *buf) override;
    ViStatus moveOut32(ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32 *buf) override;
    // The window base reads device-relative; a window holds the
    // lock-abiding bracket until unmapAddress.
    ViStatus mapAddress(ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access, ViAddr suggested,
                        ViAddr *address) override;
    ViStatus unmapAddress() override;
    // Passed to the MEMACC session unchanged.
    ViStatus peek(ViAddr address, ViUInt16 width, ViUInt8 *value) override;
    ViStatus peek8(ViAddr address, ViUInt8 *value) override;
    ViStatus peek16(ViAddr address, ViUInt16 *value) override;
    ViStatus peek32(ViAddr address, ViUInt32 *value) override;
    ViStatus poke(ViAddr address, ViUInt16 width, ViUInt8 *value) override;
    ViStatus poke8(ViAddr address, ViUInt8 value) override;
    ViStatus poke16(ViAddr address, ViUInt16 value) override;
    ViStatus poke32(ViAddr address, ViUInt32 value) override;

  protected:
    // The MEMACC session's increment attribute (1 when it cannot be read).
    ViInt32 memIncrement(ViAttr attribute);
    // The extent check of a block: count items, or one item without
    // increment.
    ViStatus checkBlock(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count, ViInt32 increment,
                        ViBusAddress *address);
    template <class T, class Op>
    ViStatus blockMove(ViUInt16 space, ViBusAddress offset, ViBusSize count, ViAttr incrementAttr, Op op);
    // Whether the session has a TOVL session; else logs the refusal.
    ViStatus needTovl(const char *operation);

    const VxiDevRecord &dev;
    const char *memaccFormat;
    int intfNum;
    const char *who;
    Fdc *fdc = nullptr;
    ViSession mapDrm = VI_NULL;  // the resource-manager session of the MEMACC session
    ViSession mapVi = VI_NULL;   // the MEMACC session
    Session *mapSess = nullptr;  // its object
    bool mapped = false;
    ViBusAddress winBase = 0;
    ViBusSize winSize = 0;
};

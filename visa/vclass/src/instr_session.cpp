// The message-based session's open and attributes.
#include <new>

#include "instr.h"
#include "instr_contexts.h"
#include "kdvisa/errlog.h"
#include "tovl_call.h"
#include "tovl_error.h"
#include "trigger_ids.h"

using vclass::unlocked;

ViStatus InstrSession::initObject() {
    ViStatus s = TovlSession::initObject();
    if (s != VI_SUCCESS) return s;
    if (!tovlId) {
        intrHandlerStatus = VI_ERROR_INV_EVENT;
        return VI_SUCCESS;
    }
    s = setTovlTimeout(tmoUnit, tmoValue);
    if (s != VI_SUCCESS) return s;
    intrHandlerStatus = mapTovlError(unlocked([&] { return ionintr(tovlId, tovlIntrHandler); }),
                                     "InstrSession::initObject:  ionintr");
    if (intrHandlerStatus == VI_SUCCESS) intrHandlerInstalled = 1;
    setBuf(VI_READ_BUF, rdBufSize);
    setBuf(VI_WRITE_BUF, wrBufSize);
    return VI_SUCCESS;
}

void InstrSession::raise(ViEventType eventType, Context *context) { interruptOccurred(eventType, context); }

ViStatus InstrSession::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_KDATTR_INTF_LU:
    case VI_KDATTR_TOVL_ID:
    case VI_ATTR_RD_BUF_SIZE:
    case VI_ATTR_WR_BUF_SIZE:
        return errLog(VI_ERROR_ATTR_READONLY, "InstrSession::setAttribute (0x%lx)", (unsigned long)attribute);
    case VI_KDATTR_GEN_TRIG:
        raise(VI_EVENT_TRIG, new (std::nothrow) TrigContext(static_cast<ViInt16>(value)));
        return VI_SUCCESS;
    case VI_KDATTR_GEN_SRQ:
        raise(VI_EVENT_SERVICE_REQ, new (std::nothrow) ServiceReqContext);
        return VI_SUCCESS;
    case VI_KDATTR_GEN_SIGP:
        raise(VI_EVENT_VXI_SIGP, new (std::nothrow) VXISigPContext(static_cast<ViUInt16>(value)));
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN:
        sendEndEn = value ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_SUPPRESS_END_EN:
        suppressEndEn = value ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value >= 256)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "InstrSession::setAttribute: VI_ATTR_TERMCHAR(0x%ld)", (long)value);
        termChar = static_cast<ViUInt8>(value);
        return setTovlTermChar(termChar, termCharEn);
    case VI_ATTR_TERMCHAR_EN:
        termCharEn = value ? VI_TRUE : VI_FALSE;
        return setTovlTermChar(termChar, termCharEn);
    case VI_ATTR_TMO_VALUE:
        if (value > 0xFFFFFFFFu)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "InstrSession::setAttribute: VI_ATTR_TMO_VALUE(0x%llx)",
                          (unsigned long long)value);
        return changeTimeout(tmoUnit, static_cast<ViUInt32>(value));
    case VI_ATTR_TMO_UNIT:
        if (value > 0xFFFFu)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "InstrSession::setAttribute: VI_ATTR_TMO_UNIT(0x%llx)",
                          (unsigned long long)value);
        return changeTimeout(static_cast<ViUInt16>(value), tmoValue);
    case VI_ATTR_IO_PROT:
        if (value != VI_PROT_NORMAL) return errLog(VI_ERROR_NSUP_ATTR_STATE, "VI_ATTR_IO_PROT: VI_HS488");
        ioProt = VI_PROT_NORMAL;
        return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "VI_ATTR_RD_BUF_OPER_MODE");
        rdBufOperMode = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE:
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "VI_ATTR_WR_BUF_OPER_MODE");
        wrBufOperMode = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_TRIG_ID:
        // -1 as a 16-, 32- or 64-bit value.
        if (value != 0xFFFFu && value != 0xFFFFFFFFu && value != ~ViAttrState{0}) {
            char text[32];
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "InstrSession::setAttribute: %s",
                          trigIdText(static_cast<ViInt16>(value), text));
        }
        trigId = VI_TRIG_SW;
        return VI_SUCCESS;
    default:
        return TovlSession::setAttribute(attribute, value);
    }
}

// The session keeps a new timeout only when TOVL took it.
ViStatus InstrSession::changeTimeout(ViUInt16 unit, ViUInt32 value) {
    ViStatus s = setTovlTimeout(unit, value);
    if (s < VI_SUCCESS) return s;
    tmoUnit = unit;
    tmoValue = value;
    return s;
}

namespace {
template <class T>
ViStatus answer(void *out, T value) {
    *static_cast<T *>(out) = value;
    return VI_SUCCESS;
}
}  // namespace

ViStatus InstrSession::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_TMO_UNIT: return answer<ViUInt16>(value, tmoUnit);
    case VI_ATTR_TMO_VALUE: return answer<ViUInt32>(value, tmoValue);
    case VI_ATTR_IO_PROT: return answer<ViUInt16>(value, ioProt);
    case VI_ATTR_RD_BUF_OPER_MODE: return answer<ViUInt16>(value, rdBufOperMode);
    case VI_ATTR_RD_BUF_SIZE: return answer<ViUInt32>(value, rdBufSize);
    case VI_ATTR_WR_BUF_OPER_MODE: return answer<ViUInt16>(value, wrBufOperMode);
    case VI_ATTR_WR_BUF_SIZE: return answer<ViUInt32>(value, wrBufSize);
    case VI_ATTR_SEND_END_EN: return answer<ViBoolean>(value, sendEndEn);
    case VI_ATTR_SUPPRESS_END_EN: return answer<ViBoolean>(value, suppressEndEn);
    case VI_ATTR_TERMCHAR: return answer<ViUInt8>(value, termChar);
    case VI_ATTR_TERMCHAR_EN: return answer<ViBoolean>(value, termCharEn);
    case VI_ATTR_TRIG_ID: return answer<ViInt16>(value, trigId);
    case VI_KDATTR_TOVL_ID: return answer<ViUInt16>(value, static_cast<ViUInt16>(tovlId ? tovlId : tovlIntfId));
    case VI_KDATTR_INTF_LU: {
        const INST id = tovlId ? tovlId : tovlIntfId;
        int lu = 0;
        if (id) {
            ViStatus s = mapTovlError(unlocked([&] { return igetlu(id, &lu); }), "Instr::getAttribute: VI_KDATTR_INTF_LU:");
            if (s != VI_SUCCESS) return s;
        }
        return answer<ViUInt16>(value, static_cast<ViUInt16>(lu));
    }
    default:
        return TovlSession::getAttribute(attribute, value);
    }
}

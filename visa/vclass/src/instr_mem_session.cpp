// The VXI INSTR session base: its open and close, the attribute rules and
// the message-based operations.
#include <cstdio>
#include <new>

#include "instr_mem_session.h"
#include "kdvisa/errlog.h"
#include "kdvisa/vitable.h"
#include "lock_oper.h"
#include "tovl_call.h"

using vclass::LockOper;
using vclass::unlocked;

InstrMemSession::InstrMemSession(Instr *resource, const VxiDevRecord &dev, const char *memaccFormat, int intfNum,
                                 const char *who)
    : InstrSession(resource), dev(dev), memaccFormat(memaccFormat), intfNum(intfNum), who(who) {}

ViStatus InstrMemSession::initObject() {
    ViStatus s = InstrSession::initObject();
    if (s != VI_SUCCESS) return s;
    fdc = new (std::nothrow) Fdc(this);
    if (!fdc) return errLog(VI_ERROR_ALLOC, "%s::InitObject: couldn't create Fdc Class", who);
    char name[64];
    std::snprintf(name, sizeof name, memaccFormat, intfNum);
    ViSession rm = VI_NULL, vi = VI_NULL;
    s = unlocked([&] {
        ViStatus r = viOpenDefaultRM(&rm);
        if (r < VI_SUCCESS) return r;
        return viOpen(rm, name, VI_NULL, VI_NULL, &vi);
    });
    mapDrm = rm;
    if (s < VI_SUCCESS) return errLog(s, "%s::initObject: viOpen(%s)", who, name);
    mapVi = vi;
    Object *object = nullptr;
    ViTable *table = getViTable();
    s = table ? table->lookup(mapVi, &object) : VI_ERROR_SYSTEM_ERROR;
    if (s != VI_SUCCESS || !object || object->objectType() != KIND_SESSION)
        return errLog(VI_ERROR_SYSTEM_ERROR, "%s::initObject: no session object for %s", who, name);
    mapSess = static_cast<Session *>(object);
    return VI_SUCCESS;
}

InstrMemSession::~InstrMemSession() {
    if (mapped) exitLockOper();
    mapped = false;
    delete fdc;
    fdc = nullptr;
    const ViSession vi = mapVi, rm = mapDrm;
    mapSess = nullptr;
    mapVi = mapDrm = VI_NULL;
    unlocked([&] {
        if (vi) viClose(vi);
        if (rm) viClose(rm);
        return 0;
    });
}

ViStatus InstrMemSession::needTovl(const char *operation) {
    if (tovlId) return VI_SUCCESS;
    return errLog(VI_ERROR_NSUP_OPER, "%s::%s: the device is no immediate servant of the interface", who, operation);
}

namespace {

bool memoryAttribute(ViAttr a) {
    switch (a) {
    case VI_KDATTR_INTF_CAPS:
    case VI_KDATTR_MAP_WINDOWS:
    case VI_KDATTR_HW_TYPE:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_DEST_BYTE_ORDER:
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_SRC_INCREMENT:
    case VI_ATTR_DEST_INCREMENT:
    case VI_ATTR_WIN_ACCESS_PRIV:
    case VI_ATTR_WIN_BYTE_ORDER:
    case VI_ATTR_WIN_ACCESS: return true;
    default: return false;
    }
}

bool fdcAttribute(ViAttr a) {
    return a == VI_ATTR_FDC_CHNL || a == VI_ATTR_FDC_MODE || a == VI_ATTR_FDC_GEN_SIGNAL_EN ||
           a == VI_ATTR_FDC_USE_PAIR;
}

}  // namespace

ViStatus InstrMemSession::setAttribute(ViAttr attribute, ViAttrState value) {
    if (memoryAttribute(attribute))
        return mapSess ? mapSess->setAttribute(attribute, value) : VI_ERROR_NSUP_ATTR;
    if (fdcAttribute(attribute)) return fdc->setAttribute(attribute, value);
    switch (attribute) {
    case VI_ATTR_WIN_BASE_ADDR:
    case VI_ATTR_WIN_SIZE:
        return errLog(VI_ERROR_ATTR_READONLY, "InstrVxi::setAttribute: (0x%lx)", (unsigned long)attribute);
    case VI_ATTR_IO_PROT: {
        if (value != VI_PROT_NORMAL && value != VI_PROT_FDC)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "VI_ATTR_IO_PROT: 0x%lx", (unsigned long)value);
        const ViUInt16 old = ioProt;
        ioProt = static_cast<ViUInt16>(value);
        if (old != VI_PROT_FDC && ioProt != VI_PROT_FDC) return VI_SUCCESS;
        ViStatus s = fdc->setAttribute(VI_ATTR_IO_PROT, value);
        if (s >= VI_SUCCESS) return s;
        ioProt = old;
        return s == VI_ERROR_NSUP_ATTR && !Fdc::isLoaded() ? VI_ERROR_NSUP_ATTR_STATE : s;
    }
    case VI_ATTR_TRIG_ID:
        if (trigArmed)
            return errLog(VI_ERROR_ATTR_READONLY,
                          "InstrVxi::setAttribute: cannot changed VI_ATTR_TRIG_ID while trigger events are enabled.");
        if (value <= VI_TRIG_ECL1) {
            trigId = static_cast<ViInt16>(value);
            return VI_SUCCESS;
        }
        return InstrSession::setAttribute(attribute, value);
    case VI_ATTR_SEND_END_EN:
    case VI_ATTR_TMO_VALUE: {
        const ViAttrState old = attribute == VI_ATTR_SEND_END_EN ? ViAttrState{sendEndEn} : ViAttrState{tmoValue};
        ViStatus s = InstrSession::setAttribute(attribute, value);
        const ViAttrState now = attribute == VI_ATTR_SEND_END_EN ? ViAttrState{sendEndEn} : ViAttrState{tmoValue};
        if (s != VI_SUCCESS || now == old || !fdc->isOpen()) return s;
        s = fdc->setAttribute(attribute, now);
        if (s < VI_SUCCESS)
            warnLog("fdc DLL error while setting attribute 0x%lx from 0x%lx to 0x%lx", (unsigned long)attribute,
                    (unsigned long)old, (unsigned long)now);
        return s;
    }
    default: return InstrSession::setAttribute(attribute, value);
    }
}

ViStatus InstrMemSession::getAttribute(ViAttr attribute, void *value) {
    if (memoryAttribute(attribute))
        return mapSess ? mapSess->getAttribute(attribute, value) : VI_ERROR_NSUP_ATTR;
    if (fdcAttribute(attribute)) return fdc->getAttribute(attribute, value);
    switch (attribute) {
    case VI_ATTR_WIN_BASE_ADDR: *static_cast<ViBusAddress *>(value) = winBase; return VI_SUCCESS;
    case VI_ATTR_WIN_SIZE: *static_cast<ViBusSize *>(value) = winSize; return VI_SUCCESS;
    default: return InstrSession::getAttribute(attribute, value);
    }
}

ViStatus InstrMemSession::read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    if (ioProt == VI_PROT_FDC) {
        LockOper op(*this);
        if (!op) return VI_ERROR_RSRC_LOCKED;
        return fdc->read(buf, count, retCount);
    }
    if (ViStatus s = needTovl("read"); s != VI_SUCCESS) return s;
    return InstrSession::read(buf, count, retCount);
}

ViStatus InstrMemSession::write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    if (ioProt == VI_PROT_FDC) {
        LockOper op(*this);
        if (!op) return VI_ERROR_RSRC_LOCKED;
        return fdc->write(buf, count, retCount);
    }
    if (ViStatus s = needTovl("write"); s != VI_SUCCESS) return s;
    return InstrSession::write(buf, count, retCount);
}

ViStatus InstrMemSession::readAsync(ViBuf buf, ViUInt32 count, ViJobId *jobId) {
    if (ioProt != VI_PROT_FDC)
        if (ViStatus s = needTovl("readAsync"); s != VI_SUCCESS) return s;
    return InstrSession::readAsync(buf, count, jobId);
}

ViStatus InstrMemSession::writeAsync(ViConstBuf buf, ViUInt32 count, ViJobId *jobId) {
    if (ioProt != VI_PROT_FDC)
        if (ViStatus s = needTovl("writeAsync"); s != VI_SUCCESS) return s;
    return InstrSession::writeAsync(buf, count, jobId);
}

ViStatus InstrMemSession::readSTB(ViUInt16 *status) {
    if (ViStatus s = needTovl("readSTB"); s != VI_SUCCESS) return s;
    return InstrSession::readSTB(status);
}

ViStatus InstrMemSession::clear() {
    if (ViStatus s = needTovl("clear"); s != VI_SUCCESS) return s;
    return InstrSession::clear();
}

ViStatus InstrMemSession::setBuf(ViUInt16 mask, ViUInt32 size) {
    if (ViStatus s = needTovl("setBuf"); s != VI_SUCCESS) return s;
    return InstrSession::setBuf(mask, size);
}

ViStatus InstrMemSession::flush(ViUInt16 mask) {
    if (ViStatus s = needTovl("flush"); s != VI_SUCCESS) return s;
    return InstrSession::flush(mask);
}

ViStatus InstrMemSession::vPrintf(ViConstString format, ViVAList args) {
    if (ViStatus s = needTovl("vPrintf"); s != VI_SUCCESS) return s;
    return InstrSession::vPrintf(format, args);
}

ViStatus InstrMemSession::vScanf(ViConstString format, ViVAList args) {
    if (ViStatus s = needTovl("vScanf"); s != VI_SUCCESS) return s;
    return InstrSession::vScanf(format, args);
}

ViStatus InstrMemSession::vQueryf(ViConstString writeFormat, ViConstString readFormat, ViVAList args) {
    if (ViStatus s = needTovl("vQueryf"); s != VI_SUCCESS) return s;
    return InstrSession::vQueryf(writeFormat, readFormat, args);
}

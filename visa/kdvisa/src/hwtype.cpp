// The operating-system type and the controller hardware type.  The hardware
// type is found once per machine: the first process asks the bus library
// and leaves the answer in a shared block for the others.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "winhost/osversion.h"

namespace {

std::once_flag osOnce;
OsType osType = OS_UNKNOWN;
HardwareType hwType = HW_UNINITIALIZED;
void *hwBlock = nullptr;  // kept until the default resource manager goes away

// The environment record the bus library fills; the engine passes more
// than the 294 bytes it needs.
constexpr size_t ENV_RECORD = 304;

// QbxVerifyEnvironment's own type: a call through a pointer of another
// type is undefined.
typedef int16_t (*VerifyFn)(void *record);

HardwareType askBusLibrary() {
    void *entry = nullptr;
    if (osLoadEntryPoint("vxibus32.dll", "QbxVerifyEnvironment", &entry, 0) != VI_SUCCESS || !entry) {
        warnLog("GetHardwareType::getHardwareType: Unable to determine HW type");
        return HW_UNKNOWN;
    }
    unsigned char *record = new (std::nothrow) unsigned char[ENV_RECORD]();
    if (!record) {
        errLog(VI_ERROR_ALLOC, "GetHardwareType::getHardwareType: no memory for Qbx Enviroment variable.");
        return HW_UNKNOWN;
    }
    HardwareType t = HW_UNKNOWN;
    unsigned short r = static_cast<unsigned short>(reinterpret_cast<VerifyFn>(entry)(record));
    if (r != 0) {
        errLog(VI_ERROR_SYSTEM_ERROR, "GetHardwareType::getHardwareType: QbxVerifyEnvironment failed with error=%d", r);
    } else {
        switch (record[0]) {
        case 8: t = HW_QBX7; break;
        case 14: t = HW_QBX8; break;
        case 34: t = HW_T963X; break;
        case 128: t = HW_VXI_PC_LINK; break;
        default: break;
        }
    }
    delete[] record;
    osUnloadLibrary("vxibus32.dll");
    return t;
}

}  // namespace

ViStatus GetHardwareType::getOsType(OsType *out) {
    std::call_once(osOnce, [] {
        DWORD v = GetVersion();
        if (!(v & 0x80000000u)) osType = OS_WINNT;
        else if ((v & 0xC0000000u) == 0xC0000000u) osType = OS_WIN95;
        else osType = OS_WIN32S;
    });
    *out = osType;
    return VI_SUCCESS;
}

ViStatus GetHardwareType::getHardwareType(HardwareType *out) {
    if (hwType != HW_UNINITIALIZED) {
        *out = hwType;
        return VI_SUCCESS;
    }
    HardwareType t = HW_UNKNOWN;
    SemStructure *sem = nullptr;
    ViStatus s = osSemCreate(0, "KDVISA_getHardwareType", &sem);
    if (s != VI_SUCCESS) {
        *out = t;
        return errLog(s, "GetHardwareType::getHardwareType: named semaphore creation failed");
    }
    osSemP(sem);
    void *block = nullptr;
    ViUInt16 created = 0;
    char *address = nullptr;
    s = osShmCreate("KDVISA_getHardwareTypeShm", 4, &block, &created);
    if (s != VI_SUCCESS) {
        errLog(s, "GetHardwareType::getHardwareType: could not create shared memory segment");
    } else if ((s = osShmAttach(block, &address)) != VI_SUCCESS) {
        errLog(s, "GetHardwareType::getHardwareType: could not attach to shared memory segment");
        osShmDestroy(block);
        block = nullptr;
    } else {
        ViUInt32 stored = 0;
        if (created) {
            t = askBusLibrary();
            stored = t;
            std::memcpy(address, &stored, sizeof stored);
        } else {
            std::memcpy(&stored, address, sizeof stored);
            t = static_cast<HardwareType>(stored);
        }
        osShmDetach(address);
        if (hwBlock) osShmDestroy(hwBlock);
        hwBlock = block;
        hwType = t;
    }
    osSemV(sem);
    osSemDestroy(sem, 0);
    *out = t;
    return s;
}

const char *GetHardwareType::hwTypeToString(HardwareType type) {
    static const char *const names[] = {"uninitialized", "unknown", "qbx7", "qbx8", "ombrex", "kdt963x", "kdt5291"};
    return type < sizeof names / sizeof names[0] ? names[type] : "invalid";
}

void GetHardwareType::release() {
    if (hwBlock) osShmDestroy(hwBlock);
    hwBlock = nullptr;
}

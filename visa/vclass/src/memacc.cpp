// The MEMACC resource: what it learns from its interface, its attributes,
// and the per-process data and maps it makes.
#include "memacc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "kdvisa/errlog.h"
#include "tovl_call.h"
#include "tovl_error.h"

using vclass::unlocked;

// The table is indexed by VISA space number. Local space gets its final values here; the bus
// spaces start with no windows and size 0 until readMapInfo fills them.
Memacc::Memacc(const char *name, RsrcMgr *mgr) : TovlRsrc(name, mgr) {
    spaces[VI_LOCAL_SPACE] = {{0, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (int s = VI_A16_SPACE; s <= VI_A32_SPACE; ++s) spaces[s] = {{0, 0, 0, 0x10000, 0}};
}

// Frees the data of processes still in the list; deletePerProcData takes its entry out first, so
// none is freed twice.
Memacc::~Memacc() {
    for (PerProcData *d : perProc) delete d;
}

// Parses the interface name out of a copy of the resource name, then opens a short-lived TOVL
// session to learn the hardware's properties.
ViStatus Memacc::initObject() {
    ViStatus s = TovlRsrc::initObject();
    if (s != VI_SUCCESS) return s;
    char work[MAX_NAME + 1];
    std::snprintf(work, sizeof work, "%s", getName());
    char tovlIntf[MAX_TOVL_INTF + 1] = {};
    s = parseAddr(work, nullptr, tovlIntf, nullptr, nullptr, "MEMACC", nullptr);
    if (s != VI_SUCCESS) return s;
    s = setTovlIntfName(tovlIntf);
    if (s != VI_SUCCESS) return s;
    const INST intf = unlocked([&] { return iopen(tovlIntf); });
    if (!intf) return mapTovlError(igeterrno(), "Memacc::initObject: interface iopen failed");
    s = readInterface(intf);
    // Comes after readInterface because it depends on hwType. It returns no status: missing map
    // information does not fail the open.
    if (s == VI_SUCCESS) readMapInfo(intf);
    unlocked([&] { return iclose(intf); });
    return s;
}

ViStatus Memacc::readInterface(INST intf) {
    unsigned char record[TOVL_RMINFO_SIZE] = {};
    ViStatus s = mapTovlError(unlocked([&] { return ibusrminfo(intf, 0, record); }),
                              "Memacc::initObject: interface ibusrminfo failed");
    if (s != VI_SUCCESS) return s;
    // The first two bytes of the record, in host byte order, are the logical address.
    std::memcpy(&vxiLa, record, sizeof vxiLa);
    int lu = 0;
    s = mapTovlError(unlocked([&] { return igetlu(intf, &lu); }), "Memacc::initObject: unable to get tovlLu.");
    if (s != VI_SUCCESS) return s;
    tovl_luinfo info{};
    s = mapTovlError(unlocked([&] { return igetluinfo(lu, &info); }), "Memacc::initObject: unable to get luInfo.");
    if (s != VI_SUCCESS) return s;
    // Only the first five characters count, so any longer card name with this prefix matches. The
    // general hardware query is made only when the prefix is absent.
    if (std::strncmp(info.cardname, "fwlin", 5) == 0) hwType = HW_1394_LINK;
    else GetHardwareType::getHardwareType(&hwType);
    return VI_SUCCESS;
}

// First stores what TOVL reports for each space, then overrides parts of it for certain hardware
// types. The overrides also apply to a space whose query failed.
void Memacc::readMapInfo(INST intf) {
    static const char *const failed[] = {"Memacc::initObject: unable to get A16 map info.",
                                         "Memacc::initObject: unable to get A24 map info.",
                                         "Memacc::initObject: unable to get A32 map info."};
    for (int t = 0; t < 3; ++t) {
        int windows = 0, pages = 0;
        MemaccSpaceInfo &sp = spaces[VI_A16_SPACE + t];
        if (mapTovlError(unlocked([&] { return imapinfo(intf, t, &windows, &pages); }), failed[t]) != VI_SUCCESS)
            continue;
        // A negative count would turn into a huge unsigned one, so it is raised to 0.
        sp.v[2] = static_cast<ViUInt32>(std::max(windows, 0));
        // A page is 0x10000 bytes: 1 page gives 0x10000 and 16 give 0x100000. The limit of 0xFFFF
        // keeps the shifted size in 32 bits; 0x10000 pages would wrap to 0.
        sp.v[4] = static_cast<ViUInt32>(std::clamp(pages, 0, 0xFFFF)) << 16;
    }
    sharing = 7;
    switch (hwType) {
    case HW_QBX7:
    case HW_QBX8:
    case HW_T963X:
        for (int s = VI_A16_SPACE; s <= VI_A32_SPACE; ++s) spaces[s].v[2] = 8;
        // 0xFF0000 is 255 pages of 0x10000 bytes. The A16 size stays as reported.
        spaces[VI_A24_SPACE].v[4] = spaces[VI_A32_SPACE].v[4] = 0xFF0000;
        sharing = 0;
        break;
    case HW_VXI_PC_LINK:
        // Only the window counts are replaced here; the sizes reported by imapinfo are kept.
        for (int s = VI_A16_SPACE; s <= VI_A32_SPACE; ++s) spaces[s].v[2] = 8;
        sharing = 0;
        break;
    default: break;
    }
}

namespace {

// Writes sizeof(T) bytes through an untyped pointer, so each caller names T explicitly to match
// the width of the attribute.
template <class T>
ViStatus answer(void *out, T value) {
    *static_cast<T *>(out) = value;
    return VI_SUCCESS;
}

// The space of a per-space attribute (A16 first); 0 when it is none.
ViUInt16 spaceOf(ViAttr attribute, ViAttr a16) {
    // Relies on the A16, A24 and A32 attributes having consecutive values: a16 + 1 gives 2, the
    // A24 space. 0 can mean none because local space has no such attribute.
    return attribute >= a16 && attribute <= a16 + 2 ? static_cast<ViUInt16>(VI_A16_SPACE + (attribute - a16)) : 0;
}

}  // namespace

// Window counts and sizes can be written; they are held as 32-bit values, so larger ones are
// refused. A count of 0 is accepted, a size of 0 is not.
ViStatus Memacc::setAttribute(ViAttr attribute, ViAttrState value) {
    const ViUInt16 countSpace = spaceOf(attribute, VI_KDATTR_A16_WINDOWS);
    const ViUInt16 sizeSpace = spaceOf(attribute, VI_KDATTR_A16_WIN_SIZE);
    if (attribute == VI_KDATTR_MAP_WINDOWS || countSpace || sizeSpace) {
        // A window of no bytes could never hold an access.
        if (value > 0xFFFFFFFFu || (sizeSpace && value == 0))
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "Memacc::setAttribute (0x%lx), state = %llu",
                          (unsigned long)attribute, (unsigned long long)value);
        const auto v = static_cast<ViUInt32>(value);
        // One write sets the count of all three bus spaces, replacing any set singly before.
        if (attribute == VI_KDATTR_MAP_WINDOWS)
            for (int s = VI_A16_SPACE; s <= VI_A32_SPACE; ++s) spaces[s].v[2] = v;
        else if (countSpace) spaces[countSpace].v[2] = v;
        else spaces[sizeSpace].v[4] = v;
        return VI_SUCCESS;
    }
    switch (attribute) {
    case VI_KDATTR_MAP_SHARING:
    case VI_KDATTR_HW_TYPE:
    case VI_ATTR_A16_SPC_INFO:
    case VI_ATTR_A24_SPC_INFO:
    case VI_ATTR_A32_SPC_INFO:
    case VI_ATTR_VXI_LA:
    case VI_ATTR_INTF_TYPE:
        return errLog(VI_ERROR_ATTR_READONLY, "Memacc::setAttribute: (0x%lx)", (unsigned long)attribute);
    default: return TovlRsrc::setAttribute(attribute, value);
    }
}

ViStatus Memacc::getAttribute(ViAttr attribute, void *value) {
    if (ViUInt16 s = spaceOf(attribute, VI_KDATTR_A16_WINDOWS)) return answer<ViUInt32>(value, spaces[s].windows());
    if (ViUInt16 s = spaceOf(attribute, VI_KDATTR_A16_WIN_SIZE)) return answer<ViUInt32>(value, spaces[s].windowSize());
    switch (attribute) {
    // Reports the A24 count alone; the A16 and A32 counts can differ if they were set singly or
    // reported differently.
    case VI_KDATTR_MAP_WINDOWS: return answer<ViUInt32>(value, spaces[VI_A24_SPACE].windows());
    case VI_KDATTR_MAP_SHARING: return answer<ViUInt16>(value, sharing);
    case VI_KDATTR_HW_TYPE:
        // A text attribute's buffer holds 256 bytes.
        std::snprintf(static_cast<char *>(value), 256, "%s", GetHardwareType::hwTypeToString(hwType));
        return VI_SUCCESS;
    case VI_ATTR_A16_SPC_INFO:
    case VI_ATTR_A24_SPC_INFO:
    case VI_ATTR_A32_SPC_INFO:
        // Copies all five 32-bit values, so the caller's buffer must hold 20 bytes. The index
        // relies on the three attributes being consecutive.
        std::memcpy(value, spaces[VI_A16_SPACE + (attribute - VI_ATTR_A16_SPC_INFO)].v, sizeof(MemaccSpaceInfo::v));
        return VI_SUCCESS;
    case VI_ATTR_VXI_LA: return answer<ViInt16>(value, static_cast<ViInt16>(vxiLa));
    case VI_ATTR_INTF_TYPE: return answer<ViUInt16>(value, VI_INTF_VXI);
    default: return TovlRsrc::getAttribute(attribute, value);
    }
}

ViStatus Memacc::newSession(Session **out) {
    *out = new (std::nothrow) MemaccSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "Memacc::newSession, out of memory");
}

// Keeps one entry per process id. A new entry joins the list only after its initObject succeeded,
// so a later lookup cannot find a half-made one. The use count is not raised here.
ViStatus Memacc::getPerProcData(PerProcData **out) {
    *out = nullptr;
    const ViUInt32 me = osGetProcessID();
    for (PerProcData *d : perProc)
        if (d->getOwnerProcess() == me) {
            *out = d;
            return VI_SUCCESS;
        }
    auto *d = new (std::nothrow) PerProcData(this, me);
    if (!d) return errLog(VI_ERROR_ALLOC, "Memacc::getPerProcData: out of memory");
    ViStatus s = d->initObject();
    if (s != VI_SUCCESS) {
        delete d;
        return s;
    }
    // push_back can throw when the list has to grow; the new data is then freed and the failure
    // returned as a status.
    try {
        perProc.push_back(d);
    } catch (...) {
        delete d;
        return errLog(VI_ERROR_ALLOC, "Memacc::getPerProcData: out of memory");
    }
    *out = d;
    return VI_SUCCESS;
}

// The entry leaves the list before it is freed, so getPerProcData cannot return a dangling
// pointer. The caller must not use data afterwards.
void Memacc::deletePerProcData(PerProcData *data) {
    perProc.erase(std::remove(perProc.begin(), perProc.end(), data), perProc.end());
    delete data;
}

// On success the caller receives the map; on failure the map is deleted and *out stays null.
ViStatus Memacc::createMemaccMap(INST mapSession, MemaccMap **out) {
    *out = nullptr;
    // The hardware type found when the resource was opened picks the class: HW_VXI_PC_LINK needs
    // VxMemaccMap, the others use the plain map.
    MemaccMap *m = hwType == HW_VXI_PC_LINK ? new (std::nothrow) VxMemaccMap(this, mapSession)
                                            : new (std::nothrow) MemaccMap(this, mapSession);
    if (!m) return errLog(VI_ERROR_ALLOC, "Memacc::createMemaccMap: not enough memory for map");
    ViStatus s = m->initObject();
    if (s != VI_SUCCESS) {
        delete m;
        return errLog(s, "Memacc::createMemaccMap: map class initialization failed");
    }
    *out = m;
    return VI_SUCCESS;
}

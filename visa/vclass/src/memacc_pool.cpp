// The maps one process keeps for a MEMACC resource: the map session, the
// lists of the spaces as the sharing code joins them, and the choice of a
// map for an access (a covering one, a new one while the count allows,
// else the least recently used free one).
#include <algorithm>
#include <new>

#include "kdvisa/errlog.h"
#include "memacc.h"
#include "tovl_call.h"
#include "tovl_error.h"

using vclass::unlocked;

namespace {

// The last bus offset of each space.
constexpr ViBusAddress kLimit[4] = {0xFFFFFFFFu, 0xFFFF, 0xFFFFFF, 0xFFFFFFFFu};

}  // namespace

ViStatus PerProcData::initObject() {
    const char *name = rsrc->getTovlIntfName();
    mapSession = unlocked([&] { return iopen(name ? name : ""); });
    if (!mapSession) return mapTovlError(igeterrno(), "PerProcData::initObject: tovlMapId iopen failed");
    period = TovlSession::tovlPeriod();
    auto fail = [&] {
        for (MapList *&l : lists) {
            MapList *gone = l;
            for (MapList *&other : lists)
                if (other == gone) other = nullptr;
            delete gone;
        }
        return errLog(VI_ERROR_ALLOC, "PerProcData::initObject: Unable to allocate map lists");
    };
    MapList *&local = lists[VI_LOCAL_SPACE], *&a16 = lists[VI_A16_SPACE], *&a24 = lists[VI_A24_SPACE],
            *&a32 = lists[VI_A32_SPACE];
    if (!(local = new (std::nothrow) MapList) || !(a16 = new (std::nothrow) MapList)) return fail();
    switch (rsrc->getSharing()) {
    case 7: a24 = a32 = a16; break;
    case 1:
        if (!(a24 = new (std::nothrow) MapList)) return fail();
        a32 = a24;
        break;
    case 3:
        a24 = a16;
        if (!(a32 = new (std::nothrow) MapList)) return fail();
        break;
    case 5:
        a32 = a16;
        if (!(a24 = new (std::nothrow) MapList)) return fail();
        break;
    default:
        if (!(a24 = new (std::nothrow) MapList) || !(a32 = new (std::nothrow) MapList)) return fail();
        break;
    }
    return VI_SUCCESS;
}

PerProcData::~PerProcData() {
    for (int i = 0; i < 4; ++i) {
        MapList *l = lists[i];
        if (!l) continue;
        // A shared list is deleted with its first space only.
        for (int j = i + 1; j < 4; ++j)
            if (lists[j] == l) lists[j] = nullptr;
        for (MemaccMap *m : *l) delete m;
        delete l;
        lists[i] = nullptr;
    }
    TovlSession::closeResourceTovlId(mapSession, period);
}

ViInt32 PerProcData::addRef() {
    if (useCount < 0) useCount = 0;
    return useCount++;
}

ViStatus PerProcData::checkRange(ViUInt16 space, ViBusAddress offset, ViUInt16 width, ViBusSize count) const {
    const ViBusSize bytes = count * width;
    if (width == 0 || count == 0 || bytes / width != count)
        return errLog(VI_ERROR_INV_WIDTH, "PerProcData::getMemaccMap: width is invalid");
    if (space > VI_A32_SPACE)
        return errLog(VI_ERROR_INV_SPACE, "PerProcData::getMemaccMap: map space %d is invalid", space);
    // Local offsets are process addresses: the whole address space.
    const ViBusAddress limit = space == VI_LOCAL_SPACE ? ~ViBusAddress{0} : kLimit[space];
    if (offset > limit || ViBusSize{width} - 1 > limit - offset)
        return errLog(VI_ERROR_INV_OFFSET, "PerProcData::getMemaccMap: map offset + count is larger than memory space");
    if (bytes - 1 > limit - offset)
        return errLog(VI_ERROR_INV_LENGTH, "PerProcData::getMemaccMap: map offset + count is larger than memory space");
    return VI_SUCCESS;
}

ViStatus PerProcData::getMemaccMap(MemaccMap **out, ViUInt16 space, ViBusAddress offset, ViUInt16 width,
                                   ViBusSize count, ViBoolean access, ViAddr, uintptr_t *address) {
    *out = nullptr;
    if (count * width == 0) return errLog(VI_ERROR_INV_WIDTH, "PerProcData::getMemaccMap: width is invalid");
    if (access) return errLog(VI_ERROR_INV_ACC_MODE, "PerProcData::getMemaccMap:");
    ViStatus s = checkRange(space, offset, width, count);
    if (s != VI_SUCCESS) return s;
    MapList &list = *lists[space];
    const MemaccSpaceInfo &info = rsrc->space(space);
    // A space without a window size has no windows.
    const ViUInt32 windows = info.windowSize() ? (space == VI_LOCAL_SPACE ? 1 : info.windows()) : 0;
    const char *none = "PerProcData::getMemaccMap: no maps available";

    MemaccMap *m = nullptr;
    for (MemaccMap *c : list)
        if (c->covers(space, offset, count * width)) {
            m = c;
            break;
        }
    if (!m && list.size() < windows) {
        MemaccMap *made = nullptr;
        if (rsrc->createMemaccMap(mapSession, &made) == VI_SUCCESS) {
            try {
                list.push_back(made);
                m = made;
            } catch (...) {
                delete made;
            }
        }
    }
    if (!m) {
        // The least recently used free map moves to the end.
        auto it = std::find_if(list.begin(), list.end(), [](MemaccMap *c) { return c->useCount < 1; });
        if (it == list.end()) return errLog(VI_ERROR_ALLOC, "%s", none);
        m = *it;
        list.erase(it);
        list.push_back(m);
    }
    // Taken before the mapping, which leaves the VISA lock: another thread
    // of the process meanwhile neither takes nor moves this map.
    ++m->useCount;
    s = m->hlMapAddress(space, offset, width, count, address);
    if (s < 0) {
        // A map another thread still uses stays; one of this call alone goes.
        if (--m->useCount < 1) {
            list.erase(std::remove(list.begin(), list.end(), m), list.end());
            delete m;
        }
        return errLog(s, "%s", none);
    }
    *out = m;
    return s;
}

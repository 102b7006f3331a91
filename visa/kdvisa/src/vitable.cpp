/*
 * Maps session handles to objects, a handle being the index into two parallel arrays: the object,
 * and the process that added it. Objects enter through add, are found by lookup or check, and
 * leave through remove or removeIf; the table does not delete them. One table serves the process,
 * created by the first getViTable call with the configured session limit.
 */
#include "kdvisa/vitable.h"

#include <algorithm>
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/visaconfig.h"

// The limit is held between 10 and 32511, and the reserved low handles come on top: 5 gives 10 +
// FIRST_GENERAL.
ViUInt32 ViTable::sizeFor(ViUInt32 maxSessions) {
    return std::clamp<ViUInt32>(maxSessions, 10, 32511) + FIRST_GENERAL;
}

ViTable::ViTable(ViUInt32 maxSessions) {
    ViUInt32 n = sizeFor(maxSessions);
    objects = new (std::nothrow) Object *[n]();
    owners = new (std::nothrow) ViUInt32[n]();
    if (objects && owners) {
        size = n;
    } else {
        // One array may have been allocated without the other; both are dropped, and add then
        // reports the failure.
        delete[] objects;
        delete[] owners;
        objects = nullptr;
        owners = nullptr;
    }
}

ViTable::~ViTable() {
    delete[] objects;
    delete[] owners;
}

ViStatus ViTable::add(Object *object, ViSession *out, ViUInt32 hint) {
    if (!objects) return errLog(VI_ERROR_ALLOC, "ViTable::add - out of memory for table");
    ViUInt32 pid = osGetProcessID();
    // A reserved handle is given only on request and if free; otherwise the search below picks a
    // general one.
    if (hint >= 1 && hint < FIRST_GENERAL && hint < size && !objects[hint]) {
        objects[hint] = object;
        owners[hint] = pid;
        *out = hint;
        return VI_SUCCESS;
    }
    // Continues after the last handle given, so a closed handle is not normally reused at once;
    // size steps visit each general slot.
    for (ViUInt32 step = 0; step < size; ++step) {
        if (nextIndex >= size) nextIndex = FIRST_GENERAL;
        ViUInt32 i = nextIndex++;
        if (!objects[i]) {
            objects[i] = object;
            owners[i] = pid;
            *out = i;
            return VI_SUCCESS;
        }
    }
    return errLog(VI_ERROR_ALLOC, "ViTable::add - too many open sessions");
}

ViStatus ViTable::lookup(ViSession h, Object **out) {
    if (h == 0 || h >= size) {
        *out = nullptr;
        return errLog(VI_ERROR_INV_OBJECT, "ViTable::lookup - session %ld is out of range)", (long)h);
    }
    *out = objects[h];
    if (!*out) return errLog(VI_ERROR_INV_OBJECT, "ViTable::lookup - session %ld not found", (long)h);
    ViUInt32 pid = osGetProcessID();
    if (owners[h] != pid) {
        *out = nullptr;
        return errLog(VI_ERROR_INV_OBJECT, "ViTable::lookup: handle=%ld - procID: expected 0x%08lx got 0x%08lx",
                      (long)h, (unsigned long)pid, (unsigned long)owners[h]);
    }
    return VI_SUCCESS;
}

ViStatus ViTable::remove(ViSession h) {
    if (h >= size) return errLog(VI_ERROR_INV_OBJECT, "ViTable::remove: session %ld out of range", (long)h);
    objects[h] = nullptr;
    owners[h] = 0;
    return VI_SUCCESS;
}

// Does nothing if the handle now belongs to another object.
void ViTable::removeIf(ViSession h, const Object *object) {
    if (h >= size || objects[h] != object) return;
    objects[h] = nullptr;
    owners[h] = 0;
}

// Like lookup but without logging; out is left unchanged on failure.
bool ViTable::check(ViSession h, Object **out) {
    if (h >= size || !objects[h] || owners[h] != osGetProcessID()) return false;
    *out = objects[h];
    return true;
}

namespace {
ViTable *processTable = nullptr;
}

ViTable *getViTable() {
    if (processTable) return processTable;
    RegVISAConfig config;
    RegVISAInfo info(&config);
    processTable = new (std::nothrow) ViTable(info.getMaxSessNbr());
    if (!processTable) errLog(VI_ERROR_ALLOC, "getViTable: Unable to allocate viTable");
    return processTable;
}

ViTable *currentViTable() { return processTable; }

void deleteViTable() {
    delete processTable;
    processTable = nullptr;
}

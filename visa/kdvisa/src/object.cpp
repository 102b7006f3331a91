/*
 * Gives every object its place in the handle table and the attributes common to all of them.
 * addToViTable stores the handle the table assigned, and leaveViTable uses it to give the entry
 * up, at the latest on destruction. Derived classes answer their own attributes first and pass the
 * rest down, as Resource does, so an unknown one ends here.
 */
#include "kdvisa/object.h"

#include <cstring>

#include "kdvisa/errlog.h"
#include "kdvisa/vitable.h"

// The entry may hold another object by now when this one left the table
// before its deletion and the handle was given anew meanwhile.
Object::~Object() { leaveViTable(); }

void Object::leaveViTable() {
    ViTable *table = currentViTable();
    if (handle != 0 && table) table->removeIf(handle, this);
}

ViStatus Object::initObject() { return VI_SUCCESS; }

ViStatus Object::addToViTable(ViSession *out, ViUInt32 indexHint) {
    ViTable *table = currentViTable();
    if (!table) return errLog(VI_ERROR_ALLOC, "ViTable::add - out of memory for table");
    ViStatus s = table->add(this, out, indexHint);
    // Stored only after the table took the object, so a failed add leaves the handle unchanged.
    if (s == VI_SUCCESS) handle = *out;
    return s;
}

ViStatus Object::setAttribute(ViAttr attribute, ViAttrState) {
    switch (attribute) {
    // These exist but cannot be written, hence a different status from that of unknown attributes.
    case VI_ATTR_RSRC_IMPL_VERSION:
    case VI_ATTR_RSRC_SPEC_VERSION:
    case VI_ATTR_RSRC_MANF_ID:
    case VI_ATTR_RSRC_MANF_NAME:
        return errLog(VI_ERROR_ATTR_READONLY, "Object::setAttribute (0x%lx)", (unsigned long)attribute);
    default:
        return errLog(VI_ERROR_NSUP_ATTR, "Object::setAttribute (0x%lx)", (unsigned long)attribute);
    }
}

ViStatus Object::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_RSRC_IMPL_VERSION:
        *static_cast<ViUInt32 *>(value) = KD_IMPL_VERSION;
        return VI_SUCCESS;
    case VI_ATTR_RSRC_SPEC_VERSION:
        *static_cast<ViUInt32 *>(value) = KD_SPEC_VERSION;
        return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_ID:
        *static_cast<ViUInt16 *>(value) = VI_KD_MANF_ID;
        return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_NAME:
        // Copies the whole array whatever the caller provides, so the buffer must hold at least
        // that many bytes.
        std::memcpy(value, KD_MANF_NAME, sizeof KD_MANF_NAME);
        return VI_SUCCESS;
    default:
        return errLog(VI_ERROR_NSUP_ATTR, "Object::getAttribute: (0x%lx)", (unsigned long)attribute);
    }
}

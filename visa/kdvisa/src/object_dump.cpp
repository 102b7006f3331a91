// The dumps of objects, resources, the resource manager and the handle
// table.  Every dump runs under the VISA lock (dumpall takes it) and walks
// copies of the lists, so that no list cursor moves.
#include "dump_list.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/object.h"
#include "kdvisa/oslayer.h"
#include "kdvisa/resource.h"
#include "kdvisa/rsrcmgr.h"
#include "kdvisa/session.h"
#include "kdvisa/vitable.h"

void Object::dump(DumpDev *dev) {
    if (handle != 0) dev->printf("ViSession: %d", static_cast<int>(handle));
    dev->printf("Address:  %p", static_cast<void *>(this));
}

void Resource::dump(DumpDev *dev) {
    dev->printf("Name: %s", getName());
    Object::dump(dev);
    dev->printf("Parent RsrcMgr: %p", static_cast<void *>(parent));
    if (ResourceLockState *b = locks.block()) {
        // Other processes change the block under its guard; a guard that
        // cannot be had leaves the counts as they are read.
        bool guarded = locks.enter() == VI_SUCCESS;
        dev->printf("Exclusive lock count = %d", static_cast<int>(b->exclusive));
        dev->printf("Shared lock count = %d", static_cast<int>(b->sharedCount));
        dev->printf("Access lock count = %d", static_cast<int>(b->operations));
        if (guarded) locks.leave();
    } else {
        dev->printf("shared memory segment not allocated:  lock info not available");
    }
    dev->printf("Open Sessions:");
    dev->indent(3);
    kdvisa::dumpEach<Session>(dev, sessions);
    dev->indent(-3);
}

void RsrcMgr::dump(DumpDev *dev) {
    dev->printf(this == defaultManager() ? "#Default RsrcMgr" : "#RsrcMgr");
    dev->indent(3);
    Resource::dump(dev);
    dev->printf("Resource List:");
    dev->indent(3);
    kdvisa::dumpEach<Resource>(dev, resources);
    dev->indent(-6);
}

void ViTable::dump(DumpDev *dev) const {
    dev->printf("#Vi Table:");
    dev->indent(3);
    dev->printf("Table Size = %d", static_cast<int>(size));
    dev->printf("Next Index = %d", static_cast<int>(nextIndex));
    const ViUInt32 self = osGetProcessID();
    for (ViUInt32 i = 0; objects && i < size; ++i) {
        if (!objects[i]) continue;
        dev->printf("--- Index=%d, TaskID=0x%08lx: %s task", static_cast<int>(i), static_cast<unsigned long>(owners[i]),
                    owners[i] == self ? "my" : "another");
        dev->indent(3);
        objects[i]->dump(dev);
        dev->indent(-3);
    }
    dev->indent(-3);
}

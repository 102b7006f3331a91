// The root of the tree, the transport without hardware, and how a
// transport finds the interface resource of a unit.
#include "fwlink/base.h"

#include <new>

#include "fwlink/driver.h"
#include "fwlink/intf_resource.h"
#include "ierrno.h"
#include "winhost/synch.h"

namespace fwlink {

void Base::dump(int indent) {
    dumpPrint("%*s * Base is here\n", indent, "");
    Object::dump(indent);
}

int Base::initObject(Object *parent) {
    parent_ = parent;
    uint32_t count = 0;
    if (int r = getNumCards(&count)) return r;
    int last = I_ERR_NOERROR;
    bool any = false;
    for (uint32_t n = 0; n < count; ++n) {
        auto *papi = new (std::nothrow) Papi(n);
        if (!papi) {
            errorPrint("ERROR, Base::initObject, Not enough memory to create Papi #%d!", static_cast<int>(n));
            return I_ERR_NORSRC;
        }
        last = papi->initObject(this);
        if (last) {
            delete papi;
        } else {
            addChild(papi);
            any = true;
        }
    }
    // The root keeps every adapter that initialised: one that failed after
    // a good one must not make the whole tree fail.
    return any ? I_ERR_NOERROR : last;
}

int Base::sendPacket(Packet &, uint32_t, FwHandle) { return I_ERR_INTERNAL; }

int Base::findIntf(const vorba_info &info, bool serviceMode, IntfResource **out) {
    // A transport that has the unit but cannot attach it (the service not
    // running, no memory) answers with its failure; only when no transport
    // has the unit is the answer 3.
    for (Object *c = childHead; c; c = c->childNext) {
        int r = static_cast<Firewire *>(c)->findIntf(info, serviceMode, out);
        if (r != I_ERR_NOINTF) return r;
    }
    *out = nullptr;
    return I_ERR_BADADDR;
}

int Firewire::findIntf(const vorba_info &info, bool serviceMode, IntfResource **out) {
    *out = nullptr;
    for (Object *c = childHead; c; c = c->childNext) {
        auto *intf = static_cast<IntfResource *>(c);
        if (intf->matchesInfo(info)) {
            *out = intf;
            return I_ERR_NOERROR;
        }
    }
    uint32_t hi = 0, lo = 0;
    if (int r = findUnit(info.hwarg[0], info.hwarg[1], serviceMode, &hi, &lo)) return r;
    auto *intf = new (std::nothrow) IntfResource(info);
    if (!intf) {
        errorPrint("ERROR, Firewire::findIntf, Not enough memory to create interface!");
        return I_ERR_NORSRC;
    }
    if (int r = intf->initObject(this, serviceMode)) {
        intf->shutdown();
        delete intf;
        return r;
    }
    addChild(intf);
    *out = intf;
    return I_ERR_NOERROR;
}

void Simulator::dump(int indent) {
    dumpPrint("%*s * Simulator is here\n", indent, "");
    Firewire::dump(indent);
}

int Simulator::writePacket(FwHandle, Buffer &buffer, uint32_t) {
    buffer.dump(0);
    return I_ERR_NOERROR;
}

int Simulator::mapAddress(void *, uint32_t, uint32_t *hi, uint32_t *lo) {
    *hi = 0x1000;
    *lo = 0;
    return I_ERR_NOERROR;
}

int Simulator::notifyOnAccess(HANDLE event, void *, uint32_t, uint32_t, uint32_t, void **record) {
    if (record) *record = nullptr;
    SetEvent(event);
    return I_ERR_NOERROR;
}

int Simulator::notifyOnBusreset(HANDLE, void **record) {
    if (record) *record = nullptr;
    return I_ERR_NOERROR;
}

int Simulator::get1394Handle(uint32_t, uint32_t, FwHandle *handle) {
    *handle = 0;
    return I_ERR_NOERROR;
}

}  // namespace fwlink

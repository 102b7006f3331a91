// What the interface resource does for the objects below it: it adds the
// unit's handle to their requests and makes their resources and sessions.
#include <new>

#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/intf_resource.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {

// A lost handle is renewed; the old one is released first.
int IntfResource::renewHandle() {
    if (handle_ != kNoHandle) transport_->release1394Handle(handle_);
    FwHandle fresh = kNoHandle;
    int r = transport_->get1394Handle(cfg_.CageIdHi, cfg_.CageIdLo, &fresh);
    // After a failed renewal no handle is left; in service mode the next request then ends at once
    // in forward with I_ERR_NOINTF.
    handle_ = r ? kNoHandle : fresh;
    return r;
}

// Runs one transport call with the current handle and repeats it with a new one when the answer is
// LINK_HANDLE_LOST; the three packet methods differ in the call they pass. handle_ is read again
// for each attempt, so a renewal takes effect at once.
template <typename Call>
int IntfResource::forward(Call call) {
    if (serviceMode_ && handle_ == kNoHandle) return I_ERR_NOINTF;
    // One renewal per lost handle; a kit that keeps refusing every new
    // handle ends the request instead of repeating it for ever.
    for (int renewals = 0;; ++renewals) {
        int r = call(handle_);
        if (r != LINK_HANDLE_LOST) return r;
        // The test comes after the call, so a request is tried at most kMaxHandleRenewals + 1
        // times.
        if (renewals == kMaxHandleRenewals) return I_ERR_IO;
        if (int renewal = renewHandle()) return renewal;
    }
}

// The handle given by the caller is ignored; the one kept here is used.
int IntfResource::sendPacket(Packet &packet, uint32_t deadline, FwHandle) {
    return forward([&](FwHandle h) { return transport_->sendPacket(packet, deadline, h); });
}

int IntfResource::readPacket(FwHandle, Buffer &buffer, uint32_t deadline) {
    return forward([&](FwHandle h) { return transport_->readPacket(h, buffer, deadline); });
}

int IntfResource::writePacket(FwHandle, Buffer &buffer, uint32_t deadline) {
    return forward([&](FwHandle h) { return transport_->writePacket(h, buffer, deadline); });
}

int IntfResource::findRsrc(int32_t primary, int32_t secondary, Resource **out) {
    *out = nullptr;
    // Address -1 stands for the interface itself.
    if (primary == -1) {
        *out = this;
        return I_ERR_NOERROR;
    }
    // A known device is found before the address checks are made, so a repeated request gets the
    // same object instead of a second one.
    for (Object *c = childHead; c; c = c->childNext) {
        auto *dev = static_cast<DevResource *>(c);
        if (dev->primaryAddr == primary && dev->secondaryAddr == secondary) {
            *out = dev;
            return I_ERR_NOERROR;
        }
    }
    if (primary < 0 || primary > 255) {
        errorPrint("ERROR, IntfResource::findRsrc, logical address must be between 0 and 255, is %d\n", primary);
        return I_ERR_PARAM;
    }
    if (secondary != -1) {
        errorPrint("ERROR, IntfResource::findRsrc, secondary address not allowed in VXI!\n");
        return I_ERR_PARAM;
    }
    const linksvc_servant *entry = servant(primary);
    if (!entry || entry->is_servant != 1) {
        errorPrint("ERROR, IntfResource::findRsrc, device at logical address %d is not our servant!\n", primary);
        return I_ERR_PARAM;
    }
    DevResource *dev = nullptr;
    if (entry->dev_class == 2) {
        dev = new (std::nothrow) MsgDevResource(primary, -1);
        if (!dev) errorPrint("ERROR, IntfResource::findRsrc, Not enough memory to create MsgDevResource!\n");
    } else {
        dev = new (std::nothrow) RegDevResource(primary, -1);
        if (!dev) errorPrint("ERROR, IntfResource::findRsrc, Not enough memory to create RegDevResource!\n");
    }
    if (!dev) return I_ERR_NORSRC;
    // The device is set up before it joins the child list, so a failed one can be deleted while
    // the list doesn't hold it yet.
    if (int r = dev->initObject(this)) {
        delete dev;
        return r;
    }
    {
        // The interrupt thread walks this list in distributeInterrupt, so the device is added
        // under the same lock.
        std::lock_guard<std::mutex> l(childLock_);
        addChild(dev);
    }
    *out = dev;
    return I_ERR_NOERROR;
}

Session *IntfResource::newSession() {
    return startSession(new (std::nothrow) IntfSession(0), this,
                        "ERROR, IntfResource::newSession, not enough memory to create interface session!\n");
}

}  // namespace fwlink

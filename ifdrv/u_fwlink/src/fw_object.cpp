// The slots every tree object has: requests climb to the transport.
#include "fwlink/fw_object.h"

#include "ierrno.h"

namespace fwlink {

// Forwards each packet request from an object to its parent until a class that overrides the call
// answers it; an object without a parent returns I_ERR_NOCONN, so initObject has to link the
// parent before requests are made.
void Object::dump(int) {}

int Object::initObject(Object *parent) {
    parent_ = parent;
    return I_ERR_NOERROR;
}

int Object::sendPacket(Packet &packet, uint32_t deadline, FwHandle handle) {
    return parent_ ? parent_->sendPacket(packet, deadline, handle) : I_ERR_NOCONN;
}

int Object::readPacket(FwHandle handle, Buffer &buffer, uint32_t deadline) {
    return parent_ ? parent_->readPacket(handle, buffer, deadline) : I_ERR_NOCONN;
}

int Object::writePacket(FwHandle handle, Buffer &buffer, uint32_t deadline) {
    return parent_ ? parent_->writePacket(handle, buffer, deadline) : I_ERR_NOCONN;
}

}  // namespace fwlink

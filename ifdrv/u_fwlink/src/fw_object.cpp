// The tree object: children, dumps and requests climbing to the transport.
#include "fwlink/fw_object.h"

#include "fwlink/fw_messages.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/wintime.h"

namespace fwlink {

int dumpPrint(const char *, ...) { return 0; }

Object::~Object() {
    while (Object *child = childHead) {
        childHead = child->childNext;
        child->childNext = nullptr;
        delete child;
    }
}

void Object::dump(int indent) {
    dumpPrint("%*s * Object is here\n", indent, "");
    dumpPrint("%*s - parent = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(parent_)));
    dumpPrint("%*s - dumpLevel = 0x%x\n", indent, "", static_cast<unsigned>(dumpLevel));
    dumpPrint("%*s - childHead = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(childHead)));
    dumpPrint("%*s - childNext = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(childNext)));
    for (Object *c = childHead; c; c = c->childNext) c->dump(indent + dumpStep);
}

int Object::initObject(Object *parent) {
    parent_ = parent;
    return I_ERR_NOERROR;
}

void Object::shutdown() {
    for (Object *c = childHead; c; c = c->childNext) c->shutdown();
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

void Object::addChild(Object *child) {
    child->childNext = childHead;
    childHead = child;
}

int Object::delChild(Object *child) {
    for (Object **at = &childHead; *at; at = &(*at)->childNext) {
        if (*at == child) {
            *at = child->childNext;
            child->childNext = nullptr;
            return I_ERR_NOERROR;
        }
    }
    fw_message("ERROR, Object::delChild, child not found!");
    return I_ERR_NORSRC;
}

Object *Object::getChild(int n) const {
    Object *c = childHead;
    for (; c && n > 0; --n) c = c->childNext;
    return n == 0 ? c : nullptr;
}

Deadline::Deadline(uint32_t timeout) : deadline(vorba_deadline(GetTickCount(), timeout)) {}

void Deadline::dump(int indent) {
    dumpPrint("%*s * Deadline is here\n", indent, "");
    dumpPrint("%*s - deadline = 0x%x\n", indent, "", deadline);
    Object::dump(indent);
}

uint32_t Deadline::left() const { return vorba_time_left(GetTickCount(), deadline); }

}  // namespace fwlink

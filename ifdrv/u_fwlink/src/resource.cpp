// Resources and their session lists; the device resources.
#include "fwlink/resource.h"

#include <new>

#include "fwlink/driver.h"
#include "fwlink/intf_resource.h"
#include "fwlink/session.h"
#include "ierrno.h"

namespace fwlink {

void Resource::dump(int indent) {
    dumpPrint("%*s * Resource is here\n", indent, "");
    Object::dump(indent);
}

void Resource::addSession(Session *session) {
    std::lock_guard<std::mutex> l(listLock_);
    session->sessionNext = sessionHead_;
    sessionHead_ = session;
}

int Resource::delSession(Session *session) {
    std::lock_guard<std::mutex> l(listLock_);
    for (Session **at = &sessionHead_; *at; at = &(*at)->sessionNext) {
        if (*at == session) {
            *at = session->sessionNext;
            session->sessionNext = nullptr;
            return I_ERR_NOERROR;
        }
    }
    errorPrint("ERROR, Resource::delSession, session not found!");
    return I_ERR_NORSRC;
}

Session *Resource::getSession(int n) {
    std::lock_guard<std::mutex> l(listLock_);
    Session *s = sessionHead_;
    for (; s && n > 0; --n) s = s->sessionNext;
    return n == 0 ? s : nullptr;
}

void DevResource::dump(int indent) {
    dumpPrint("%*s * DevResource is here\n", indent, "");
    dumpPrint("%*s - primaryAddr = %d\n", indent, "", primaryAddr);
    dumpPrint("%*s - secondaryAddr = %d\n", indent, "", secondaryAddr);
    Resource::dump(indent);
}

IntfResource *DevResource::intf() const { return static_cast<IntfResource *>(parent_); }

int32_t DevResource::getLu() { return intf()->getLu(); }

// The device sessions of each kind of servant join with their devices.
Session *DevResource::newSession() {
    return startSession(new (std::nothrow) DevSession, this,
                        "ERROR, DevResource::newSession, not enough memory to create device session!\n");
}

void MsgDevResource::dump(int indent) {
    dumpPrint("%*s * MsgDevResource is here\n", indent, "");
    DevResource::dump(indent);
}

void RegDevResource::dump(int indent) {
    dumpPrint("%*s * RegDevResource is here\n", indent, "");
    DevResource::dump(indent);
}

}  // namespace fwlink

// Resources: what sessions are opened on.  The interface resource (one per
// unit, fwlink/intf_resource.h) and the device resources below it (one per
// logical address) keep the list of their sessions in this process.
//
// Threads: the session list has a lock of its own (addSession, delSession
// and getSession may come from any thread); a resource lives until the
// library leaves the process.
#pragma once

#include <cstdint>
#include <mutex>

#include "fwlink/fw_object.h"

namespace fwlink {

class Session;
class IntfResource;

class Resource : public Object {
public:
    void dump(int indent) override;
    // A new session of the resource's kind, initialised; null when it
    // cannot be made (with its line).
    virtual Session *newSession() = 0;
    virtual int32_t getLu() = 0;
    virtual int32_t getPrimaryAddr() = 0;
    virtual int32_t getSecondaryAddr() = 0;

    // Links session at the head of the list.
    void addSession(Session *session);
    // Unlinks it; 9 with "ERROR, Resource::delSession, session not found!".
    int delSession(Session *session);
    // The n-th session, 0 the first; null past the end.
    Session *getSession(int n);

private:
    std::mutex listLock_;
    Session *sessionHead_ = nullptr;
};

// A resource of one VXI logical address below an interface resource.
class DevResource : public Resource {
public:
    DevResource(int32_t primary, int32_t secondary) : primaryAddr(primary), secondaryAddr(secondary) {}
    void dump(int indent) override;
    Session *newSession() override;
    int32_t getLu() override;
    int32_t getPrimaryAddr() override { return primaryAddr; }
    int32_t getSecondaryAddr() override { return secondaryAddr; }
    IntfResource *intf() const;

    const int32_t primaryAddr;
    const int32_t secondaryAddr;
};

// A message-based servant (device class 2 in the unit's servant table).
class MsgDevResource : public DevResource {
public:
    using DevResource::DevResource;
    void dump(int indent) override;
};

// Any other servant.
class RegDevResource : public DevResource {
public:
    using DevResource::DevResource;
    void dump(int indent) override;
};

}  // namespace fwlink

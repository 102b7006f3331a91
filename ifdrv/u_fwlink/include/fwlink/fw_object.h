// The tree object of the link driver, reduced to the slots the transport
// uses; the driver's object tree fills in the rest.
//
// Threads: an object is used under the link mutex or by its owner; the
// slots take no lock of their own.
#pragma once

#include <cstdint>

namespace fwlink {

class Buffer;
class Packet;

// A unit's 1394 node handle as the kit gives it; kNoHandle is "none".
using FwHandle = uintptr_t;
inline constexpr FwHandle kNoHandle = UINTPTR_MAX;

// Deadlines are host-layer ticks as vorba_deadline makes them; 0 = none.
class Object {
public:
    virtual ~Object() = default;
    // Writes this object's lines, indented by indent, to the message sink.
    virtual void dump(int indent);
    // Stores parent (may be null for the root); 0 or an ierrno.
    virtual int initObject(Object *parent);
    // Ends what initObject began; called once before destruction.
    virtual void shutdown() {}
    // One link packet exchange on handle: the request climbs to the
    // transport that owns this object.  I_ERR_NOCONN without one.
    virtual int sendPacket(Packet &packet, uint32_t deadline, FwHandle handle);
    // One 1394 read / write of buffer at its destination; climbs as above.
    virtual int readPacket(FwHandle handle, Buffer &buffer, uint32_t deadline);
    virtual int writePacket(FwHandle handle, Buffer &buffer, uint32_t deadline);

    Object *parent() const { return parent_; }

protected:
    Object *parent_ = nullptr;
};

}  // namespace fwlink

// The tree object of the link driver: every class of the driver derives
// from Object.  A process's objects form one tree (the root Base, a
// transport per host adapter, an interface resource per unit, a device
// resource per logical address); requests climb it to the transport.
//
// Threads: the tree is changed only by open under the driver's tree lock
// (fwlink/driver.h) and by the library's detach; the slots take no lock
// of their own.
#pragma once

#include <cstdint>

namespace fwlink {

class Buffer;
class Packet;

// A unit's 1394 node handle as the kit gives it; kNoHandle is "none".
using FwHandle = uintptr_t;
inline constexpr FwHandle kNoHandle = UINTPTR_MAX;

// The dump printer: every dump line goes here, and it discards them (dumps
// produce no output).  Returns 0.
int dumpPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Deadlines are host-layer ticks as vorba_deadline makes them; 0 = none.
class Object {
public:
    Object() = default;
    // A copy takes the other's parent and dump settings, never its place in
    // the tree or its children (they belong to the original).
    Object(const Object &other) : dumpLevel(other.dumpLevel), dumpStep(other.dumpStep), parent_(other.parent_) {}
    Object &operator=(const Object &other) {
        dumpLevel = other.dumpLevel;
        dumpStep = other.dumpStep;
        parent_ = other.parent_;
        return *this;
    }
    // Removes and deletes every child, first to last.
    virtual ~Object();
    // Writes this object's lines, indented by indent, then dumps its
    // children one step further in.
    virtual void dump(int indent);
    // Stores parent (may be null for the root); 0 or an ierrno.
    virtual int initObject(Object *parent);
    // Shuts down every child, first to last.
    virtual void shutdown();
    // One link packet exchange on handle: the request climbs to the
    // transport that owns this object.  I_ERR_NOCONN without one.
    virtual int sendPacket(Packet &packet, uint32_t deadline, FwHandle handle);
    // One 1394 read / write of buffer at its destination; climbs as above.
    virtual int readPacket(FwHandle handle, Buffer &buffer, uint32_t deadline);
    virtual int writePacket(FwHandle handle, Buffer &buffer, uint32_t deadline);

    // Links child (not null, not in a list) at the head of the children.
    void addChild(Object *child);
    // Unlinks child; 9 with "ERROR, Object::delChild, child not found!"
    // when it is not a child.  The child is not deleted.
    int delChild(Object *child);
    // The n-th child, 0 the first; null past the end.
    Object *getChild(int n) const;

    Object *parent() const { return parent_; }

    Object *childHead = nullptr;
    Object *childNext = nullptr;
    int32_t dumpLevel = 0;
    int32_t dumpStep = 4;

protected:
    Object *parent_ = nullptr;
};

// The deadline of one entry call: now + timeout + 15 ms on the host tick,
// 0 (none) for timeout 0.
class Deadline : public Object {
public:
    explicit Deadline(uint32_t timeout);
    void dump(int indent) override;
    // Milliseconds left, clipped at 0; UINT32_MAX without a deadline.
    uint32_t left() const;
    uint32_t deadline;
};

}  // namespace fwlink

// The root of a process's object tree and the transport that performs
// nothing.
#pragma once

#include "fwlink/firewire.h"
#include "vorba.h"

namespace fwlink {

class IntfResource;

// The root: its children are the transports, one Papi per host adapter.
class Base : public Object {
public:
    void dump(int indent) override;
    // Makes and initialises a Papi per adapter the kit reports; keeps each
    // that initialises.  0 when any did (or there is none), else the last
    // failure; 10 when the kit gives no adapter list.
    int initObject(Object *parent) override;
    // The root is never asked to send: 128.
    int sendPacket(Packet &packet, uint32_t deadline, FwHandle handle) override;
    // The interface resource of the unit info describes, from the first
    // transport that has or makes it; 3 when none does.
    int findIntf(const vorba_info &info, bool serviceMode, IntfResource **out);
};

// A transport without hardware: every request succeeds at once, an access
// notification fires at once.  The driver never makes one; it runs the
// tree in tests.
class Simulator : public Firewire {
public:
    void dump(int indent) override;
    int readPacket(FwHandle, Buffer &, uint32_t) override { return 0; }
    int writePacket(FwHandle, Buffer &buffer, uint32_t) override;
    bool isUnitPresent(uint32_t, uint32_t) override { return true; }
    int mapAddress(void *, uint32_t, uint32_t *hi, uint32_t *lo) override;
    int unmapAddress(void *, uint32_t, uint32_t, uint32_t) override { return 0; }
    int notifyOnAccess(HANDLE event, void *, uint32_t, uint32_t, uint32_t, void **record) override;
    void cancel(void *) override {}
    int notifyOnBusreset(HANDLE, void **record) override;
    void cancelBusreset(void *) override {}
    int readMappedArea(void *, uint32_t, uint32_t, uint32_t) override { return 0; }
    int get1394Handle(uint32_t, uint32_t, FwHandle *handle) override;
    int release1394Handle(FwHandle) override { return 0; }
    int abortRequest(void *) override { return 0; }
    int doBusReset() override { return 0; }
    int rwPacket(FwHandle, Buffer &, uint32_t, int) override { return 0; }
};

}  // namespace fwlink

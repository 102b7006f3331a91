// The 1394 transport: one per host adapter.  Firewire holds the reply
// area, its notification event and the link mutex; Papi carries the
// requests through the 1394 command library.
//
// Threads and locks: every exchange with any link unit, in every process,
// holds the link mutex (enterMutex/leaveMutex; recursive for its thread).
// sendPacket and rwPacket take it themselves; the other operations may be
// called with or without it.  The reply area and the kit's request record
// of a transport are used only under the mutex.
// Deadlines: host-layer ticks (vorba_deadline), 0 = none.
// Results: 0 or an ierrno; LINK_HANDLE_LOST for a stale unit handle.
#pragma once

#include <cstdint>

#include "fwlink/buffer.h"
#include "fwlink/fw_object.h"
#include "winhost/wintypes.h"

namespace fwlink {

inline constexpr int LINK_HANDLE_LOST = 0x4238;
inline constexpr char kLinkMutexName[] = "__ME_pffka_U1374_Prdmv";
inline constexpr uint32_t kReplyAreaSize = BufferCommand::kSize;
// The link unit's fixed 1394 addresses (high word 0xFFFF).
inline constexpr uint32_t kUnitAddrHi = 0xFFFF;
inline constexpr uint32_t kCommandArea = 0xE8000000u;
inline constexpr uint32_t kBulkArea = 0xE8800000u;

class Firewire : public Object {
public:
    ~Firewire() override;
    void dump(int indent) override;
    // Creates notifyEvent, maps the reply area, opens the link mutex.
    int initObject(Object *parent) override;
    // Unmaps the reply area when it is mapped.
    void shutdown() override;
    // One link packet exchange (the packet protocol): LINK_HANDLE_LOST for
    // handle kNoHandle, a transport or wait failure, else the module's
    // retErrCode.  The packet's user memory must outlive the call.
    int sendPacket(Packet &packet, uint32_t deadline, FwHandle handle) override;

    // True when the node answers a handle request (the handle is released).
    virtual bool isUnitPresent(uint32_t nodeHi, uint32_t nodeLo) = 0;
    // memory (length bytes) at a free 1394 address of the adapter.
    virtual int mapAddress(void *memory, uint32_t length, uint32_t *hi, uint32_t *lo) = 0;
    virtual int unmapAddress(void *memory, uint32_t length, uint32_t hi, uint32_t lo) = 0;
    // Arms event for the next access of the mapped area; *record gets the
    // kit record (also on failure), which cancel() frees once it ended.
    virtual int notifyOnAccess(HANDLE event, void *memory, uint32_t length, uint32_t hi, uint32_t lo,
                               void **record) = 0;
    virtual void cancel(void *record) = 0;
    virtual int notifyOnBusreset(HANDLE event, void **record) = 0;
    virtual void cancelBusreset(void *record) = 0;
    // Copies count bytes of the mapped area at (hi, lo) into memory.
    virtual int readMappedArea(void *memory, uint32_t count, uint32_t hi, uint32_t lo) = 0;
    virtual int get1394Handle(uint32_t nodeHi, uint32_t nodeLo, FwHandle *handle) = 0;
    virtual int release1394Handle(FwHandle handle) = 0;
    virtual int abortRequest(void *record) = 0;
    virtual int doBusReset() = 0;
    // One asynchronous read (33) or write (32) of buffer; takes the mutex.
    virtual int rwPacket(FwHandle handle, Buffer &buffer, uint32_t deadline, int transaction) = 0;

    int enterMutex(uint32_t deadline);
    int leaveMutex();
    // The unit's node identifier from the interface's hardware arguments
    // (C notation); 10 when the unit is absent and service mode is off.
    int findUnit(const char *hwarg0, const char *hwarg1, bool serviceMode, uint32_t *nodeHi,
                 uint32_t *nodeLo);

    uint32_t replyAddrHi() const { return replyHi_; }
    uint32_t replyAddrLo() const { return replyLo_; }
    bool replyMapped() const { return mapped_; }

    // Bound on a reply wait without a deadline (the mutex is held).
    static constexpr DWORD kReplyWaitBoundMs = 60000;

protected:
    uint32_t replyHi_ = 0, replyLo_ = 0;
    HANDLE notifyEvent_ = nullptr;
    BufferCommand reply_{kUnitAddrHi, kCommandArea};
    bool mapped_ = false;
    HANDLE linkMutex_ = nullptr;

private:
    int exchange(Packet &packet, uint32_t deadline, FwHandle handle, void **notify);
    int sendBulk(Packet &packet, uint32_t deadline, FwHandle handle);
};

// The number of host adapters: 0, or 10 when the kit gives no list.
int getNumCards(uint32_t *count);

class Papi : public Firewire {
public:
    explicit Papi(uint32_t haNumber) : myHaNumber(haNumber) {}
    ~Papi() override;
    void dump(int indent) override;
    // Firewire's initObject, then the speed from Max1394Speed, hPapiEvent.
    int initObject(Object *parent) override;
    int readPacket(FwHandle handle, Buffer &buffer, uint32_t deadline) override;
    int writePacket(FwHandle handle, Buffer &buffer, uint32_t deadline) override;
    bool isUnitPresent(uint32_t nodeHi, uint32_t nodeLo) override;
    int mapAddress(void *memory, uint32_t length, uint32_t *hi, uint32_t *lo) override;
    int unmapAddress(void *memory, uint32_t length, uint32_t hi, uint32_t lo) override;
    int notifyOnAccess(HANDLE event, void *memory, uint32_t length, uint32_t hi, uint32_t lo,
                       void **record) override;
    void cancel(void *record) override;
    int notifyOnBusreset(HANDLE event, void **record) override;
    void cancelBusreset(void *record) override;
    int readMappedArea(void *memory, uint32_t count, uint32_t hi, uint32_t lo) override;
    int get1394Handle(uint32_t nodeHi, uint32_t nodeLo, FwHandle *handle) override;
    int release1394Handle(FwHandle handle) override;
    int abortRequest(void *record) override;
    int doBusReset() override;
    int rwPacket(FwHandle handle, Buffer &buffer, uint32_t deadline, int transaction) override;

    uint32_t speed() const { return speed_; }

    const uint32_t myHaNumber;
    // Repetitions of one request after "Failed due to bus reset".
    static constexpr int kMaxBusResetRepeats = 8;
    static constexpr int kNotifyAttempts = 26;

private:
    int rwOnce(FwHandle handle, Buffer &buffer, uint32_t deadline, int transaction);
    HANDLE hPapiEvent_ = nullptr;
    uint32_t speed_ = 0xFFFFFFFFu;
    // The record of the request in flight: it outlives every request
    // (the kit writes it until it ends or is aborted).
    alignas(8) unsigned char asyncRecord_[128] = {};
};

}  // namespace fwlink

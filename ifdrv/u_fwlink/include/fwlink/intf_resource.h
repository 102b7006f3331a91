// The interface resource: the driver's object for one link unit in one
// process, below the transport of the host adapter that reaches the unit
// and above the device resources of its logical addresses.  It holds the
// unit's configuration from the interface entry, the unit's 1394 handle
// (added to every request that climbs the tree from below), the
// attachment to the link service (the unit block, the three pipes, the
// per-process interrupt event) and the unit's interrupt thread.
//
// Modes: service mode (the link service's own driver, bracket text
// "FWSERVICE") keeps the interface when the unit cannot be reached and
// then refuses requests with 10; client mode needs the service running.
//
// Threads: shared by every thread of the process that uses the unit.  The
// handle is read and renewed by the forwarders; the link mutex serialises
// the requests themselves.  findRsrc and newSession run under the tree
// lock (fwlink/driver.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fwlink/buffer.h"
#include "fwlink/packet.h"
#include "fwlink/resource.h"
#include "mellowpath/link_service.h"
#include "mellowpath/pipem.h"
#include "vorba.h"
#include "winhost/wintypes.h"

namespace fwlink {

struct FirmwareImage;

class Firewire;

// The configuration the unit gets in its configuration packet, from the
// hardware-argument texts 0-8 of the interface entry.
struct IntfConfig {
    uint32_t CageIdHi = 0, CageIdLo = 0;
    int32_t vmeBtoMode = 0;  // 0 automatic, 1 on, 2 off
    int32_t VmeBusReqLvl = 0;
    bool ExtClockEnable = false;
    int32_t ExtTrigOutPolarity = 0;  // 0 "LH", 1 otherwise
    double ExtTrigInLevel = 0;
    int32_t ExtTrigInPolarity = 0;
};
IntfConfig intfConfigOf(char *const hwarg[16]);

class IntfResource : public Resource {
public:
    // Copies info (the texts stay TOVL's) and converts the configuration.
    explicit IntfResource(const vorba_info &info);
    // Unmaps the unit block, closes the pipes and events; waits for the
    // interrupt thread (at most kThreadEndBoundMs), which shutdown ended.
    ~IntfResource() override;
    void dump(int indent) override;
    // Shuts down the device resources, releases the handle, unmaps the
    // return area and ends the interrupt thread.
    void shutdown() override;
    // The handle-adding forwarders: 10 in service mode without a handle;
    // one renewal of the handle per LINK_HANDLE_LOST, then the request again.
    int sendPacket(Packet &packet, uint32_t deadline, FwHandle handle) override;
    int readPacket(FwHandle handle, Buffer &buffer, uint32_t deadline) override;
    int writePacket(FwHandle handle, Buffer &buffer, uint32_t deadline) override;

    // An interface session, or null (with its line).
    Session *newSession() override;
    int32_t getLu() override { return thisinfo.logical_unit; }
    int32_t getPrimaryAddr() override { return -1; }
    int32_t getSecondaryAddr() override { return -1; }
    // Repeats getBnoStatus every 200 ms until it reports ready (0) or
    // deadline (host ticks; 0 none) passes (I_ERR_TIMEOUT).  A failed read
    // counts as not ready.
    int waitReady(uint32_t deadline) override;

    // Resource-manager support (src/intf_rsrcmgr.cpp).  The servant table
    // is the unit block's; it has no lock (the resource manager is its only
    // writer while it runs).
    // The normal-operation flag: bit 3 of the unit's status register (0
    // also when the read fails); the read's failure or the module's
    // status word.
    int getBnoStatus(uint32_t deadline, int32_t *flag);
    // Bit la % 8 of byte la / 8 for every servant.
    void getServants(uint8_t map[32]);
    // Marks la a servant with the class of its ID register and makes its
    // resource: 17 in normal operation, 5 for a bad or granted address.
    int doGrantDevice(int32_t la, uint16_t id);
    // Begin, end and abort of normal operation: every servant in address
    // order (all visited; the first failure's address in *response:
    // 0x6B00 + la, 0x4B00 + la), the unit's entry and state packet, the
    // notice to the clients (reason 1 or 2; a failed call 18).  BNO in
    // normal operation does nothing and sets *alreadyNormal (no response).
    // ENO outside normal operation: 17 with 0x7900.  ANO outside it: 0.
    int BNO(uint32_t deadline, uint32_t *response, bool *alreadyNormal);
    int ENO(uint32_t deadline, uint32_t *response);
    int ANO(uint32_t deadline, uint32_t *response);
    // Interface clear: every servant entry unconfigured, class 0, no
    // servant; then the system reset packet (0 after the unit's 5 s).
    int doClear(uint32_t deadline);
    // The occurred message to the service (who names the operation in the
    // failure lines); bounded by deadline, else kServiceCallBoundMs.
    int sendOccurred(int32_t reason, uint32_t deadline, const char *who);
    Firewire *transport() const;
    // The status register of the unit's own logical address: 0 when bit 3
    // (ready) is set, I_ERR_NOINTF when clear, else the read's failure or
    // the module's status word.
    int checkIntfReady(uint32_t deadline);
    // A D16 read of a configuration register (offset, even, below 64) of
    // the device at la through the unit's quadlet window: 0 with *value,
    // the transport's failure, or the module's non-zero status word.
    int readConfigRegister(int la, uint32_t offset, uint16_t *value, uint32_t deadline);
    // A session's handlers or masks changed (counted in intrChanges): the
    // union of every session's wishes on the unit goes to the unit as its
    // enable vectors (service mode; each only when it changed) or to the
    // link service as this process's state message (client mode: 18 when
    // the call fails, else the service's status).  9 without interrupt
    // support.  Serialised per unit; takes the link mutex to send.
    int sessionIntrChanged() override;
    int intrChanges() const { return intrChanges_.load(); }
    // The enable vectors last sent to the unit (0: send again).
    uint16_t lastOtherVector() const { return lastOtherVector_; }
    uint16_t lastTrigVector() const { return lastTrigVector_; }

    // Delivers one report to every session of the process on the unit:
    // the device resources' sessions in child order, then the interface's.
    // Only queues (the sessions' handler threads run the handlers).
    void distributeInterrupt(bool wasSrq, int32_t reason, int32_t secval);
    // Service mode: the packet in the return area turned into reports and
    // the empty marker restored; false when the area held the marker
    // (nothing to acknowledge).  The interrupt thread's step.
    bool takeReturnPacket();
    // The reports of the entries of a PACKET_VME_INTERRUPT.
    void doSendVmeInt(const ReturnPacketVmeInterrupt &packet);

    // True when info describes this unit's interface entry.
    bool matchesInfo(const vorba_info &info) const;
    using Resource::initObject;
    // Attaches to the transport (parent) and the link service; 0 or an
    // ierrno, each failure returned at once (the destructor releases what
    // was made).  Runs under the tree lock.
    int initObject(Object *parent, bool serviceFlag);
    // The resource of an address: -1 the interface itself; else the device
    // resource of the logical address, made on first use for a servant of
    // the unit (5 for a bad address or no servant, 9 without memory).
    int findRsrc(int32_t primary, int32_t secondary, Resource **out);

    // The configuration packet, and the three values it carries that
    // interface commands change.
    int doSendConfig(uint32_t deadline);
    int doSetExtTrigLevel(int32_t level, uint32_t deadline);
    int doSetExtClock(bool enable, uint32_t deadline);
    int disableAutoBto(uint32_t deadline);
    // The unit's firmware check and update (src/firmware.cpp), under a
    // per-unit lock across processes (a process that waited for another's
    // update checks again): 18 without a revision folder or for a protocol
    // other than 1; 0 when up to date; else the three images in the order
    // of the boot source (the first failure's result), then 5000 ms.
    // Runs in the calling thread (open, or the service's interrupt thread
    // after a bus reset); deadline is not used (each request has its own).
    int downloadIfNecessary(uint32_t deadline);
    // The newest "<letter>.<major>.<minor>" folder under
    // "<BaseDir>\Drivers\fwlina\download" and its value in *value
    // (empty name and 0 when none qualifies); null when there is no
    // firmware (no BaseDir, no folder, an entry that breaks the naming).
    // The name is process-wide.
    const char *getAvailableRev(uint32_t *value);
    // One image to its area, with the block handshake: 18 for local
    // failures (file, size, mapping, notification), 17 for the unit's.
    // file is a Windows path of a regular file; the areas with a required
    // size (0xE0000000, 0xE1000000, 0xE1020000, 0xE2000000) check it.
    int doDownload(const char *file, uint32_t target);
    int doDownloadExternalMain(const char *folder);
    int doDownloadExternalBoot(const char *folder);
    int doDownloadInternalROM(const char *folder);

    // Sets hDyingEvent and waits for the interrupt thread to end (at most
    // kThreadEndBoundMs).
    void endInterruptThread();

    bool serviceMode() const { return serviceMode_; }
    FwHandle handle() const { return handle_; }
    bool intrReady() const { return intrReady_; }
    const IntfConfig &config() const { return cfg_; }
    // The servant entry of a logical address (0-255) in the unit block;
    // null before the block is mapped.
    const linksvc_servant *servant(int la) const;
    linksvc_servant *servant(int la);

    // Bounds of the waits the design leaves open: a state message to the
    // service (the tree lock is held), the interrupt thread's end.
    static constexpr DWORD kServiceCallBoundMs = 20000;
    static constexpr DWORD kThreadEndBoundMs = 2000;
    // Renewals of the handle within one request.
    static constexpr int kMaxHandleRenewals = 8;

    vorba_info thisinfo;
    const uint8_t myLaddr = 0;

private:
    static DWORD intrThread(void *intf);
    void serviceIntrLoop();
    void clientIntrLoop();
    // "OK to send" to the unit, repeated while it times out and the
    // interface is not shutting down.
    void okToSend();
    void busReset(void **busRecord, HANDLE busEvent);
    void resetReturnArea();
    // The state word of the unit's own servant entry (0 without the block).
    int ownState() const;
    int lookUpDevice(int32_t la, DevResource **out);
    void setOwnState(uint32_t state);
    int announceState(uint16_t unitState, int32_t reason, uint32_t deadline, const char *who, int lookup);
    // One step of normal operation over the servants; text and format
    // report a failing servant's response (null for abort, which releases
    // every servant instead).
    struct ServantStep {
        const char *who;
        int (DevResource::*op)(uint32_t deadline, uint32_t *response);
        const char *(*text)(unsigned code);
        const char *format;
    };
    int forServants(const ServantStep &step, uint32_t deadline, int *firstLa);
    int renewHandle();
    int checkFirmware();
    int downloadImage(const FirmwareImage &image, const char *folder);
    int readUnitQuadlet(uint32_t lo, uint32_t *value, uint32_t timeoutMs);
    int writeUnitQuadlet(uint32_t lo, uint32_t value);
    int awaitAnswer(HANDLE event, const uint32_t *buffer, uint32_t *answer);
    template <typename Call> int forward(Call call);

    Firewire *transport_ = nullptr;
    IntfConfig cfg_;
    bool serviceMode_ = false;
    bool autoBtoOff_ = false;
    bool intrReady_ = false;
    FwHandle handle_ = kNoHandle;
    HANDLE shmHandle_ = nullptr;
    linksvc_servant *devList_ = nullptr;
    PipeM *statePipe_ = nullptr, *dataPipe_ = nullptr, *occurredPipe_ = nullptr;
    BufferCommand returnArea_{0xFFFF, 0xE8000000u};
    uint32_t returnAddrHi_ = 0, returnAddrLo_ = 0;
    bool returnMapped_ = false;
    HANDLE hIntrOccurred_ = nullptr;
    HANDLE hDyingEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<int> intrChanges_{0};
    std::mutex intrStateLock_;  // sessionIntrChanged
    std::mutex childLock_;      // the device resources' list, for the interrupt thread
    uint16_t lastTrigVector_ = 0, lastOtherVector_ = 0;
    bool intrRegistered_ = false;
    // The interrupt thread's kit records (service mode): armed until the
    // process ends.
    void *accessRecord_ = nullptr, *busRecord_ = nullptr;
    std::atomic<bool> releaseKitRecords_{false};  // set by shutdown
};

}  // namespace fwlink

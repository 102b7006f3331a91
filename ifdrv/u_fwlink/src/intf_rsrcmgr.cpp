// The unit's side of resource management: the servant table, grant
// device, begin, end and abort of normal operation over every servant, the
// system reset of an interface clear, and the normal-operation flag.
#include <cstdio>

#include "fwlink/driver.h"
#include "fwlink/firewire.h"
#include "fwlink/intf_resource.h"
#include "fwlink/packet.h"
#include "fwlink/resource.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

constexpr uint32_t kNoError = 0xFFFE;
constexpr uint16_t kStatusReady = 0x0008;
constexpr DWORD kReadyPollMs = 200;

bool succeeded(uint32_t response) { return (response & 0xFFFE) == 0xFFFE; }

// The text of a servant's failure code (bits 15-12 of its response); %d
// is the response's logical address.
const char *bnoText(unsigned code) {
    switch (code) {
    case 2: return " must be top level commander.";
    case 3: return " not able to be top level commander.";
    case 4: return " can't initialize itself.";
    case 5: return " timed out waiting for servant: %d";
    case 6: return " not able to configure servant: %d";
    case 7: return " not able to command servant: %d ";
    default: return " undefined error";
    }
}

const char *enoText(unsigned code) {
    switch (code) {
    case 4: return " not able to deactivate servant: %d";
    case 5: return " not able to ENO in consistent manner: ";
    case 6: return " timed out waiting for servant: %d";
    case 7: return " already in CONFIGURE sub-state: ";
    default: return " undefined error";
    }
}

}  // namespace

Firewire *IntfResource::transport() const { return transport_; }

// findRsrc for the servant operations, which run outside open: the tree
// lock only for the lookup.
int IntfResource::lookUpDevice(int32_t la, DevResource **out) {
    std::lock_guard<std::mutex> l(treeLock());
    Resource *res = nullptr;
    int r = findRsrc(la, -1, &res);
    *out = r ? nullptr : static_cast<DevResource *>(res);
    return r;
}

int IntfResource::ownState() const {
    const linksvc_servant *own = servant(myLaddr);
    return own ? static_cast<int>(__atomic_load_n(&own->state, __ATOMIC_RELAXED)) : 0;
}

void IntfResource::setOwnState(uint32_t state) {
    if (linksvc_servant *own = servant(myLaddr)) __atomic_store_n(&own->state, state, __ATOMIC_RELAXED);
}

int IntfResource::doGrantDevice(int32_t la, uint16_t id) {
    if (ownState() == LINKSVC_STATE_NORMAL) {
        errorPrint("ERROR, IntfResource::doGrantDevice, already in Normal Operation state!\n");
        return I_ERR_IO;
    }
    if (la < 0 || la > 255) {
        errorPrint("ERROR, IntfResource::doGrantDevice, Logical Address must be between 0 and 255, is %d!\n", la);
        return I_ERR_PARAM;
    }
    linksvc_servant *entry = servant(la);
    if (!entry) return I_ERR_NORSRC;
    if (entry->is_servant == 1) {
        errorPrint("ERROR, IntfResource::doGrantDevice, device at logical address %d is already our servant!\n", la);
        return I_ERR_PARAM;
    }
    entry->dev_class = id / 16384u;
    entry->is_servant = 1;
    DevResource *made = nullptr;
    lookUpDevice(la, &made);
    return I_ERR_NOERROR;
}

void IntfResource::getServants(uint8_t map[32]) {
    for (int i = 0; i < 32; ++i) map[i] = 0;
    for (int la = 0; la < LINKSVC_SERVANTS; ++la)
        if (const linksvc_servant *entry = servant(la); entry && entry->is_servant == 1)
            map[la / 8] = static_cast<uint8_t>(map[la / 8] | 1u << (la & 7));
}

int IntfResource::getBnoStatus(uint32_t deadline, int32_t *flag) {
    *flag = 0;
    uint16_t status = 0;
    if (int r = readConfigRegister(myLaddr, 4, &status, deadline)) return r;
    *flag = (status & kStatusReady) ? 1 : 0;
    return I_ERR_NOERROR;
}

int IntfResource::waitReady(uint32_t deadline) {
    for (;;) {
        int32_t flag = 0;
        getBnoStatus(deadline, &flag);
        if (deadline && static_cast<int32_t>(deadline - GetTickCount()) <= 0) return I_ERR_TIMEOUT;
        if (flag) return I_ERR_NOERROR;
        Sleep(kReadyPollMs);
    }
}

int IntfResource::doClear(uint32_t deadline) {
    for (int la = 0; la < LINKSVC_SERVANTS; ++la)
        if (linksvc_servant *entry = servant(la)) *entry = {LINKSVC_STATE_UNCONFIGURED, 0, 0, {}};
    PacketSysreset p;
    return sendPacket(p, deadline, kNoHandle);
}

int IntfResource::sendOccurred(int32_t reason, uint32_t deadline, const char *who) {
    linksvc_occurred_msg msg = {};
    msg.logical_unit = static_cast<uint32_t>(thisinfo.logical_unit);
    msg.reason = reason;
    // The design waits for the time left, without a limit when there is
    // no deadline; then the call is bounded as the state message is.
    const DWORD limit = deadline ? vorba_time_left(GetTickCount(), deadline) : kServiceCallBoundMs;
    linksvc_status_reply status = 0;
    if (CallNamedPipeM(occurredPipe_, &msg, sizeof msg, &status, sizeof status, limit)) {
        errorPrint("ERROR, IntfResource::%s, CallNamedPipeM() failed (is FWSERVICE running?), error = %d\n", who,
                   static_cast<int>(GetLastError()));
        return I_ERR_OS;
    }
    if (status) {
        errorPrint("ERROR, IntfResource::%s, CallNamedPipeM() indicated error %d\n", who, status);
        return status;
    }
    return I_ERR_NOERROR;
}

// The unit's state packet and the notice to the clients; the pipe's
// failure, else the result of the last servant's lookup.
int IntfResource::announceState(uint16_t unitState, int32_t reason, uint32_t deadline, const char *who,
                                int lookup) {
    PacketSetState p;
    p.state = unitState;
    sendPacket(p, deadline, kNoHandle);  // its result is not used
    if (int r = sendOccurred(reason, deadline, who)) return r;
    return lookup;
}

// One normal-operation step on every servant: each failure reported with
// its text (none for abort), the first failing servant's address in
// *firstLa (-1 when none), and every servant released when the step is an
// abort.  The result of the last servant's lookup.
int IntfResource::forServants(const ServantStep &step, uint32_t deadline, int *firstLa) {
    int lookup = I_ERR_NOERROR;
    *firstLa = -1;
    for (int la = 0; la < LINKSVC_SERVANTS; ++la) {
        linksvc_servant *entry = servant(la);
        if (!entry || entry->is_servant != 1) continue;
        DevResource *res = nullptr;
        uint32_t answer = 0;
        lookup = lookUpDevice(la, &res);
        if (lookup)
            errorPrint("ERROR, IntfResource::%s, internal error finding device at LA %d\n", step.who, la);
        else
            (res->*step.op)(deadline, &answer);
        if (!step.text) {
            entry->is_servant = 0;
            continue;
        }
        if (succeeded(answer)) continue;
        if (*firstLa < 0) *firstLa = la;
        char text[64];
        std::snprintf(text, sizeof text, step.text(answer >> 12 & 0xF), static_cast<int>(answer & 0xFF));
        errorPrint(step.format, la, text, answer >> 8 & 0xF);
    }
    return lookup;
}

// The servants' operations get the request's deadline as it is: the time
// left of the design, made into a deadline again, would give a request
// without one a deadline 14 ms away.
int IntfResource::BNO(uint32_t deadline, uint32_t *response, bool *alreadyNormal) {
    *alreadyNormal = ownState() == LINKSVC_STATE_NORMAL;
    if (*alreadyNormal) return I_ERR_NOERROR;
    setOwnState(LINKSVC_STATE_UNCONFIGURED);
    static const ServantStep step = {"BNO", &DevResource::beginNormalOperation, bnoText,
                                     "ERROR, IntfResource::BNO, device at Logical Address %d %s, State: 0x%x\n"};
    int firstLa = -1;
    const int lookup = forServants(step, deadline, &firstLa);
    *response = firstLa < 0 ? kNoError : 0x6B00u + static_cast<uint32_t>(firstLa);
    doSendConfig(deadline);
    setOwnState(LINKSVC_STATE_NORMAL);
    return announceState(1, 1, deadline, "BNO", lookup);
}

int IntfResource::ENO(uint32_t deadline, uint32_t *response) {
    if (ownState() != LINKSVC_STATE_NORMAL) {
        *response = 0x7900u + myLaddr;
        errorPrint("ERROR, IntfResource::ENO, interface is not in Normal Operation, can't do ENO!\n");
        return I_ERR_IO;
    }
    static const ServantStep step = {"ENO", &DevResource::endNormalOperation, enoText,
                                     "ERROR, IntfResource::ENO, Error on response:  Laddr: %d, %s, State: 0x%x\n"};
    int firstLa = -1;
    const int lookup = forServants(step, deadline, &firstLa);
    *response = firstLa < 0 ? kNoError : 0x4B00u + static_cast<uint32_t>(firstLa);
    setOwnState(LINKSVC_STATE_CONFIGURED);
    return announceState(0, 2, deadline, "ENO", lookup);
}

int IntfResource::ANO(uint32_t deadline, uint32_t *response) {
    *response = kNoError;
    if (ownState() != LINKSVC_STATE_NORMAL) return I_ERR_NOERROR;
    static const ServantStep step = {"ANO", &DevResource::abortNormalOperation, nullptr, nullptr};
    int firstLa = -1;
    const int lookup = forServants(step, deadline, &firstLa);
    setOwnState(LINKSVC_STATE_CONFIGURED);
    return announceState(0, 2, deadline, "ANO", lookup);
}

}  // namespace fwlink

// The transport over the 1394 command library: every kit request with its
// retries, time limits and bus-reset handling.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "fwlink/firewire.h"
#include "fwlink/fw_messages.h"
#include "ierrno.h"
#include "vorba.h"
#include "winhost/winhost.h"
#include "wnpapi.h"

namespace fwlink {

namespace {

// The next 1394 address to try for a mapping, shared by every adapter of
// the process; moved under its own lock since mappings are made both
// inside and outside the link mutex.
std::mutex g_map_lock;
// The pair stays on the address last granted, because mapAddress moves it only after a try that
// did not succeed; the next mapping therefore starts from that same address.
uint32_t g_next_hi = 0x1000, g_next_lo = 0;

template <class Record>
Record make(uint8_t operation, uint32_t adapter) {
    // Value-initialised, so that a field the caller leaves alone does not go to the kit with
    // leftover stack contents.
    Record r{};
    r.operation = operation;
    r.adapter = static_cast<uint8_t>(adapter);
    return r;
}

// Sends a synchronous BusConfig request again after a bus reset, at most
// kMaxBusResetRepeats times; the call's result.
template <class Record>
int bus_config(Papi &p, Record &r) {
    int result = 0;
    // The kit writes its answer into the record it is given, so a repeat has to start from this
    // untouched copy.
    const Record fresh = r;
    for (int i = 0;; ++i) {
        result = BusConfig(&r);
        // The test sits after the call, so a limit of N allows N + 1 calls. When the limit is
        // reached the status stays PS_BUS_RESET, and callers that insist on PS_SUCCESS report the
        // failure.
        if (r.status != PS_BUS_RESET || i == Papi::kMaxBusResetRepeats) break;
        p.doBusReset();
        r = fresh;
    }
    return result;
}

}  // namespace

// Only the low byte of the info word is the number of cards, so an info of 0x0102 gives 2. On
// failure the count is set to 0, so the caller never reads an unset value.
int getNumCards(uint32_t *count) {
    uint32_t info = 0;
    int result = GetPAPISupportInfo(&info);
    if (result == 1) {
        *count = info & 0xFF;
        return I_ERR_NOERROR;
    }
    fw_message("ERROR, Papi::getNumCards, PAPI error = %d '%s'\n", result, papi_result_name(result));
    *count = 0;
    return I_ERR_NOINTF;
}

Papi::~Papi() {
    // The handle is null when initObject failed or never ran.
    if (hPapiEvent_) CloseHandle(hPapiEvent_);
}

void Papi::dump(int indent) {
    dumpPrint("%*s * Papi is here\n", indent, "");
    dumpPrint("%*s - myHaNumber = 0x%x\n", indent, "", myHaNumber);
    Firewire::dump(indent);
}

// The speed setting is optional: without the registry key, or with a value that is not exactly
// four bytes long, speed_ keeps what it had. Only the base class and the event can make this fail.
int Papi::initObject(Object *parent) {
    int result = Firewire::initObject(parent);
    if (result) return result;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Korvane-Dulcett\\TOVL\\CurrentVersion", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExA(key, "Max1394Speed", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                ERROR_SUCCESS &&
            size == sizeof value)
            speed_ = value;
        RegCloseKey(key);
    }
    // Manual-reset and initially unset: the event stays signalled once set, so rwOnce has to clear
    // it before each sending.
    hPapiEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hPapiEvent_) {
        fw_message("ERROR, Papi::initObject, could not create hPapiEvent, error = 0x%x\n",
                   static_cast<unsigned>(GetLastError()));
        return I_ERR_NORSRC;
    }
    return I_ERR_NOERROR;
}

int Papi::readPacket(FwHandle handle, Buffer &buffer, uint32_t deadline) {
    return rwPacket(handle, buffer, deadline, P_ASYNC_READ);
}

int Papi::writePacket(FwHandle handle, Buffer &buffer, uint32_t deadline) {
    return rwPacket(handle, buffer, deadline, P_ASYNC_WRITE);
}

// Probes by getting a handle and giving it back at once. Any failure of get1394Handle counts as
// absent, and that method logs it, so probing an empty address leaves an error message.
bool Papi::isUnitPresent(uint32_t nodeHi, uint32_t nodeLo) {
    FwHandle h = kNoHandle;
    if (get1394Handle(nodeHi, nodeLo, &h)) return false;
    release1394Handle(h);
    return true;
}

// Success needs both a call result of 1 and PS_SUCCESS in the record, as the two report
// separately. On any failure the caller's handle becomes kNoHandle, so no stale value survives.
int Papi::get1394Handle(uint32_t nodeHi, uint32_t nodeLo, FwHandle *handle) {
    auto r = make<PAPI_HANDLE_CFG>(P_GET_HANDLE, myHaNumber);
    r.node_id_high = nodeHi;
    r.node_id_low = nodeLo;
    int result = bus_config(*this, r);
    if (result == 1 && r.status == PS_SUCCESS) {
        *handle = r.handle;
        return I_ERR_NOERROR;
    }
    fw_message("ERROR, Papi::get1394Handle, could not get handle for this device, err = %d (%s).  Status = %d (%s)\n",
               result, papi_result_name(result), r.status, papi_status_name(r.status));
    *handle = kNoHandle;
    return I_ERR_INTERNAL;
}

// The handle must come from get1394Handle on the same adapter, since the record carries both.
int Papi::release1394Handle(FwHandle handle) {
    auto r = make<PAPI_HANDLE_CFG>(P_RELEASE_HANDLE, myHaNumber);
    r.handle = handle;
    int result = bus_config(*this, r);
    if (result == 1 && r.status == PS_SUCCESS) return I_ERR_NOERROR;
    fw_message("ERROR, Papi::release1394Handle, could not release handle for this device, err = %d (%s).  Status = %d (%s)\n",
               result, papi_result_name(result), r.status, papi_status_name(r.status));
    return I_ERR_INTERNAL;
}

int Papi::mapAddress(void *memory, uint32_t length, uint32_t *hi, uint32_t *lo) {
    // Held for the whole search, including any bus resets that bus_config makes, so two threads
    // cannot be granted the same position of the shared pair.
    std::lock_guard<std::mutex> lock(g_map_lock);
    // The search ends before high part 0xFFFE. The pair is never set back, so once it gets there
    // each later call fails without asking the kit.
    while (g_next_hi < 0xFFFE) {
        auto r = make<PAPI_MAP_CFG>(P_MAP_1394_ADDRESS, myHaNumber);
        r.access = 3;
        r.address_high = g_next_hi;
        r.address_low = g_next_lo;
        r.memory = memory;
        r.length = length;
        int result = bus_config(*this, r);
        if (result == 1 && r.status == PS_SUCCESS) {
            *hi = g_next_hi;
            *lo = g_next_lo;
            return I_ERR_NOERROR;
        }
        // Only an occupied address moves the search on; any other refusal
        // would refuse every address alike, so the search ends here.
        if (result == 1 && r.status != PS_ALREADY_MAPPED) break;
        // Steps are 0x800 bytes, so 0x1000:0 is followed by 0x1000:0x800. After 0xFFFFF800 the
        // 32-bit low part wraps to 0, which is the signal to go on to 0x1001:0.
        g_next_lo += 0x800;
        if (g_next_lo == 0) ++g_next_hi;
    }
    fw_message("ERROR, Papi::mapAddress, could not map users buffer to 1394 address space!\n");
    return I_ERR_NORSRC;
}

// Takes the same memory, length and address that mapAddress was given or returned. The shared
// search position is not moved back, so addresses behind it are not offered again.
int Papi::unmapAddress(void *memory, uint32_t length, uint32_t hi, uint32_t lo) {
    auto r = make<PAPI_MAP_CFG>(P_UNMAP_1394_ADDRESS, myHaNumber);
    r.access = 3;
    r.address_high = hi;
    r.address_low = lo;
    r.memory = memory;
    r.length = length;
    int result = bus_config(*this, r);
    if (result == 1 && r.status == PS_SUCCESS) return I_ERR_NOERROR;
    fw_message("ERROR, Papi::unmapAddress, could not unmap users buffer from 1394 address space, err = %d (%s).  Status = %d (%s)\n",
               result, papi_result_name(result), r.status, papi_status_name(r.status));
    return I_ERR_INTERNAL;
}

namespace {

// The status of a record that the kit completes on a thread of its own:
// loaded with acquire, so that the data and response code it stored before
// the status are seen whole.
uint8_t statusOf(uint8_t &status) { return std::atomic_ref<uint8_t>(status).load(std::memory_order_acquire); }

// Arms an asynchronous notification record: bus resets are answered with
// a reset and the request again; other refusals are retried every 100 ms
// up to kNotifyAttempts attempts.  texts: could-not, bad-status.
template <class Record>
int arm(Papi &p, Record *r, HANDLE event, const char *failText, const char *statusText) {
    // Kept for the same reason as in bus_config: each sending needs the record as the caller
    // filled it.
    const Record fresh = *r;
    int result = 0;
    int resets = 0;
    for (int attempt = 1;;) {
        *r = fresh;
        result = SendPAPICommand(r);
        // The count goes up only when a reset was really reported. Past the limit the test fails,
        // the loop ends through the result of 1, and the reset status is logged as a bad one
        // below.
        if (result == 1 && statusOf(r->status) == PS_BUS_RESET && resets++ < Papi::kMaxBusResetRepeats) {
            p.doBusReset();
            // A round lost to a bus reset does not use up an attempt.
            continue;
        }
        // An accepted call ends the loop whatever its status; that is judged below. Only a call
        // result other than 1 leads to another attempt.
        if (result == 1 || attempt == Papi::kNotifyAttempts) break;
        ++attempt;
        Sleep(100);
    }
    const uint8_t status = statusOf(r->status);
    if (result != 1) {
        fw_message(failText, result, papi_result_name(result), status, papi_status_name(status));
        return I_ERR_INTERNAL;
    }
    // Pending is the normal outcome: the notification is armed and the kit still holds the record,
    // which must stay allocated until it completes or is aborted.
    if (status == PS_PENDING) return I_ERR_NOERROR;
    // The request has already completed, so the event is set here and a waiter sees it like a
    // later completion.
    if (status == PS_SUCCESS) {
        SetEvent(event);
        return I_ERR_NOERROR;
    }
    fw_message(statusText, result, papi_result_name(result), status, papi_status_name(status));
    return I_ERR_INTERNAL;
}

}  // namespace

// The record is handed to the caller before it is armed, so the caller owns it even when arming
// fails and frees it with cancel. It is null only when the allocation failed.
int Papi::notifyOnAccess(HANDLE event, void *memory, uint32_t length, uint32_t hi, uint32_t lo, void **record) {
    auto *r = new (std::nothrow) PAPI_NOTIFY{};
    *record = r;
    if (!r) {
        fw_message("ERROR, Papi::notifyOnAccess, could not allocate memory!\n");
        return I_ERR_NORSRC;
    }
    r->operation = P_NOTIFY_ON_ACCESS;
    r->adapter = static_cast<uint8_t>(myHaNumber);
    r->event = event;
    r->memory = memory;
    r->length = length;
    r->address_high = hi;
    r->address_low = lo;
    return arm(*this, r, event,
               "ERROR, Papi::notifyOnAccess, could not set up access notification of users buffer, err = %d (%s).  Status = %d (%s)\n",
               "ERROR, Papi::notifyOnAccess, unknown status setting up access notification of users buffer, err = %d (%s).  Status = %d (%s)\n");
}

// Frees the memory and sends nothing to the kit. A request still pending is withdrawn through
// abortRequest, which needs the record to exist.
void Papi::cancel(void *record) { delete static_cast<PAPI_NOTIFY *>(record); }

// Ownership works as in notifyOnAccess, but the record is of another type and goes back through
// cancelBusreset.
int Papi::notifyOnBusreset(HANDLE event, void **record) {
    auto *r = new (std::nothrow) PAPI_BUS_EVENT{};
    *record = r;
    if (!r) {
        fw_message("ERROR, Papi::notifyOnBusreset, could not allocate memory!\n");
        return I_ERR_NORSRC;
    }
    r->operation = P_GET_BUS_EVENT;
    r->adapter = static_cast<uint8_t>(myHaNumber);
    r->event = event;
    r->one = 1;
    return arm(*this, r, event,
               "ERROR, Papi::notifyOnBusreset, could not set up access notification on bus reset, err = %d (%s).  Status = %d (%s)\n",
               "ERROR, Papi::notifyOnBusreset, bad status setting up access notification on bus reset, err = %d (%s).  Status = %d (%s)\n");
}

// The void pointer carries no type, so a record from notifyOnBusreset must be deleted here and not
// by cancel.
void Papi::cancelBusreset(void *record) { delete static_cast<PAPI_BUS_EVENT *>(record); }

// Uses a record of its own, so the one being aborted is passed only by address and is not
// overwritten here.
int Papi::abortRequest(void *record) {
    auto r = make<PAPI_ABORT_CMD>(P_ABORT_1394_CMD, myHaNumber);
    r.request = record;
    int result = SendPAPICommand(&r);
    // PS_ABORT_FAILED also counts as done; an error is returned only when the call is refused or
    // another status comes back.
    if (result == 1 && (r.status == PS_SUCCESS || r.status == PS_ABORT_FAILED)) return I_ERR_NOERROR;
    fw_message("ERROR, Papi::rwPacket, SendPAPICmd(P_ABORT_1394_CMD) returned err = %d (%s), status = %d (%s)\n",
               result, papi_result_name(result), r.status, papi_status_name(r.status));
    return I_ERR_IO;
}

// Copies count bytes from the mapped area at hi:lo into memory, through the kit and not by a
// packet, so neither a device handle nor the link mutex is involved.
int Papi::readMappedArea(void *memory, uint32_t count, uint32_t hi, uint32_t lo) {
    auto r = make<PAPI_MAP_CFG>(P_READ_MAP_CONTENTS, myHaNumber);
    r.address_high = hi;
    r.address_low = lo;
    r.memory = memory;
    r.length = count;
    int result = bus_config(*this, r);
    if (result == 1 && r.status == PS_SUCCESS) return I_ERR_NOERROR;
    fw_message("ERROR, Papi::readMappedArea,BusConfig(P_READ_MAP_CONTENTS) returned err = %d (%s), status = %d (%s)\n",
               result, papi_result_name(result), r.status, papi_status_name(r.status));
    return I_ERR_IO;
}

int Papi::doBusReset() {
    auto r = make<PAPI_BUS_RESET>(P_1394_BUS_RESET, myHaNumber);
    // Calls BusConfig directly: bus_config answers PS_BUS_RESET by calling this method, so going
    // through it could recurse.
    int result = BusConfig(&r);
    int ret = I_ERR_NOERROR;
    if (result != 1 || r.status != PS_SUCCESS) {
        fw_message("ERROR, Papi::doBusReset, BusConfig(P_1394_BUS_RESET) returned err = %d (%s), status = %d (%s)\n",
                   result, papi_result_name(result), r.status, papi_status_name(r.status));
        ret = I_ERR_IO;
    }
    // The pause is made after a failure too, so callers that ignore the result and repeat their
    // request do not spin.
    Sleep(1);
    return ret;
}

// The mutex covers the whole exchange because asyncRecord_ and hPapiEvent_ exist once per object,
// so only one packet can be under way. The same deadline goes to the wait for the mutex and to the
// transfer.
int Papi::rwPacket(FwHandle handle, Buffer &buffer, uint32_t deadline, int transaction) {
    int result = enterMutex(deadline);
    if (result) return result;
    result = rwOnce(handle, buffer, deadline, transaction);
    leaveMutex();
    return result;
}

int Papi::rwOnce(FwHandle handle, Buffer &buffer, uint32_t deadline, int transaction) {
    // The record lives in the object and not on the stack, so a completion that arrives after this
    // method has returned still writes to existing memory.
    auto *r = reinterpret_cast<PAPI_ASYNC_CMD *>(asyncRecord_);
    static_assert(sizeof(PAPI_ASYNC_CMD) <= sizeof asyncRecord_);
    // A deadline of 0 means none, and the test is then false.
    auto out_of_time = [&] { return deadline && vorba_time_left(GetTickCount(), deadline) == 0; };
    int resets = 0;
    for (;;) {  // one round per sending
        // A signal left from an earlier round would end the wait below before this request has
        // completed.
        ResetEvent(hPapiEvent_);
        *r = make<PAPI_ASYNC_CMD>(P_EXEC_ASYNC_CMD, myHaNumber);
        r->handle = handle;
        r->event = hPapiEvent_;
        r->transaction = static_cast<uint8_t>(transaction);
        r->speed = static_cast<uint8_t>(speed_ & 0xFF);
        r->zero = 0;
        r->address_high = buffer.dest1394AddrHi;
        r->address_low = buffer.dest1394AddrLo;
        r->data = buffer.getData();
        r->length = buffer.length;
        SendPAPICommand(r);
        bool pending_seen = false;
        for (;;) {  // examine the status
            uint8_t status = statusOf(r->status);
            if (status == PS_PENDING) {
                // Without a deadline the wait is bounded all the same, since
                // the link mutex is held (then a time-out like any other).
                DWORD wait = kReplyWaitBoundMs;
                if (deadline) {
                    uint32_t left = vorba_time_left(GetTickCount(), deadline);
                    // At least 500 ms are allowed: with 120 ms left the wait is 500, with 2000
                    // left it is 2000. A request can thus end somewhat after its deadline.
                    wait = left > 500 ? left : 500;
                }
                DWORD w = WaitForSingleObject(hPapiEvent_, wait);
                if (w == WAIT_OBJECT_0) {
                    // One wake-up with the status still pending is tolerated and the status read
                    // again. As the event stays set, the second wait returns at once, and a status
                    // pending even then is given up as an error.
                    if (pending_seen) {
                        fw_message("ERROR, Papi::rwPacket, persistent status = PS_PENDING\n");
                        abortRequest(r);
                        return I_ERR_INTERNAL;
                    }
                    pending_seen = true;
                    continue;
                }
                if (w == WAIT_TIMEOUT)
                    fw_message("ERROR, Papi::rwPacket, WaitForSingleObject() timed out\n");
                else if (w == WAIT_FAILED)
                    fw_message("ERROR, Papi::rwPacket, WaitForSingleObject() failed, error = %d\n",
                               static_cast<int>(GetLastError()));
                else
                    fw_message("ERROR, Papi::rwPacket, WaitForSingleObject() unknown return 0x%x from WFSO!\n",
                               static_cast<unsigned>(w));
                // The kit must let go of the record before the mutex is released, since the next
                // request reuses both record and event. A failed wait is reported as a time-out
                // too.
                abortRequest(r);
                return I_ERR_TIMEOUT;
            }
            // Both statuses mean that a response code is there to read, and the code alone
            // decides: even PS_ERROR with code 0 is a success.
            if (status == PS_SUCCESS || status == PS_ERROR) {
                uint8_t code = r->response_code;
                if (code == 0) return I_ERR_NOERROR;
                if (code == 4) {
                    // The deadline is checked before the pause, so no time is spent sleeping for a
                    // retry that is already too late.
                    if (out_of_time()) return I_ERR_TIMEOUT;
                    Sleep(50);
                    // Leaves only the status loop; the outer loop then builds the record anew and
                    // sends it again.
                    break;
                }
                if (code == 5) return I_ERR_BERR;
                if (code == 128) {
                    if (out_of_time()) return I_ERR_TIMEOUT;
                    break;
                }
                fw_message("ERROR, Papi::rwPacket, bad async read/write response code 0x%x '%s'\n", code,
                           papi_response_name(code));
                return I_ERR_IO;
            }
            // Not retried here, because each round would send the same handle; the distinct result
            // lets the caller tell this case from an I/O error.
            if (status == PS_INVALID_HANDLE) return LINK_HANDLE_LOST;
            if (status == PS_BUS_RESET) {
                // Bounded: a kit that keeps reporting resets ends the request.
                if (resets++ == kMaxBusResetRepeats) {
                    fw_message("ERROR, Papi::rwPacket, bad async read/write return status 0x%x '%s'\n", status,
                               papi_status_name(status));
                    return I_ERR_IO;
                }
                doBusReset();
                break;
            }
            if (status == PS_NO_ACK) {
                if (out_of_time()) return I_ERR_TIMEOUT;
                break;
            }
            fw_message("ERROR, Papi::rwPacket, bad async read/write return status 0x%x '%s'\n", status,
                       papi_status_name(status));
            return I_ERR_IO;
        }
    }
}

}  // namespace fwlink

// Interposes the library's two request calls (see kit_spy.h).
#include "kit_spy.h"

#include <dlfcn.h>

#include <cstring>

#include "wnpapi.h"

namespace spy {
namespace {
// Guards all the state below. It is never held while the library's own function runs, so a slow
// call there does not block a test that reads the log.
std::mutex g_lock;
Log g_log;
// The counts say how many more requests to answer here, and 0 means none. Only g_fake_async may be
// negative, which means without end.
int g_fake_async = 0, g_fake_notify = 0, g_refuse_notify = 0;
int g_fake_adapters = -1, g_refused_adapter = -1;
uint8_t g_status = 0, g_code = 0;

// RTLD_NEXT looks past this program's own definition to the library's. A plain lookup by name
// could find the wrapper again and recurse forever.
template <class F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

Log log() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_log;
}
// Also disarms every fake, so a test must arm its fakes after the reset. The status and code may
// stay, since fake_async sets them again before they are used.
void reset() {
    std::lock_guard<std::mutex> l(g_lock);
    g_log = Log{};
    g_fake_async = g_fake_notify = g_refuse_notify = 0;
    g_fake_adapters = g_refused_adapter = -1;
}
void fake_adapters(int n) {
    std::lock_guard<std::mutex> l(g_lock);
    g_fake_adapters = n;
}
void refuse_maps_of(int adapter) {
    std::lock_guard<std::mutex> l(g_lock);
    g_refused_adapter = adapter;
}
void fake_async(uint8_t status, uint8_t response_code, int n) {
    std::lock_guard<std::mutex> l(g_lock);
    g_status = status;
    g_code = response_code;
    g_fake_async = n;
}
void fake_notify_refused(int n) {
    std::lock_guard<std::mutex> l(g_lock);
    g_refuse_notify = n;
}
void fake_notify_done(int n) {
    std::lock_guard<std::mutex> l(g_lock);
    g_fake_notify = n;
}

}  // namespace spy

extern "C" int SendPAPICommand(void *record) {
    using namespace spy;
    static auto real = next<int (*)(void *)>("SendPAPICommand");
    auto *head = static_cast<PAPI_HEAD *>(record);
    {
        std::lock_guard<std::mutex> l(g_lock);
        // Noted before any fake answer, so requests that never reach the library are in the log
        // too.
        g_log.commands.push_back(head->operation);
        if (head->operation == P_EXEC_ASYNC_CMD) {
            auto *c = static_cast<PAPI_ASYNC_CMD *>(record);
            Async a{c->transaction, c->speed, c->address_low, c->length, {}};
            // Only a write has its bytes at this point, and they are copied because the buffer
            // belongs to the caller.
            if (c->transaction == P_ASYNC_WRITE && c->data)
                a.data.assign(static_cast<uint8_t *>(c->data), static_cast<uint8_t *>(c->data) + c->length);
            if (g_log.async.size() < 10000) g_log.async.push_back(a);
            if (g_fake_async != 0) {
                // A count of 2 goes to 1 and then 0, after which requests pass through; a negative
                // count is left alone and never runs out.
                if (g_fake_async > 0) --g_fake_async;
                c->status = g_status;
                c->response_code = g_code;
                return 1;
            }
        }
        // Refusals are used up before the "already happened" answers if both are armed.
        if (head->operation == P_NOTIFY_ON_ACCESS && g_refuse_notify > 0) {
            --g_refuse_notify;
            return 0;
        }
        if (head->operation == P_NOTIFY_ON_ACCESS && g_fake_notify > 0) {
            --g_fake_notify;
            head->status = PS_SUCCESS;
            return 1;
        }
    }
    const int r = real(record);
    // Counted only after the library's call has returned, so a test that sees a nonzero count
    // knows the request was handed over.
    if (head->operation == P_GET_BUS_EVENT) {
        std::lock_guard<std::mutex> l(g_lock);
        ++g_log.bus_events_armed;
    }
    return r;
}

extern "C" int GetPAPISupportInfo(uint32_t *info) {
    using namespace spy;
    static auto real = next<int (*)(uint32_t *)>("GetPAPISupportInfo");
    {
        std::lock_guard<std::mutex> l(g_lock);
        ++g_log.support_info;
        // Zero is a real answer, a machine without adapters, so "off" has to be negative.
        if (g_fake_adapters >= 0) {
            *info = static_cast<uint32_t>(g_fake_adapters);
            return 1;
        }
    }
    return real(info);
}

extern "C" int BusConfig(void *record) {
    using namespace spy;
    static auto real = next<int (*)(void *)>("BusConfig");
    auto *head = static_cast<PAPI_HEAD *>(record);
    bool refused = false;
    {
        std::lock_guard<std::mutex> l(g_lock);
        refused = head->operation == P_MAP_1394_ADDRESS && head->adapter == g_refused_adapter;
    }
    // The refusal is shown in the status while the call still returns 1.
    if (refused) head->status = PS_ERROR;
    int r = refused ? 1 : real(record);
    std::lock_guard<std::mutex> l(g_lock);
    g_log.configs.push_back(head->operation);
    // Recorded after the call, when the status is final. The two lists grow together, so the same
    // index gives an address and its outcome.
    if (head->operation == P_MAP_1394_ADDRESS) {
        g_log.map_lows.push_back(static_cast<PAPI_MAP_CFG *>(record)->address_low);
        g_log.map_statuses.push_back(head->status);
    }
    return r;
}

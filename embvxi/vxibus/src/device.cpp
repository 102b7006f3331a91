// The library's road to the bus kernel driver: the device handle, the
// request pattern's device call, and the session list.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "bus_library.h"
#include "mappings.h"
#include "winhost/device.h"
#include "winhost/dialogs.h"
#include "winhost/synch.h"

namespace vxibus {

namespace {
Library *instance = nullptr;
std::once_flag made;
}  // namespace

Library &library() {
    // Made on first use, given back only by the unload (free_library), so
    // it outlives the other statics' destructors.
    std::call_once(made, [] { instance = new Library; });
    return *instance;
}

void free_library() {
    delete instance;
    instance = nullptr;
}

namespace {
std::atomic<RequestObserver> observer{nullptr};
}

void set_request_observer(RequestObserver o) { observer = o; }

int16_t device_call(HANDLE device, uint32_t code, void *record, uint32_t size) {
    if (RequestObserver o = observer) o(code, record, size);
    if (!device) return QBX_INV_SW;
    // The device call writes into a copy, so a failed call copies nothing
    // back into the caller's record.
    uint8_t buffer[sizeof(busward_environment_record)];
    std::memcpy(buffer, record, size);
    DWORD returned = 0;
    if (!DeviceIoControl(device, code, buffer, size, buffer, size, &returned, nullptr)) return QBX_INV_SW;
    std::memcpy(record, buffer, size);
    int16_t status;
    std::memcpy(&status, buffer + size - 2, 2);
    return status;
}

int16_t send_request(uint32_t code, void *record, uint32_t size) {
    return device_call(library().device, code, record, size);
}

int16_t send_request_data(uint32_t code, void *record, uint32_t size, const void *in, uint32_t in_length, void *out,
                          uint32_t out_length, uint32_t *out_got) {
    if (out_got) *out_got = 0;
    if (RequestObserver o = observer) o(code, record, size);
    HANDLE device = library().device;
    if (!device || in_length > kMaxDataBytes || out_length > kMaxDataBytes) return QBX_INV_SW;
    std::vector<uint8_t> request(size + in_length), answer(size + out_length);
    std::memcpy(request.data(), record, size);
    if (in_length) std::memcpy(request.data() + size, in, in_length);
    DWORD returned = 0;
    if (!DeviceIoControl(device, code, request.data(), static_cast<DWORD>(request.size()), answer.data(),
                         static_cast<DWORD>(answer.size()), &returned, nullptr) ||
        returned < size)
        return QBX_INV_SW;
    std::memcpy(record, answer.data(), size);
    const uint32_t got = std::min<uint32_t>(returned - size, out_length);
    if (got) std::memcpy(out, answer.data() + size, got);
    if (out_got) *out_got = got;
    int16_t status;
    std::memcpy(&status, answer.data() + size - 2, 2);
    return status;
}

int16_t send_status_request(uint32_t code, uint32_t handle) {
    busward_status_record r{handle, 0};
    return send_request(code, &r, sizeof r);
}

int16_t send_value_request(uint32_t code, uint32_t handle, uint32_t *value) {
    busward_value_record r{handle, *value, 0};
    const int16_t s = send_request(code, &r, sizeof r);
    if (s != QBX_INV_SW) *value = r.value;
    return s;
}

BusSession *find_session(QBX_SESSION s) {
    for (BusSession *p = library().sessions; p && s; p = p->next)
        if (p == s) return p->magic == kMagic ? p : nullptr;
    return nullptr;
}

int16_t open_bus_device() {
    Library &l = library();
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = 12;
    // Mend: the handle is opened for synchronous requests (no overlapped
    // or delete-on-close flag), since every request waits for its answer
    // without an OVERLAPPED; on an overlapped handle such a call could end
    // before the driver had written the record.
    HANDLE h = CreateFileA(BUSWARD_DEVICE_NAME, 0, 0, &sa, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) {
        char text[128];
        std::snprintf(text, sizeof text, "vmebus32: Could not open driver: %s", BUSWARD_DEVICE_NAME);
        MessageBoxA(GetFocus(), text, "vmebus32", MB_SYSTEMMODAL);
        return QBX_OS_ERROR;
    }
    l.device = h;
    l.arena.reset();
    return QbxVerifyEnvironment(l.environment);
}

void close_bus_device() {
    Library &l = library();
    if (l.sessions) {
        uint32_t off = 0;
        send_value_request(BUSWARD_EVENT_DELIVERY, l.sessions->driver_handle, &off);
    }
    end_event_thread();
    while (BusSession *s = l.sessions)
        if (close_busward_session(s) != QBX_SUCCESS) {
            // The driver cannot be reached: the record goes all the same,
            // since the device handle goes next.
            if (s->next) s->next->previous = nullptr;
            l.sessions = s->next;
            s->magic = 0;
            l.arena.free(s->arena_block);
            delete s;
        }
    l.session_count = 0;
    l.event_area = nullptr;
    if (l.device) CloseHandle(l.device);
    l.device = nullptr;
}

int16_t close_busward_session(BusSession *s) {
    Library &l = library();
    release_all_mappings(*s);
    const int16_t r = send_status_request(BUSWARD_CLOSE_SESSION, s->driver_handle);
    if (r == QBX_INV_SW) return r;
    if (s->previous) s->previous->next = s->next;
    else l.sessions = s->next;
    if (s->next) s->next->previous = s->previous;
    s->magic = 0;
    l.arena.free(s->arena_block);
    delete s;
    return QBX_SUCCESS;
}

}  // namespace vxibus

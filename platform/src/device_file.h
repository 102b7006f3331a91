// An open kernel device: the object behind a device HANDLE.  Two kinds: a
// connection to the kernel host daemon (device_socket.cpp) and a handle of
// the kernel host in this process (device_inproc.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "handles.h"
#include "winhost/device.h"

namespace winhost {

// NT statuses the client meets (the kernel host's values).
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusPending = 0x00000103;
constexpr int32_t kStatusCancelled = static_cast<int32_t>(0xC0000120u);
constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000Du);
constexpr int32_t kStatusInsufficientResources = static_cast<int32_t>(0xC000009Au);
constexpr int32_t kStatusDeviceNotConnected = static_cast<int32_t>(0xC000009Du);

// The Win32 error of an NT status, as NT maps it (0 for success).
DWORD nt_status_to_win32(int32_t status);

// One request of a handle, from its start until its end.
struct DeviceCall {
    // Where the reply's bytes go (read and device control).
    void *out = nullptr;
    uint32_t out_capacity = 0;
    // Set at the end.
    int32_t status = kStatusPending;
    uint32_t information = 0;
    // A view's memory file and place (view requests).
    int view_fd = -1;
    uint64_t view_offset = 0, view_length = 0;
    // An overlapped request's record and event.
    OVERLAPPED *ov = nullptr;

    // Ends the request once (later calls do nothing).
    void complete(int32_t st, uint32_t info);
    // Waits for the end.  The wait has no bound: a request ends when its
    // driver completes it, when it is cancelled or when the host goes.
    void wait();
    bool done();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
};

enum class DeviceOp : uint32_t { Read = 2, Write = 3, Ioctl = 4 };

class DeviceFile : public Object {
public:
    explicit DeviceFile(bool overlapped) : Object(Kind::Device), overlapped_(overlapped) {}
    bool overlapped() const { return overlapped_; }
    // Starts a request; it ends through call->complete, at once or later.
    virtual void start(DeviceOp op, uint32_t code, const void *in, uint32_t in_length,
                       const std::shared_ptr<DeviceCall> &call) = 0;
    // Cancels the pending requests and alerts the running ones.
    virtual void cancel() = 0;
    // The address of a view, or null.
    virtual void *view(ULONG id) = 0;

    // Overlapped requests by their record, until GetOverlappedResult has
    // seen their end.
    void keep(OVERLAPPED *ov, std::shared_ptr<DeviceCall> call);
    std::shared_ptr<DeviceCall> kept(OVERLAPPED *ov, bool forget);

private:
    const bool overlapped_;
    std::mutex kept_mu_;
    std::vector<std::pair<OVERLAPPED *, std::shared_ptr<DeviceCall>>> kept_;
};

// Opens a device of the kernel host daemon, starting it when none runs.
// A handle's object or null with *err set.
std::shared_ptr<DeviceFile> open_socket_device(const char *name, bool overlapped, DWORD *err);
// Loads (or unloads) the driver of a kernel-driver service in the kernel
// host daemon, starting the host for a load when none runs: the service
// calls' answer (0, ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_NOT_ACTIVE,
// ERROR_INVALID_SERVICE_CONTROL, or the driver's failure as a Win32 error).
LONG kernel_driver_control(const char *service, bool load, DWORD timeout_ms);
// Opens a device of the kernel host in this process.
std::shared_ptr<DeviceFile> open_inproc_device(const char *name, bool overlapped, DWORD *err);

}  // namespace winhost

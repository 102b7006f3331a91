// The Win32 device calls: CreateFileA on "\\.\<name>", ReadFile, WriteFile,
// DeviceIoControl (waiting or OVERLAPPED), GetOverlappedResult, CancelIo,
// and kdh_device_view.  Where a request goes is the device object's
// business (device_socket.cpp, device_inproc.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device_file.h"
#include "winhost/synch.h"

namespace winhost {

// The first completion wins. The record is filled before its event is set, so a thread woken by
// the event finds the final values. That thread may get here before done_ is set, but done() then
// blocks on mu_ until this function has finished.
void DeviceCall::complete(int32_t st, uint32_t info) {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return;
    status = st;
    information = info;
    if (ov) {
        ov->Internal = static_cast<ULONG_PTR>(static_cast<uint32_t>(st));
        ov->InternalHigh = info;
        if (ov->hEvent) SetEvent(ov->hEvent);
    }
    done_ = true;
    cv_.notify_all();
}

// The predicate covers a request that ended before the wait began, as well as spurious wakeups.
void DeviceCall::wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_; });
}

bool DeviceCall::done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
}

void DeviceFile::keep(OVERLAPPED *ov, std::shared_ptr<DeviceCall> call) {
    std::lock_guard<std::mutex> lock(kept_mu_);
    // A record used again for a new request replaces the old entry, so there is at most one call
    // for each OVERLAPPED.
    for (auto &k : kept_)
        if (k.first == ov) {
            k.second = std::move(call);
            return;
        }
    kept_.emplace_back(ov, std::move(call));
}

std::shared_ptr<DeviceCall> DeviceFile::kept(OVERLAPPED *ov, bool forget) {
    std::lock_guard<std::mutex> lock(kept_mu_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != ov) continue;
        // Takes its own reference before the erase, which may drop the list's last one.
        auto c = it->second;
        if (forget) kept_.erase(it);
        return c;
    }
    return nullptr;
}

namespace {

std::shared_ptr<DeviceFile> find_device(HANDLE h) { return find_as<DeviceFile>(h, Kind::Device); }

bool in_process() {
    const char *v = std::getenv("KDIO_KERNEL_HOST");
    return v && std::strcmp(v, "inproc") == 0;
}

// Finishes a call: TRUE, or FALSE with the status's error.
BOOL finish(const DeviceCall &c, LPDWORD moved) {
    // The count is stored on failure too, so a caller can see what a failed request reported.
    if (moved) *moved = c.information;
    DWORD err = nt_status_to_win32(c.status);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// Shared path of read, write and device control. The handle's mode decides, not the record: an
// overlapped handle must get an OVERLAPPED, and a waiting handle ignores one. The output buffer is
// handed on by pointer, so in overlapped mode it has to outlive this call.
BOOL issue(HANDLE h, DeviceOp op, uint32_t code, const void *in, DWORD in_length, void *out, DWORD out_length,
           LPDWORD moved, LPOVERLAPPED ov) {
    auto dev = find_device(h);
    if (!dev) return FALSE;
    if ((in_length && !in) || (out_length && !out) || (dev->overlapped() && !ov)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto call = std::make_shared<DeviceCall>();
    call->out = out;
    call->out_capacity = out_length;
    if (moved) *moved = 0;
    if (dev->overlapped()) {
        // The record, the event and the kept entry are all prepared before start, because the
        // request may end inside start. Resetting the event afterwards could wipe out its
        // completion signal and leave a waiter hanging.
        ov->Internal = static_cast<ULONG_PTR>(kStatusPending);
        ov->InternalHigh = 0;
        if (ov->hEvent) ResetEvent(ov->hEvent);
        call->ov = ov;
        dev->keep(ov, call);
        dev->start(op, code, in, in_length, call);
        // Reported as pending even if the request has already ended; its result is fetched through
        // GetOverlappedResult.
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    dev->start(op, code, in, in_length, call);
    call->wait();
    return finish(*call, moved);
}

}  // namespace
}  // namespace winhost

using namespace winhost;

// The access, sharing, security and template arguments are ignored. Only opening an existing
// device is accepted, with no flags beyond overlapped and normal.
extern "C" HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags,
                              HANDLE) {
    static const char kPrefix[] = "\\\\.\\";
    if (!name || creation != OPEN_EXISTING || (flags & ~(FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (std::strncmp(name, kPrefix, 4) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const char *dev = name + 4;
    // The rest must be one plain name: "\\.\ktest000" leaves "ktest000", while an empty name, one
    // over 255 characters or one holding a separator or colon counts as not found.
    if (!*dev || std::strlen(dev) > 255 || std::strpbrk(dev, "\\/:")) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    DWORD err = ERROR_SUCCESS;
    std::shared_ptr<DeviceFile> f =
        in_process() ? open_inproc_device(dev, overlapped, &err) : open_socket_device(dev, overlapped, &err);
    if (!f) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = add_handle(f);
    if (!h) {
        // No handle refers to the object, so no later close of one could tell it to shut down.
        f->closing();
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

extern "C" BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED ov) {
    return issue(h, DeviceOp::Read, 0, nullptr, 0, buffer, length, read, ov);
}

extern "C" BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED ov) {
    return issue(h, DeviceOp::Write, 0, buffer, length, nullptr, 0, written, ov);
}

extern "C" BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_length, LPVOID out, DWORD out_length,
                                LPDWORD returned, LPOVERLAPPED ov) {
    return issue(h, DeviceOp::Ioctl, code, in, in_length, out, out_length, returned, ov);
}

extern "C" BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
    auto dev = find_device(h);
    if (!dev) return FALSE;
    // Looked up without forgetting, so that a call answered with ERROR_IO_INCOMPLETE can be
    // repeated.
    auto call = ov ? dev->kept(ov, false) : nullptr;
    if (!call) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!call->done()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        call->wait();
    }
    // The result can be collected once: asking again with the same record fails with
    // ERROR_INVALID_PARAMETER unless a new request has used it.
    dev->kept(ov, true);
    return finish(*call, transferred);
}

// TRUE means the cancel was passed on; each request still ends through its own completion, so the
// caller must collect it before reusing the record or buffer.
extern "C" BOOL CancelIo(HANDLE h) {
    auto dev = find_device(h);
    if (!dev) return FALSE;
    dev->cancel();
    return TRUE;
}

extern "C" void *kdh_device_view(HANDLE h, ULONG id) {
    auto dev = find_device(h);
    if (!dev) return nullptr;
    void *p = dev->view(id);
    if (!p) SetLastError(ERROR_INVALID_PARAMETER);
    return p;
}

// Devices of the kernel host in this process (KDIO_KERNEL_HOST=inproc):
// libnthost.so is loaded by name at the first open (libwinhost never links
// it: it links us), the kernel is started and the boot drivers loaded, and
// requests run on the caller's thread.  An overlapped request the driver
// leaves pending is waited for on a thread of its own.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "device_file.h"

// The records of the simulated machine (libkdsim_machine.so) and of the
// kernel host (libnthost.so): declared outside any namespace, as those
// libraries' entries take them, so that the calls through their bound
// pointers have the entries' own types.
struct kdsim_pc;
struct kh_file;
struct kh_request;

namespace winhost {
namespace {

using khstatus = int32_t;

// The entries of libnthost.so that the client calls (nthost/host.h).
struct KernelHost {
    khstatus (*init)();
    int (*load_boot_drivers)();
    khstatus (*create)(const char *, kh_file **);
    khstatus (*read)(kh_file *, void *, ULONG, ULONG_PTR *, kh_request **);
    khstatus (*write)(kh_file *, const void *, ULONG, ULONG_PTR *, kh_request **);
    khstatus (*ioctl)(kh_file *, ULONG, const void *, ULONG, void *, ULONG, ULONG_PTR *, kh_request **);
    khstatus (*request_wait)(kh_request *, ULONG, ULONG_PTR *);
    void (*request_free)(kh_request *);
    void (*cancel)(kh_file *);
    khstatus (*close)(kh_file *);
    unsigned char (*view)(kh_file *, ULONG, int *, uint64_t *, uint64_t *);
    void (*shutdown)();
};

template <class F>
bool bind(void *lib, const char *name, F &f) {
    f = reinterpret_cast<F>(::dlsym(lib, name));
    return f != nullptr;
}

const KernelHost *running_host = nullptr;
pid_t running_pid = 0;
// Set once the kernel has shut down at the process's end: its drivers are
// gone, so a device still open (a library's destructor that runs after the
// exit handlers) gets "device not connected" and never calls into them.
std::atomic<bool> host_down{false};

// The simulated machine the drivers run on (libkdsim_machine.so), built
// from the bench file before they load.
kdsim_pc *machine = nullptr;
void (*destroy_machine)(kdsim_pc *) = nullptr;

// The kernel's threads end before the process does (its exit handlers run
// before the static objects made before the kernel was started go), then
// the machine they ran on; a forked child has none of them.
void shut_down_at_exit() {
    if (::getpid() != running_pid) return;
    host_down = true;
    running_host->shutdown();
    if (machine && destroy_machine) destroy_machine(machine);
    machine = nullptr;
}

// A library of the installation: beside this library first, then by the
// loader's search.
void *open_library(const char *file) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&open_library), &info) && info.dli_fname) {
        std::string dir = info.dli_fname;
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            std::string path = dir.substr(0, slash) + "/" + file;
            if (void *h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return h;
        }
    }
    return ::dlopen(file, RTLD_NOW | RTLD_GLOBAL);
}

// Builds the simulated machine when its library is there and the process
// has no PC yet (a test may have built its own); without it the drivers
// find no cards.
void build_machine() {
    void *lib = open_library("libkdsim_machine.so");
    if (!lib) return;
    int (*build)(kdsim_pc **) = nullptr;
    if (!bind(lib, "kdsim_machine_build", build) || !bind(lib, "kdsim_pc_destroy", destroy_machine)) return;
    if (build(&machine) != 0) machine = nullptr;
}


// The kernel host of this process, brought up once; null when it cannot be.
const KernelHost *kernel_host() {
    static std::once_flag once;
    static KernelHost kh;
    static bool ok = false;
    std::call_once(once, [] {
        void *lib = open_library("libnthost.so");
        if (!lib) return;
        ok = bind(lib, "kh_init", kh.init) && bind(lib, "kh_load_boot_drivers", kh.load_boot_drivers) &&
             bind(lib, "kh_create", kh.create) && bind(lib, "kh_read", kh.read) && bind(lib, "kh_write", kh.write) &&
             bind(lib, "kh_ioctl", kh.ioctl) && bind(lib, "kh_request_wait", kh.request_wait) &&
             bind(lib, "kh_request_free", kh.request_free) && bind(lib, "kh_cancel", kh.cancel) &&
             bind(lib, "kh_close", kh.close) && bind(lib, "kh_view", kh.view) &&
             bind(lib, "kh_shutdown", kh.shutdown);
        if (!ok) return;
        if (kh.init() != kStatusSuccess) {
            ok = false;
            return;
        }
        running_host = &kh;
        running_pid = ::getpid();
        build_machine();
        kh.load_boot_drivers();
        // Registered after the machine and the drivers are up, so it runs
        // before the exit handlers of the static objects they made.
        std::atexit(shut_down_at_exit);
    });
    return ok ? &kh : nullptr;
}

class InprocDevice : public DeviceFile, public std::enable_shared_from_this<InprocDevice> {
public:
    InprocDevice(const KernelHost *kh, kh_file *f, bool overlapped) : DeviceFile(overlapped), kh_(kh), f_(f) {}
    ~InprocDevice() override {
        if (!host_down) kh_->close(f_);
        for (auto &v : views_) ::munmap(v.second.base, v.second.length);
    }

    void start(DeviceOp op, uint32_t code, const void *in, uint32_t in_length,
               const std::shared_ptr<DeviceCall> &call) override {
        if (host_down) {
            call->complete(kStatusDeviceNotConnected, 0);
            return;
        }
        ULONG_PTR info = 0;
        kh_request *pending = nullptr;
        kh_request **pp = call->ov ? &pending : nullptr;
        khstatus st;
        switch (op) {
        case DeviceOp::Read: st = kh_->read(f_, call->out, call->out_capacity, &info, pp); break;
        case DeviceOp::Write: st = kh_->write(f_, in, in_length, &info, pp); break;
        default: st = kh_->ioctl(f_, code, in, in_length, call->out, call->out_capacity, &info, pp); break;
        }
        if (st != kStatusPending || !pending) {
            call->complete(st, static_cast<uint32_t>(info));
            return;
        }
        std::thread([self = shared_from_this(), call, pending]() mutable {
            ULONG_PTR moved = 0;
            khstatus s = self->kh_->request_wait(pending, INFINITE, &moved);
            self->kh_->request_free(pending);
            // The handle is let go before the caller learns of the end, so a
            // close after it closes the device at once.
            self.reset();
            call->complete(s, static_cast<uint32_t>(moved));
        }).detach();
    }

    void cancel() override {
        if (!host_down) kh_->cancel(f_);
    }
    void closing() override {
        if (!host_down) kh_->cancel(f_);
    }

    void *view(ULONG id) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = views_.find(id);
        if (it != views_.end()) return it->second.at;
        if (host_down) return nullptr;
        int fd = -1;
        uint64_t offset = 0, length = 0;
        if (!kh_->view(f_, id, &fd, &offset, &length) || length == 0) return nullptr;
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const uint64_t lead = offset % page;
        const size_t n = static_cast<size_t>(length + lead);
        void *base = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset - lead));
        if (base == MAP_FAILED) return nullptr;
        return views_.emplace(id, View{base, n, static_cast<char *>(base) + lead}).first->second.at;
    }

private:
    struct View {
        void *base;
        size_t length;
        void *at;
    };
    const KernelHost *const kh_;
    kh_file *const f_;
    std::mutex mu_;
    std::map<ULONG, View> views_;
};

}  // namespace

std::shared_ptr<DeviceFile> open_inproc_device(const char *name, bool overlapped, DWORD *err) {
    const KernelHost *kh = kernel_host();
    if (!kh) {
        *err = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    kh_file *f = nullptr;
    khstatus st = kh->create(name, &f);
    if (st != kStatusSuccess || !f) {
        *err = st == kStatusSuccess ? ERROR_GEN_FAILURE : nt_status_to_win32(st);
        return nullptr;
    }
    return std::make_shared<InprocDevice>(kh, f, overlapped);
}

}  // namespace winhost

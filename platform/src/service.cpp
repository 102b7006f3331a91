// Services: daemons described by their registry keys.
//
// A running daemon holds an exclusive file lock (an open-file lock) on
// <root>/run/services/<name>.lock (with its process id as the file's text);
// the host drops the lock when the daemon ends, however it ends, so the
// status is never stale.  Readers only test for the lock and never take
// one, so asking after a service cannot make its daemon's start fail.  Stop requests go through the named manual event
// "kdh service stop <name>", and a daemon tells a waiting starter that it
// runs through "kdh service started <name>".
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include "device_file.h"
#include "file_util.h"
#include "process_util.h"
#include "text_util.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace winhost {
namespace {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
// How long a starter waits between looks at a daemon that may have died.
constexpr DWORD kStartSliceMs = 50;

std::string lock_dir() { return std::string(kdh_root()) + "/run/services"; }
std::string lock_path(const std::string &lname) { return lock_dir() + "/" + lname + ".lock"; }
std::string stop_event_name(const std::string &lname) { return "kdh service stop " + lname; }
std::string started_event_name(const std::string &lname) { return "kdh service started " + lname; }

bool valid_name(const char *name) { return name && kdh_is_plain_file_name(name); }

HKEY open_service_key(const char *name, REGSAM sam) {
    HKEY k = nullptr;
    std::string path = std::string(kServicesKey) + name;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &k) == ERROR_SUCCESS ? k : nullptr;
}

// A kernel driver's service (Type 1) runs in the kernel host: starting
// and stopping it load and unload its driver there.
bool kernel_driver(HKEY k) {
    DWORD type = 0, size = sizeof type, vt = 0;
    return RegQueryValueExA(k, "Type", nullptr, &vt, reinterpret_cast<BYTE *>(&type), &size) == ERROR_SUCCESS &&
           vt == REG_DWORD && type == SERVICE_KERNEL_DRIVER;
}

// Takes the daemon's lock on the whole file; false when another holds it.
bool take_daemon_lock(int fd) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// Whether a daemon holds its lock on the file.
bool daemon_lock_held(int fd) {
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

// The daemon has taken its lock but not yet written its id.
constexpr DWORD kPidUnknown = 0xFFFFFFFFu;

// The lock file's text: "<pid>\n" while the daemon runs, "<pid> pending\n"
// while it starts (between kdh_service_begin_pending and
// kdh_service_running).
const char kPendingMark[] = " pending";

// The running daemon's process id (kPidUnknown while it starts), or 0 when
// it does not run; *pending tells a daemon that has not reported running.
DWORD running_pid(const std::string &lname, bool *pending = nullptr) {
    if (pending) *pending = false;
    int fd = ::open(lock_path(lname).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    DWORD pid = 0;
    if (daemon_lock_held(fd)) {
        char buf[32] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        char *end = buf;
        pid = n > 0 ? static_cast<DWORD>(std::strtoul(buf, &end, 10)) : 0;
        // Text left by an earlier daemon that was killed: the new one has
        // not written its id yet.
        if (pid == 0 || !kdh_process_alive(pid)) pid = kPidUnknown;
        else if (pending) *pending = std::strncmp(end, kPendingMark, sizeof kPendingMark - 1) == 0;
    }
    ::close(fd);
    return pid;
}

// Writes the lock file's text; false when it cannot be written.
bool write_daemon_text(int fd, bool pending) {
    std::string text = std::to_string(::getpid()) + (pending ? kPendingMark : "") + "\n";
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

void tell_starter(const std::string &lname) {
    if (HANDLE started = OpenEventA(EVENT_MODIFY_STATE, FALSE, started_event_name(lname).c_str())) {
        SetEvent(started);
        CloseHandle(started);
    }
}

bool event_is_set(const std::string &name) {
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (!e) return false;
    bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
    CloseHandle(e);
    return set;
}

LONG delete_tree(HKEY parent, const char *sub) {
    HKEY k = nullptr;
    if (LONG r = RegOpenKeyExA(parent, sub, 0, KEY_ALL_ACCESS, &k)) return r;
    char child[256];
    while (RegEnumKeyA(k, 0, child, sizeof child) == ERROR_SUCCESS) {
        if (LONG r = delete_tree(k, child)) {
            RegCloseKey(k);
            return r;
        }
    }
    RegCloseKey(k);
    return RegDeleteKeyA(parent, sub);
}

// The daemons this process runs: name -> lock descriptor.
struct Running {
    std::mutex mu;
    std::map<std::string, int> fds;
};

Running &running() {
    static Running *r = new Running;
    return *r;
}

}  // namespace
}  // namespace winhost

using namespace winhost;

extern "C" {

LONG kdh_service_install(const char *name, const char *display_name, const char *image_path, DWORD start_type) {
    return kdh_service_create(name, display_name, SERVICE_WIN32_OWN_PROCESS, start_type, image_path);
}

LONG kdh_service_create(const char *name, const char *display_name, DWORD service_type, DWORD start_type,
                        const char *image_path) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    if (!image_path || !*image_path || start_type > SERVICE_DISABLED ||
        (service_type != SERVICE_WIN32_OWN_PROCESS && service_type != SERVICE_KERNEL_DRIVER))
        return ERROR_INVALID_PARAMETER;
    if (HKEY k = open_service_key(name, KEY_READ)) {
        RegCloseKey(k);
        return ERROR_SERVICE_EXISTS;
    }
    HKEY k = nullptr;
    std::string path = std::string(kServicesKey) + name;
    if (LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                 nullptr))
        return r;
    auto set_sz = [k](const char *v, DWORD type, const char *text) {
        return RegSetValueExA(k, v, 0, type, reinterpret_cast<const BYTE *>(text),
                              static_cast<DWORD>(std::string(text).size() + 1));
    };
    auto set_dword = [k](const char *v, DWORD d) {
        return RegSetValueExA(k, v, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&d), sizeof d);
    };
    LONG r = set_dword("Type", service_type);
    if (!r) r = set_dword("Start", start_type);
    if (!r) r = set_dword("ErrorControl", SERVICE_ERROR_NORMAL);
    if (!r) r = set_sz("ImagePath", REG_EXPAND_SZ, image_path);
    if (!r) r = set_sz("DisplayName", REG_SZ, display_name && *display_name ? display_name : name);
    RegCloseKey(k);
    return r;
}

LONG kdh_service_remove(const char *name) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    HKEY k = open_service_key(name, KEY_READ);
    if (!k) return ERROR_SERVICE_DOES_NOT_EXIST;
    RegCloseKey(k);
    if (running_pid(to_lower(name))) return ERROR_SERVICE_ALREADY_RUNNING;
    HKEY services = nullptr;
    if (LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services", 0, KEY_ALL_ACCESS,
                               &services))
        return r;
    LONG r = delete_tree(services, name);
    RegCloseKey(services);
    return r;
}

LONG kdh_service_status(const char *name, DWORD *state, DWORD *pid) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    HKEY k = open_service_key(name, KEY_READ);
    if (!k) return ERROR_SERVICE_DOES_NOT_EXIST;
    RegCloseKey(k);
    std::string lname = to_lower(name);
    bool pending = false;
    DWORD p = running_pid(lname, &pending);
    if (state)
        *state = !p                                   ? SERVICE_STOPPED
                 : event_is_set(stop_event_name(lname)) ? SERVICE_STOP_PENDING
                 : p == kPidUnknown || pending          ? SERVICE_START_PENDING
                                                        : SERVICE_RUNNING;
    if (pid) *pid = p == kPidUnknown ? 0 : p;
    return ERROR_SUCCESS;
}

LONG kdh_service_lost(const char *name, DWORD *pid) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    if (pid) *pid = 0;
    HKEY k = open_service_key(name, KEY_READ);
    if (!k) return ERROR_SERVICE_DOES_NOT_EXIST;
    RegCloseKey(k);
    // kdh_service_end empties the lock file; a daemon that did not get there
    // left its id in a file nobody locks.
    int fd = ::open(lock_path(to_lower(name)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERROR_SUCCESS;
    if (!daemon_lock_held(fd)) {
        char buf[32] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        DWORD p = n > 0 ? static_cast<DWORD>(std::strtoul(buf, nullptr, 10)) : 0;
        if (pid) *pid = p;
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

LONG kdh_service_start(const char *name, DWORD timeout_ms) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    HKEY k = open_service_key(name, KEY_READ);
    if (!k) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (kernel_driver(k)) {
        RegCloseKey(k);
        return kernel_driver_control(name, true, timeout_ms);
    }
    char image[1024];
    DWORD size = sizeof image, type = 0;
    LONG r = RegQueryValueExA(k, "ImagePath", nullptr, &type, reinterpret_cast<BYTE *>(image), &size);
    RegCloseKey(k);
    if (r || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return ERROR_FILE_NOT_FOUND;
    image[sizeof image - 1] = 0;
    std::string lname = to_lower(name);
    if (running_pid(lname)) return ERROR_SERVICE_ALREADY_RUNNING;

    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, started_event_name(lname).c_str());
    if (!started) return static_cast<LONG>(GetLastError());
    ResetEvent(started);
    const char *argv[] = {image, name, nullptr};
    DWORD pid = 0;
    r = kdh_start_process(image, argv, KDH_PROCESS_DETACHED, &pid, nullptr);
    // Wait for the daemon's word; look between times whether it died.
    for (DWORD waited = 0; !r;) {
        WaitForSingleObject(started, kStartSliceMs);
        bool pending = false;
        DWORD p = running_pid(lname, &pending);
        if (p && p != kPidUnknown && !pending) break;
        waited += kStartSliceMs;
        if (!kdh_process_alive(pid) || (timeout_ms != INFINITE && waited >= timeout_ms))
            r = ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    CloseHandle(started);
    return r;
}

LONG kdh_service_stop(const char *name, DWORD timeout_ms) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    HKEY k = open_service_key(name, KEY_READ);
    if (!k) return ERROR_SERVICE_DOES_NOT_EXIST;
    const bool driver = kernel_driver(k);
    RegCloseKey(k);
    if (driver) return kernel_driver_control(name, false, timeout_ms);
    std::string lname = to_lower(name);
    DWORD pid = running_pid(lname);
    if (!pid) return ERROR_SERVICE_NOT_ACTIVE;
    HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, stop_event_name(lname).c_str());
    if (!stop) return ERROR_SERVICE_NOT_ACTIVE;
    SetEvent(stop);
    CloseHandle(stop);
    if (pid != kPidUnknown && pid != GetCurrentProcessId() &&
        wait_process_end(pid, timeout_ms) != WAIT_OBJECT_0)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    return running_pid(lname) ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SUCCESS;
}

LONG kdh_service_begin_pending(const char *name, HANDLE *stop_event) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    if (!stop_event) return ERROR_INVALID_PARAMETER;
    std::string lname = to_lower(name);
    if (int e = make_group_dirs(kdh_root(), "run/services"))
        return e == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    int fd = open_group_file(lock_path(lname), O_RDWR);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    if (!take_daemon_lock(fd)) {
        ::close(fd);
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stop_event_name(lname).c_str());
    if (!stop) {
        ::close(fd);
        return static_cast<LONG>(GetLastError());
    }
    ResetEvent(stop);
    if (!write_daemon_text(fd, true)) {
        CloseHandle(stop);
        ::close(fd);
        return ERROR_WRITE_FAULT;
    }
    {
        Running &run = running();
        std::lock_guard<std::mutex> lock(run.mu);
        run.fds[lname] = fd;
    }
    *stop_event = stop;
    return ERROR_SUCCESS;
}

LONG kdh_service_running(const char *name) {
    if (!valid_name(name)) return ERROR_INVALID_NAME;
    std::string lname = to_lower(name);
    {
        Running &run = running();
        std::lock_guard<std::mutex> lock(run.mu);
        auto it = run.fds.find(lname);
        if (it == run.fds.end()) return ERROR_SERVICE_NOT_ACTIVE;
        if (!write_daemon_text(it->second, false)) return ERROR_WRITE_FAULT;
    }
    tell_starter(lname);
    return ERROR_SUCCESS;
}

LONG kdh_service_begin(const char *name, HANDLE *stop_event) {
    if (LONG r = kdh_service_begin_pending(name, stop_event)) return r;
    if (LONG r = kdh_service_running(name)) {
        kdh_service_end(name);
        CloseHandle(*stop_event);
        *stop_event = nullptr;
        return r;
    }
    return ERROR_SUCCESS;
}

void kdh_service_end(const char *name) {
    if (!valid_name(name)) return;
    Running &run = running();
    std::lock_guard<std::mutex> lock(run.mu);
    auto it = run.fds.find(to_lower(name));
    if (it == run.fds.end()) return;
    if (::ftruncate(it->second, 0) != 0) {
        // The next reader checks the id it finds anyway.
    }
    ::close(it->second);
    run.fds.erase(it);
}

}  // extern "C"

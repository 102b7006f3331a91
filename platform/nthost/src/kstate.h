// The kernel host's inner parts, shared by its files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nthost/host.h"

namespace nthost {

// The one lock of the kernel's objects (mutexes, events, alerts, requests'
// completion).  Each wait sleeps on a condition of its own, woken by a
// change of the object it waits for or an alert of its thread.
std::mutex &klock();
// Wakes the waits for object (under klock()).
void wake_locked(const void *object);

// Host milliseconds (the host layer's clock) as a 64-bit count.
uint64_t host_ms();
// A relative NT interval or timeout (100 ns units, negative relative,
// positive absolute system time) in host milliseconds from now, rounded up.
uint64_t interval_ms(LONGLONG interval);

// What the host knows of a thread of the kernel.
struct ThreadRec {
    KIRQL irql = PASSIVE_LEVEL;
    bool alerted = false;       // under klock()
    kh_file *file = nullptr;  // the handle whose request this thread runs
    kh_file *sentFile = nullptr;  // kh_sent_at: the next request's handle
    uint64_t sentCancels = 0;     // and its cancel count when it was sent
};
ThreadRec &this_thread();

// Alerts a thread (under klock()): its next alertable wait ends at once.
void alert_locked(ThreadRec *t);
// Waits under klock() for object (null: none, a delay) until ready()
// (which takes the object) holds, the thread is alerted (alertable) or
// timeoutMs pass (UINT64_MAX: none): STATUS_SUCCESS, STATUS_ALERTED,
// STATUS_TIMEOUT.  A change of object must call wake_locked(object).
NTSTATUS wait_locked(std::unique_lock<std::mutex> &lock, bool alertable, uint64_t timeoutMs, const void *object,
                     const std::function<bool()> &ready);

// Runs fn under the host's frame: an exception escaping it is logged with
// the service name and what ran (a request, a DPC, a service routine) and
// answered as a status (the raised one, else STATUS_UNSUCCESSFUL); else
// STATUS_SUCCESS.
NTSTATUS guarded(const char *service, const char *what, const std::function<void()> &fn);
// The same for code of a driver file (a DPC or service routine): the
// service is the driver's that holds code.
NTSTATUS guarded_code(const void *code, const char *what, const std::function<void()> &fn);

// One line to the event log under the source (error type).
void log_error(const char *source, const std::string &text);
void log_info(const char *source, const std::string &text);

// The service name of a driver (for logs); "nthost" for none.
const char *service_of(PDRIVER_OBJECT driver);
// The service of the driver file holding code (a DPC or service routine);
// "nthost" when no loaded driver file holds it.
std::string service_of_code(const void *code);

// A small-number handle table for kernel handles (keys, sections).
enum class HandleKind { Key, Section };
HANDLE handle_add(HandleKind kind, void *object);
bool handle_get(HANDLE h, HandleKind *kind, void **object);
bool handle_remove(HANDLE h);

// Threads of the kernel: started once.
void start_dpc_thread();
void stop_dpc_thread();
void start_interrupt_thread();
void stop_interrupt_thread();

// Unloads every driver (kh_shutdown).
// Shutting down: the unload routines of every driver (the DPC thread still
// runs), then, once the DPC and interrupt threads are gone, the drivers'
// devices and records.
void run_unload_routines();
void forget_all_drivers();

// Devices: the device a DOS name's link leads to, or null.
PDEVICE_OBJECT find_device_by_link(const char *dosName);
// Deletes every device and link of the driver.
void delete_driver_devices(PDRIVER_OBJECT driver);

// Client processes (processes.cpp).  The host's own process id; the
// process a request runs for: its handle's, else the host's own.
uint32_t own_pid();
uint32_t current_process();
// A handle counts among its process's handles from its creation; the last
// one to leave (close) takes the process's views along.
void process_join(kh_file *file);
void process_leave(kh_file *file);
// Views of physical memory owned by a process: a new one's id (never 0,
// unique among all processes); its removal, false when the process has
// no view of that id.
ULONG view_add(uint32_t pid, int fd, uint64_t offset, uint64_t length);
bool view_remove(uint32_t pid, ULONG id);

// UTF-16 <-> 8-bit text (characters above 0xFF become '?').
std::string narrow(const WCHAR *text, size_t count);
std::u16string widen(const std::string &text);

}  // namespace nthost

/* The kernel host's own interface: bringing the kernel up in a process,
 * loading and unloading drivers, and making requests of their devices as
 * a caller's thread would.  The daemon kdkernelhost serves these to other
 * processes over its socket; a process with KDIO_KERNEL_HOST=inproc, and
 * unit tests, call them directly.  Drivers never include this header.
 *
 * All functions are thread-safe.  Names are DOS device names without the
 * "\\.\" prefix ("isagpib000"), matched without case. */
#ifndef NTHOST_HOST_H
#define NTHOST_HOST_H

#include "nthost/ntkernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the kernel of this process once (DPC, timer and interrupt
 * threads); later calls do nothing.  STATUS_SUCCESS or
 * STATUS_INSUFFICIENT_RESOURCES. */
NTHOST_API NTSTATUS kh_init(void);
/* Runs the unload routine of every driver that has one, lets the DPCs
 * already queued run, stops the threads, disconnects every interrupt
 * still connected, then deletes every driver's devices and forgets the
 * drivers; for tests and the daemon's end. */
NTHOST_API void kh_shutdown(void);

/* Loads a driver and calls its DriverEntry(driver object,
 * "\Registry\Machine\SYSTEM\CurrentControlSet\Services\<service>").
 * By file: an ELF shared object exporting DriverEntry, named by a plain
 * file name in C:\WINDOWS\SYSTEM32\DRIVERS under the root, or by an
 * absolute host path (tests); another name is STATUS_OBJECT_NAME_INVALID,
 * a file that does not load STATUS_OBJECT_NAME_NOT_FOUND (logged).  By
 * entry: for tests.  A driver's library stays loaded after unload.
 * STATUS_OBJECT_NAME_COLLISION when the service is loaded already;
 * DriverEntry's failure is returned (and the driver's devices deleted). */
NTHOST_API NTSTATUS kh_load_driver_file(const char *service, const char *path);
NTHOST_API NTSTATUS kh_load_driver_entry(const char *service, PDRIVER_INITIALIZE entry);
/* STATUS_INVALID_DEVICE_REQUEST for a driver without an unload routine or
 * with open handles; STATUS_OBJECT_NAME_NOT_FOUND when not loaded. */
NTHOST_API NTSTATUS kh_unload_driver(const char *service);
/* Loads every kernel-driver service of the store (Type 1, Start 0-2):
 * ImagePath, else C:\WINDOWS\SYSTEM32\DRIVERS\<service>.sys under the root;
 * a driver that fails is logged to the event log and the others go on.
 * Answers the number loaded. */
NTHOST_API int kh_load_boot_drivers(void);
/* Loads the driver of one kernel-driver service of the store (Type 1, any
 * Start: a demand start) by the boot drivers' rule: ImagePath, a plain
 * name or one in the drivers folder, or a file directly in C:\WINDOWS\SYSTEM32
 * or <BaseDir>\bin (BaseDir of the configuration store), the other folders
 * of the installation the suite's files lie in ("C:\KDIO\bin\x.sys"), else
 * DRIVERS\<service>.sys.
 * STATUS_OBJECT_NAME_INVALID for a service name that is empty or has a
 * separator and for an ImagePath outside the installation's folders;
 * STATUS_OBJECT_NAME_NOT_FOUND for a service that is not there or not a
 * kernel driver's; else kh_load_driver_file's answer (a file that is not
 * there STATUS_OBJECT_NAME_NOT_FOUND).  A failure to load is logged to the
 * event log under the service, as at boot. */
NTHOST_API NTSTATUS kh_load_service(const char *service);

/* One open handle of a device. */
typedef struct kh_file kh_file;
/* One request the driver left pending. */
typedef struct kh_request kh_request;

/* The create request.  STATUS_OBJECT_NAME_NOT_FOUND for an unknown name,
 * STATUS_ACCESS_DENIED for an exclusive device that is open, else the
 * driver's answer (a failed create leaves no handle). */
NTHOST_API NTSTATUS kh_create(const char *name, kh_file **out);
/* The create request on behalf of a client: its process id (as
 * kh_set_process names it; 0 the host's own) and whether it counts as an
 * administrator (the host's own user: a device that IoCreateDeviceSecure
 * made for the administrators answers anyone else STATUS_ACCESS_DENIED).
 * kh_create is kh_create_as(name, 0, TRUE, out). */
NTHOST_API NTSTATUS kh_create_as(const char *name, uint32_t pid, BOOLEAN administrator, kh_file **out);
/* The request runs the driver's dispatch routine on the calling thread.
 * Buffers are the caller's host memory and stay valid until the request is
 * complete.  When the driver answers STATUS_PENDING: with pending null the
 * call waits until the request is complete (kh_cancel or kh_close of the
 * handle from another thread ends it through the driver's cancel
 * routine) and answers its final status; with pending given it returns
 * STATUS_PENDING at once and *pending is the request, ended with
 * kh_request_wait.  information: bytes moved (may be null).  A request the
 * driver does not handle: STATUS_INVALID_DEVICE_REQUEST. */
NTHOST_API NTSTATUS kh_read(kh_file *f, void *buffer, ULONG length, ULONG_PTR *information, kh_request **pending);
NTHOST_API NTSTATUS kh_write(kh_file *f, const void *buffer, ULONG length, ULONG_PTR *information,
                             kh_request **pending);
NTHOST_API NTSTATUS kh_ioctl(kh_file *f, ULONG code, const void *in, ULONG inLength, void *out, ULONG outLength,
                             ULONG_PTR *information, kh_request **pending);
/* Waits at most ms (0xFFFFFFFF none) for a pending request: its status, or
 * STATUS_TIMEOUT (the request goes on).  kh_request_free after the final
 * status (or after kh_cancel, which completes it). */
NTHOST_API NTSTATUS kh_request_wait(kh_request *r, ULONG ms, ULONG_PTR *information);
NTHOST_API void kh_request_free(kh_request *r);
/* Cancels every pending request of the handle (their cancel routines run)
 * and alerts the threads running its requests, whose alertable waits end
 * with STATUS_ALERTED. */
NTHOST_API void kh_cancel(kh_file *f);
/* For a caller that hands requests to other threads: the handle's count of
 * kh_cancel calls, read when a request arrives, and kh_sent_at(f, count)
 * on the thread that then runs it, just before the kh_read, kh_write or
 * kh_ioctl.  If kh_cancel ran in between, the request starts cancelled:
 * Irp->Cancel is set, the thread is alerted, and a pending answer has its
 * cancel routine run at once.  The mark holds for this thread's next
 * request on f only.  Any thread; null f: count 0, no mark. */
NTHOST_API uint64_t kh_cancel_count(kh_file *f);
NTHOST_API void kh_sent_at(kh_file *f, uint64_t cancels);
/* kh_cancel, then the cleanup and close requests; the handle is gone. */
NTHOST_API NTSTATUS kh_close(kh_file *f);

/* The client process a handle belongs to.  A handle belongs to the host's
 * own process (getpid()) from kh_create on; a host that serves other
 * processes (the daemon, one handle per connection) names the client's
 * process id (the socket peer's) right after kh_create, before the
 * handle's other requests.  During each request of the handle the
 * drivers' current process (PsGetCurrentProcessId, NtCurrentProcess()) is
 * that process, so the views they map belong to it.  Moving a handle
 * makes it count among the new process's handles; a process left without
 * handles loses its views.  STATUS_INVALID_PARAMETER for a null handle or
 * pid 0.  Any thread. */
NTHOST_API NTSTATUS kh_set_process(kh_file *f, uint32_t pid);

/* Views of physical memory made into a client process
 * (ZwMapViewOfSection into the current process, during a request or, for
 * the host's own process, on any thread): by the 32-bit id the driver put
 * in the record, the file descriptor of the memory and the view's offset
 * and length in it (both page-aligned).  Any handle of the process that
 * owns the view reaches it, so two handles of one process share one view;
 * FALSE for a null handle or an id that is no view of f's process.  The
 * descriptor is the host's own, valid while the host runs: the caller
 * sends or duplicates it, never closes it.  A view ends with
 * ZwUnmapViewOfSection in its process or when the last handle of its
 * process closes.  Any thread. */
NTHOST_API BOOLEAN kh_view(kh_file *f, ULONG id, int *fd, uint64_t *offset, uint64_t *length);

/* Test hooks. */
/* The next n pool allocations fail (0 none). */
NTHOST_API void kh_fail_pool(int n);
/* The next n calls of HalTranslateBusAddress answer FALSE, of
 * MmMapIoSpace null, of IoConnectInterrupt (with valid arguments)
 * STATUS_INSUFFICIENT_RESOURCES; 0 none.  Each call counts, whatever its
 * arguments would have given.  Any thread. */
NTHOST_API void kh_fail_translation(int n);
NTHOST_API void kh_fail_map_io_space(int n);
NTHOST_API void kh_fail_connect_interrupt(int n);
/* Called with the microseconds of every KeStallExecutionProcessor. */
NTHOST_API void kh_set_stall_hook(void (*hook)(ULONG microseconds));
/* Called on the interrupt thread when a raised vector's service routines
 * find the interrupt lock held (a thread above DISPATCH_LEVEL), before it
 * waits for the lock. */
NTHOST_API void kh_set_interrupt_hook(void (*hook)(ULONG vector));

/* The simulated PC as the HAL sees it.  Ports, memory, PCI configuration
 * space and interrupts are provided by the simulated PC of sim/pc
 * (libkdsim_pc.so, kdsim/pc.h), which uses the calls below; tests that
 * build no PC register their own. */
typedef struct kh_port_model {
    void *context;
    uint32_t (*read)(void *context, uint32_t port, int bits);
    void (*write)(void *context, uint32_t port, int bits, uint32_t value);
} kh_port_model;
/* Ports [base, base + count) reach the model (copied), called on the
 * accessing thread with no lock of the host held; unowned ports read all
 * ones and drop writes.  FALSE, and nothing changes, for a null model or
 * function, count 0, a range that wraps or one that overlaps another; a
 * range at the base of another replaces it (TRUE).  kh_remove_ports does
 * not wait for a call in progress: a model stays valid until no driver
 * can reach its ports. */
NTHOST_API BOOLEAN kh_add_ports(uint32_t base, uint32_t count, const kh_port_model *model);
NTHOST_API void kh_remove_ports(uint32_t base);
/* Physical memory [base, base + length) backed by the memory file fd at
 * offset (the host keeps its own duplicate); MmMapIoSpace and the physical
 * memory section map it.  FALSE for a base or offset that is not
 * page-aligned (4096), length 0 or a range that overlaps another.
 * kh_remove_memory forgets the region at base (FALSE when there is none):
 * no new mapping or view reaches it; those made before stay valid, and so
 * does the host's descriptor, which views hand to their clients. */
NTHOST_API BOOLEAN kh_add_memory(uint64_t base, uint64_t length, int fd, uint64_t offset);
NTHOST_API BOOLEAN kh_remove_memory(uint64_t base);
/* Registers at physical [base, base + length) (a PCI card's register
 * window): MmMapIoSpace maps them as memory does, and routes each mapping
 * through the register accessor (winhost/access.h) to the model (copied),
 * which sees every register read and write with the physical
 * address, called on the accessing thread under the region's own lock
 * (the model takes no host lock that waits for another access).  No
 * client view reaches them (ZwMapViewOfSection answers
 * STATUS_INVALID_PARAMETER).  kh_remove_memory removes them; a mapping
 * left then reads all ones and drops writes.  FALSE, and nothing changes,
 * for a null model or function, a base not page-aligned, length 0 or a
 * range that overlaps another region. */
typedef struct kh_register_model {
    void *context;
    uint32_t (*read)(void *context, uint64_t physical, int bits);
    void (*write)(void *context, uint64_t physical, int bits, uint32_t value);
} kh_register_model;
NTHOST_API BOOLEAN kh_add_registers(uint64_t base, uint64_t length, const kh_register_model *model);
/* PCI configuration space of bus 0 while no bus provider is set: slot's
 * 256 bytes from data (length at most 256, the rest 0); null data empties
 * the slot.  HalGetBusData of an empty slot answers 2 bytes 0xFFFF (no
 * vendor), of another bus 0 bytes, as on NT. */
NTHOST_API void kh_set_bus_data(ULONG slot, const void *data, ULONG length);
/* The provider of PCI configuration space (the simulated PC).  While one
 * is set, HalGetBusData and HalSetBusData of PCIConfiguration go to get
 * and set for every bus (their answer, at most length, is the calls'),
 * and HalTranslateBusAddress and HalGetInterruptVector know a PCIBus bus
 * other than 0 when present says it is there.  slot is NT's slot number
 * (device in bits 0-4, function in bits 5-7); buffer is never null.  The
 * calls come on any thread with no lock of the host held, and must not
 * call kh_set_bus_provider.  Replacing or clearing (null) the provider
 * waits until no call is in progress; the table is copied.  FALSE, and
 * nothing changes, for a provider without all three functions. */
typedef struct kh_bus_provider {
    void *context;
    BOOLEAN (*present)(void *context, ULONG bus);
    ULONG (*get)(void *context, ULONG bus, ULONG slot, void *buffer, ULONG length);
    ULONG (*set)(void *context, ULONG bus, ULONG slot, const void *buffer, ULONG length);
} kh_bus_provider;
NTHOST_API BOOLEAN kh_set_bus_provider(const kh_bus_provider *provider);
/* Raises a device interrupt: the service routines connected to the vector
 * run on the interrupt thread as soon as no thread holds the interrupt
 * lock.  Every raise is one delivery (raises wait in order).  Any
 * thread. */
NTHOST_API void kh_raise_interrupt(ULONG vector);
/* The interrupt controller (the simulated PC's), told of every delivery
 * made.  end_of_interrupt comes on the interrupt thread after the
 * service routines of a raised vector ran (or found none connected), with
 * the interrupt lock given back and no lock of the host held; claimed is
 * whether a routine answered TRUE.  It may call kh_raise_interrupt (a
 * level line still asserted raises again).  reset comes from kh_shutdown
 * once the interrupt thread has stopped: raises not yet delivered were
 * dropped, and will get no end_of_interrupt.  Neither may call
 * kh_set_interrupt_controller.  Replacing or clearing (null) the
 * controller waits until no call is in progress; the table is copied.
 * FALSE, and nothing changes, for a controller without both functions. */
typedef struct kh_interrupt_controller {
    void *context;
    void (*end_of_interrupt)(void *context, ULONG vector, BOOLEAN claimed);
    void (*reset)(void *context);
} kh_interrupt_controller;
NTHOST_API BOOLEAN kh_set_interrupt_controller(const kh_interrupt_controller *controller);
/* The resource map (the simulated PC's) that IoReportResourceUsage
 * reports to.  claim enters [first, last] of the kind (KH_RESOURCE_*;
 * a line has first == last) as held by owner (a text of 1 to
 * KH_RESOURCE_OWNER_MAX characters: "\Driver\<service>" or a device's
 * name); shared asks to share a line with other shared claims.  It
 * answers 0 when entered, anything else (a conflict, a range the map
 * refuses) when not.  release gives back all owner holds (nothing held is
 * fine).  Both come on the reporting driver's thread with no lock of the
 * host held, and must not call kh_set_resource_map.  Replacing or
 * clearing (null) the map waits until no call is in progress; the table is
 * copied.  FALSE, and nothing changes, for a map without both functions. */
#define KH_RESOURCE_PORTS 1
#define KH_RESOURCE_LINE 2
#define KH_RESOURCE_MEMORY 3
#define KH_RESOURCE_OWNER_MAX 63
typedef struct kh_resource_map {
    void *context;
    int (*claim)(void *context, const char *owner, int kind, uint64_t first, uint64_t last, BOOLEAN shared);
    void (*release)(void *context, const char *owner);
} kh_resource_map;
NTHOST_API BOOLEAN kh_set_resource_map(const kh_resource_map *map);

#ifdef __cplusplus
}
#endif

#endif

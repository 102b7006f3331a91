/* The NT kernel and HAL calls the card drivers make, as the kernel host
 * provides them (libnthost.so).  Kernel drivers include this header alone;
 * names, argument orders and status values are NT's, so driver code reads
 * as it would on NT.  Every entry's contract is given where it is declared;
 * "any thread" means request, DPC, timer and interrupt threads alike.
 *
 * Threads of the host: a request runs on a host thread standing in for the
 * caller's (PASSIVE_LEVEL); DPCs and timer DPCs run one at a time on the DPC
 * thread (DISPATCH_LEVEL); an interrupt service routine runs on the
 * interrupt thread at its device level, under the interrupt lock (below).
 * IRQL is kept per thread.  Raising a thread above DISPATCH_LEVEL takes the
 * one interrupt lock, which every service routine runs under, so a raised
 * thread holds interrupts off; lowering to DISPATCH_LEVEL or below gives it
 * back.  Pointers are 64-bit; ULONG is 32-bit. */
#ifndef NTHOST_NTKERNEL_H
#define NTHOST_NTKERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NTAPI
#define NTHOST_API __attribute__((visibility("default")))

typedef int32_t NTSTATUS;
typedef uint8_t UCHAR, BOOLEAN, KIRQL, *PUCHAR, *PBOOLEAN, *PKIRQL;
typedef char CHAR, *PCHAR;
typedef uint16_t USHORT, WCHAR, *PUSHORT, *PWCHAR, *PWSTR;
typedef int16_t SHORT;
typedef uint32_t ULONG, *PULONG;
typedef int32_t LONG, *PLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef uintptr_t ULONG_PTR, *PULONG_PTR, SIZE_T, *PSIZE_T;
typedef void VOID, *PVOID, **PPVOID;
typedef void *HANDLE, **PHANDLE;
typedef ULONG ACCESS_MASK;
typedef ULONG DEVICE_TYPE;
typedef uint8_t KPROCESSOR_MODE;
typedef int32_t KPRIORITY;

#include "winhost/large_integer.h"
typedef LARGE_INTEGER *PLARGE_INTEGER, PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL 0
#endif

/* Status values the host answers. */
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_WAIT_0 ((NTSTATUS)0x00000000)
#define STATUS_ALERTED ((NTSTATUS)0x00000101)
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102)
#define STATUS_PENDING ((NTSTATUS)0x00000103)
#define STATUS_USER_APC ((NTSTATUS)0x000000C0)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000E)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009A)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011)
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001A)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005)
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)

/* Interrupt request levels. */
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define HIGH_LEVEL 31

typedef struct _UNICODE_STRING {
    USHORT Length;        /* bytes, without a terminator */
    USHORT MaximumLength; /* bytes */
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} ANSI_STRING, *PANSI_STRING;

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
struct _KDPC;
struct _KINTERRUPT;

typedef NTSTATUS (*PDRIVER_DISPATCH)(struct _DEVICE_OBJECT *device, struct _IRP *irp);
typedef void (*PDRIVER_CANCEL)(struct _DEVICE_OBJECT *device, struct _IRP *irp);
typedef void (*PDRIVER_UNLOAD)(struct _DRIVER_OBJECT *driver);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(struct _DRIVER_OBJECT *driver, PUNICODE_STRING registryPath);
typedef void (*PKDEFERRED_ROUTINE)(struct _KDPC *dpc, PVOID context, PVOID argument1, PVOID argument2);
typedef BOOLEAN (*PKSERVICE_ROUTINE)(struct _KINTERRUPT *interrupt, PVOID context);
typedef BOOLEAN (*PKSYNCHRONIZE_ROUTINE)(PVOID context);

/* Major function codes of the requests the host sends. */
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

typedef struct _DRIVER_OBJECT {
    struct _DEVICE_OBJECT *DeviceObject; /* the newest device first */
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    UNICODE_STRING DriverName; /* "\Driver\<service>" */
    PVOID HostPrivate;         /* the host's; drivers leave it alone */
} DRIVER_OBJECT, *PDRIVER_OBJECT;

/* Device flags. */
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010

typedef struct _DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    struct _DEVICE_OBJECT *NextDevice;
    ULONG Flags;
    DEVICE_TYPE DeviceType;
    PVOID DeviceExtension; /* zero-filled, of the size given at creation */
    PVOID HostPrivate;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    union {
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read, Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

/* A request.  Reads and writes of a device without DO_BUFFERED_IO or
 * DO_DIRECT_IO get the caller's buffer in UserBuffer, a host buffer valid
 * until completion; device control with METHOD_BUFFERED gets one system
 * buffer (AssociatedIrp.SystemBuffer) holding the input, into which the
 * driver writes the output; METHOD_NEITHER passes Type3InputBuffer and
 * UserBuffer.  Requests are made, sent and freed by the host only. */
typedef struct _IRP {
    IO_STATUS_BLOCK IoStatus;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    PVOID UserBuffer;
    BOOLEAN Cancel;               /* set once the request is being cancelled */
    KIRQL CancelIrql;             /* the level IoAcquireCancelSpinLock raised from */
    PDRIVER_CANCEL CancelRoutine; /* set with IoSetCancelRoutine */
    KPROCESSOR_MODE RequestorMode;
    PVOID HostPrivate;
    IO_STACK_LOCATION Stack; /* the one stack location */
} IRP, *PIRP;

#define IO_NO_INCREMENT 0

#define FILE_DEVICE_UNKNOWN 0x00000022
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define CTL_CODE(type, function, method, access) \
    (((ULONG)(type) << 16) | ((ULONG)(access) << 14) | ((ULONG)(function) << 2) | (ULONG)(method))

/* Kernel objects; their contents are the host's (HostPrivate tells a
 * mutex from an event for KeWaitForSingleObject). */
typedef struct _KMUTEX {
    PVOID HostPrivate;
    ULONG Level;
    LONG OwnerCount; /* recursion depth of the owner */
    PVOID Owner;
} KMUTEX, *PKMUTEX, KMUTANT, *PKMUTANT;

typedef struct _KEVENT {
    PVOID HostPrivate;
    LONG SignalState;
} KEVENT, *PKEVENT;

typedef struct _KSPIN_LOCK_ {
    PVOID HostPrivate;
} KSPIN_LOCK_OBJECT;
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

typedef struct _KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    BOOLEAN Inserted; /* queued and not yet run */
    PVOID HostPrivate;
} KDPC, *PKDPC;

typedef struct _KTIMER {
    PVOID HostPrivate;
    ULONGLONG DueMs;   /* host milliseconds when armed */
    struct _KDPC *Dpc; /* queued when due */
    BOOLEAN Armed;
} KTIMER, *PKTIMER;

typedef struct _KINTERRUPT {
    PKSERVICE_ROUTINE ServiceRoutine;
    PVOID ServiceContext;
    KIRQL SynchronizeIrql;
    ULONG Vector;
    PVOID HostPrivate;
} KINTERRUPT, *PKINTERRUPT;

typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6 } KWAIT_REASON;
typedef enum _MODE { KernelMode = 0, UserMode = 1 } MODE;
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1 } POOL_TYPE;
typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;
typedef enum _INTERFACE_TYPE { Internal = 0, Isa = 1, Eisa = 2, PCIBus = 5 } INTERFACE_TYPE;
typedef enum _BUS_DATA_TYPE { PCIConfiguration = 4 } BUS_DATA_TYPE;
typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 } MEMORY_CACHING_TYPE;
typedef enum _SECTION_INHERIT { ViewShare = 1, ViewUnmap = 2 } SECTION_INHERIT;

/* --- I/O manager --------------------------------------------------------- */

/* Creates a device (name "\Device\<x>", or none) with a zero-filled
 * extension of extensionSize bytes.  exclusive: one open handle at a time
 * (a second create is refused with STATUS_ACCESS_DENIED by the host).  A
 * name in use: STATUS_OBJECT_NAME_COLLISION.  Passive level. */
NTHOST_API NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                                   DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                   PDEVICE_OBJECT *device);
NTHOST_API void IoDeleteDevice(PDEVICE_OBJECT device);
/* "\DosDevices\<x>" -> "\Device\<y>": the name clients open as "\\.\<x>". */
NTHOST_API NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING device);
NTHOST_API NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link);
NTHOST_API PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
/* Ends a request: its status and information go back to the caller.  Any
 * thread, at DISPATCH_LEVEL or below; exactly once per request. */
NTHOST_API void IoCompleteRequest(PIRP irp, char priorityBoost);
/* Marks a request the dispatch routine will answer STATUS_PENDING for. */
NTHOST_API void IoMarkIrpPending(PIRP irp);
/* Sets the routine that cancels the pending request; returns the old one.
 * The cancel routine runs holding the cancel spin lock, which it gives back
 * with IoReleaseCancelSpinLock(irp->CancelIrql). */
NTHOST_API PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
NTHOST_API void IoAcquireCancelSpinLock(PKIRQL irql);
NTHOST_API void IoReleaseCancelSpinLock(KIRQL irql);
/* An error-log entry of size bytes (at least sizeof(IO_ERROR_LOG_PACKET),
 * at most 240), zero-filled; none when no memory (or the injected pool
 * failure).  IoWriteErrorLogEntry writes it as one line of the event log,
 * C:\WINDOWS\SYSTEM32\LOGFILES\EVENTLOG.TXT, with the service name of the
 * object's driver as its source, and frees it. */
typedef struct _IO_ERROR_LOG_PACKET {
    UCHAR MajorFunctionCode;
    UCHAR RetryCount;
    USHORT DumpDataSize;
    USHORT NumberOfStrings;
    USHORT StringOffset;
    USHORT EventCategory;
    NTSTATUS ErrorCode;
    ULONG UniqueErrorValue;
    NTSTATUS FinalStatus;
    ULONG SequenceNumber;
    ULONG IoControlCode;
    LARGE_INTEGER DeviceOffset;
    ULONG DumpData[1];
} IO_ERROR_LOG_PACKET, *PIO_ERROR_LOG_PACKET;
NTHOST_API PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR size);
NTHOST_API void IoWriteErrorLogEntry(PVOID entry);
/* Connects a service routine to an interrupt vector of the simulated PC;
 * it runs on the interrupt thread at synchronizeIrql under the interrupt
 * lock, and answers whether its device interrupted.  Every connection of
 * a vector runs at each delivery, in the order connected.
 * STATUS_INVALID_PARAMETER for a vector outside the PC's lines 1-255,
 * synchronizeIrql below irql, and a vector connected already unless both
 * connections share it; STATUS_INSUFFICIENT_RESOURCES when the host has
 * no room (or a test injects the failure). */
NTHOST_API NTSTATUS IoConnectInterrupt(PKINTERRUPT *interrupt, PKSERVICE_ROUTINE routine, PVOID context,
                                       PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql,
                                       KINTERRUPT_MODE mode, BOOLEAN shareVector, ULONG affinity,
                                       BOOLEAN floatingSave);
NTHOST_API void IoDisconnectInterrupt(PKINTERRUPT interrupt);

/* Devices only the system's administrators open: IoCreateDevice with a
 * security descriptor.  The one descriptor the host knows is
 * SDDL_DEVOBJ_SYS_ALL_ADM_ALL (the system and the administrators all
 * access, nobody else any); the host counts its own user as the
 * administrator, so a create from a process of another user (a member of
 * the installation's group) is refused with STATUS_ACCESS_DENIED.  Any
 * other descriptor, or a null one: STATUS_INVALID_PARAMETER.  classGuid
 * is not used (may be null).  Otherwise as IoCreateDevice. */
#define SDDL_DEVOBJ_SYS_ALL_ADM_ALL u"D:P(A;;GA;;;SY)(A;;GA;;;BA)"
typedef const UNICODE_STRING *PCUNICODE_STRING;
NTHOST_API NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                                         DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                         PCUNICODE_STRING sddl, const void *classGuid, PDEVICE_OBJECT *device);

/* The system's resource map (the simulated PC's): what drivers hold.
 * IoReportResourceUsage replaces what the driver holds (driverList, when
 * given) and what the device holds (deviceList, when device and it are
 * given) with the resources of the list; a list with no resources gives
 * everything back.  Each full descriptor names its bus (Isa, Eisa or
 * PCIBus and a bus number) and holds partial descriptors of port ranges
 * (u.Port: Start, Length in bytes), interrupt lines (u.Interrupt.Level, the
 * line) and memory ranges (u.Memory).  A resource another holds is a
 * conflict: *conflictDetected is TRUE and, without overrideConflict,
 * nothing of the list is held (with it, all that conflicts not).  An
 * interrupt with CmResourceShareShared shares its line with other shared
 * claims.  STATUS_SUCCESS (conflict or not); STATUS_INVALID_PARAMETER for a
 * null driver or conflictDetected, a list shorter than its counts say,
 * another resource type or a bad range, and then nothing changes; a
 * resource the map has not (a line above 15) counts as a conflict.  What a
 * device holds goes back when it is deleted, what a driver holds at its
 * unload.  driverClassName is not used.  PASSIVE_LEVEL.  Without a
 * simulated PC there is no map: every resource is free and nothing is
 * kept. */
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceShareUndetermined 0
#define CmResourceShareDeviceExclusive 1
#define CmResourceShareDriverExclusive 2
#define CmResourceShareShared 3
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1
#define CM_RESOURCE_PORT_MEMORY 0
#define CM_RESOURCE_PORT_IO 1
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Port;
        struct {
            ULONG Level;
            ULONG Vector;
            ULONG Affinity;
        } Interrupt;
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;
typedef struct _CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;
typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
    ULONG InterfaceType; /* INTERFACE_TYPE */
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;
typedef struct _CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
NTHOST_API NTSTATUS IoReportResourceUsage(PUNICODE_STRING driverClassName, PDRIVER_OBJECT driver,
                                          PCM_RESOURCE_LIST driverList, ULONG driverListSize,
                                          PDEVICE_OBJECT device, PCM_RESOURCE_LIST deviceList,
                                          ULONG deviceListSize, BOOLEAN overrideConflict,
                                          PBOOLEAN conflictDetected);

/* --- Kernel --------------------------------------------------------------- */

NTHOST_API KIRQL KeGetCurrentIrql(void);
/* Raise the calling thread's level (newIrql >= current, else it is a
 * fault the host logs and ignores); above DISPATCH_LEVEL the thread holds
 * the interrupt lock. */
NTHOST_API void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
NTHOST_API void KeLowerIrql(KIRQL newIrql);
/* Mutexes: recursive for the owning thread.  Waits: KeWaitForSingleObject
 * on a KMUTEX or KEVENT; timeout null = none, negative = relative in 100 ns
 * units; alertable waits end with STATUS_ALERTED when the thread is
 * alerted (the host alerts a request's thread when its caller cancels,
 * closes or dies).  STATUS_SUCCESS, STATUS_TIMEOUT, STATUS_ALERTED. */
NTHOST_API void KeInitializeMutex(PKMUTEX mutex, ULONG level);
NTHOST_API LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
NTHOST_API void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
NTHOST_API LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
NTHOST_API void KeClearEvent(PKEVENT event);
NTHOST_API NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                          BOOLEAN alertable, PLARGE_INTEGER timeout);
/* Sleeps interval (negative: relative, 100 ns units; host clock); an
 * alertable delay ends early with STATUS_ALERTED. */
NTHOST_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
/* Busy-waits microseconds (host clock); a test hook sees each call. */
NTHOST_API void KeStallExecutionProcessor(ULONG microseconds);
/* DPCs run on the DPC thread, one at a time, at DISPATCH_LEVEL.  Insert
 * answers FALSE when the DPC is queued already.  Any thread. */
NTHOST_API void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
NTHOST_API BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID argument1, PVOID argument2);
NTHOST_API BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
/* One-shot timers: dueTime negative = relative (100 ns units, host
 * clock); when due, the DPC is queued.  Set answers whether it was armed
 * already; Cancel whether it was armed. */
NTHOST_API void KeInitializeTimer(PKTIMER timer);
NTHOST_API BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
NTHOST_API BOOLEAN KeCancelTimer(PKTIMER timer);
/* Spin locks: acquiring raises the thread to DISPATCH_LEVEL (the *AtDpcLevel
 * forms leave the level as it is) and spins, yielding, until the lock is
 * free; releasing lowers to the level given.  Not recursive. */
NTHOST_API void KeInitializeSpinLock(PKSPIN_LOCK lock);
NTHOST_API void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
NTHOST_API void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
NTHOST_API void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
NTHOST_API void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
/* Runs routine(context) holding off the interrupt's service routine. */
NTHOST_API BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);
/* System time in 100 ns units since 1601 (host clock). */
NTHOST_API void KeQuerySystemTime(PLARGE_INTEGER time);

/* --- Executive ------------------------------------------------------------ */

/* Pool: a failure can be injected by tests (nthost/host.h). */
NTHOST_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
NTHOST_API PVOID ExAllocatePool(POOL_TYPE type, SIZE_T size);
NTHOST_API void ExFreePool(PVOID p);

/* --- Run-time library ----------------------------------------------------- */

NTHOST_API void RtlInitUnicodeString(PUNICODE_STRING s, const WCHAR *text);
NTHOST_API NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING to, PANSI_STRING from, BOOLEAN allocate);
NTHOST_API NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING to, PUNICODE_STRING from, BOOLEAN allocate);
NTHOST_API void RtlFreeUnicodeString(PUNICODE_STRING s);
NTHOST_API void RtlFreeAnsiString(PANSI_STRING s);

/* --- Registry over the store ---------------------------------------------- */

/* Keys named "\Registry\Machine\..." (HKEY_LOCAL_MACHINE of the store,
 * compared without case).  Values: KEY_VALUE_PARTIAL_INFORMATION;
 * enumeration: KEY_BASIC_INFORMATION (UTF-16 names).  A buffer too small:
 * STATUS_BUFFER_OVERFLOW / STATUS_BUFFER_TOO_SMALL with *resultLength
 * set; past the last: STATUS_NO_MORE_ENTRIES; a missing key or value:
 * STATUS_OBJECT_NAME_NOT_FOUND. */
#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_KERNEL_HANDLE 0x00000200
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = NULL;     \
    } while (0)
#define KEY_READ 0x20019
#define KEY_ALL_ACCESS 0xF003F
#define MAXIMUM_ALLOWED 0x02000000
#define SECTION_ALL_ACCESS 0x000F001F
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4
typedef enum _KEY_INFORMATION_CLASS { KeyBasicInformation = 0 } KEY_INFORMATION_CLASS;
typedef enum _KEY_VALUE_INFORMATION_CLASS { KeyValuePartialInformation = 2 } KEY_VALUE_INFORMATION_CLASS;
typedef struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength; /* bytes */
    WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;
typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;
NTHOST_API NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTHOST_API NTSTATUS ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length,
                                   PULONG resultLength);
NTHOST_API NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info,
                                    ULONG length, PULONG resultLength);
/* Closes a key or section handle.  A handle that is no open key or section
 * (here and in the calls above): STATUS_INVALID_HANDLE. */
NTHOST_API NTSTATUS ZwClose(HANDLE handle);

/* --- Memory and HAL ------------------------------------------------------- */

/* The simulated PC's bus addresses.  Translation of an address of a bus
 * (Isa, Eisa: bus number 0; PCIBus: the buses the PC has, 0 always):
 * *addressSpace in 1 = I/O port, 0 = memory, and out; FALSE for an
 * address the PC has not (or a failure a test injects). */
NTHOST_API BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS address,
                                          PULONG addressSpace, PPHYSICAL_ADDRESS translated);
/* The vector of a device's interrupt line: the bus level itself (1-255),
 * *irql the line's device level (above DISPATCH_LEVEL, lower lines higher,
 * as on a PC), *affinity 1; 0 for another bus or level 0. */
NTHOST_API ULONG HalGetInterruptVector(INTERFACE_TYPE type, ULONG bus, ULONG level, ULONG vector, PKIRQL irql,
                                       PULONG affinity);
/* PCI configuration space (PCIConfiguration) from offset 0: the bytes
 * copied (at most 256 and length).  slot: device in bits 0-4, function in
 * bits 5-7.  An empty slot of a bus the PC has answers 2 bytes 0xFFFF (no
 * vendor), a bus it has not or another data type 0, as on NT (a scan
 * ends at the first bus answering 0); HalSetBusData writes a filled slot
 * only.  The simulated PC has buses 0-7 as its cards need them; the
 * bytes a driver writes go to the card's model, which may keep others. */
NTHOST_API ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length);
NTHOST_API ULONG HalSetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length);
/* Maps physical memory of the simulated PC into the host; none for an
 * address it has not (or a failure a test injects).  Accesses go through
 * READ_REGISTER_* and kin. */
NTHOST_API PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE cache);
NTHOST_API void MmUnmapIoSpace(PVOID base, SIZE_T length);
/* The physical address of a host address inside a mapping MmMapIoSpace
 * gave (and has not unmapped): the mapping's physical address plus the
 * address's distance from the address it gave.  0 for any other address
 * (pool, stack, null).  Any thread, any level. */
NTHOST_API PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address);
/* The current process: during a request, the process of the client that
 * owns the request's handle (the host tells it, see kh_set_process in
 * nthost/host.h); on any other thread (DPCs, timers, the host's own
 * calls) the host's own process.  Its process id in NT's HANDLE form;
 * never 0.  Any thread, any level. */
NTHOST_API HANDLE PsGetCurrentProcessId(void);
/* "\Device\PhysicalMemory" as a section.  A view mapped into the current
 * process (NtCurrentProcess(), as PsGetCurrentProcessId tells it) belongs
 * to that process: *base receives its 32-bit view id (not an address,
 * never 0), which the client's records carry and kdh_device_view turns
 * into an address of the client; any handle of that process reaches it
 * (kh_view), no handle of another process does.  *offset comes back
 * rounded down to its page and *viewSize up to whole pages, from there;
 * the id names the view from that page on.  A view ends with
 * ZwUnmapViewOfSection (id) in the same process, or when the last handle
 * of its process closes.  STATUS_INVALID_PARAMETER for a range the PC has
 * not (it must lie in one memory region), another process or an id that
 * is no view of the current process; STATUS_INVALID_HANDLE for a handle
 * that is no section.  PASSIVE_LEVEL. */
#define NtCurrentProcess() ((HANDLE)(intptr_t)-1)
NTHOST_API NTSTATUS ZwOpenSection(PHANDLE section, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTHOST_API NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, PVOID type, KPROCESSOR_MODE mode,
                                              PVOID *object, PVOID info);
NTHOST_API void ObDereferenceObject(PVOID object);
NTHOST_API NTSTATUS ZwMapViewOfSection(HANDLE section, HANDLE process, PVOID *base, ULONG_PTR zeroBits,
                                       SIZE_T commitSize, PPHYSICAL_ADDRESS offset, PSIZE_T viewSize,
                                       SECTION_INHERIT inherit, ULONG allocationType, ULONG protect);
NTHOST_API NTSTATUS ZwUnmapViewOfSection(HANDLE process, PVOID base);

/* Ports and registers: the drivers' only road to the simulated PC.  Port
 * numbers and register addresses are those HalTranslateBusAddress and
 * MmMapIoSpace gave; every access reaches the model that owns it. */
NTHOST_API UCHAR READ_PORT_UCHAR(PUCHAR port);
NTHOST_API USHORT READ_PORT_USHORT(PUSHORT port);
NTHOST_API ULONG READ_PORT_ULONG(PULONG port);
NTHOST_API void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);
NTHOST_API void WRITE_PORT_USHORT(PUSHORT port, USHORT value);
NTHOST_API void WRITE_PORT_ULONG(PULONG port, ULONG value);
/* Word strings: count 16-bit accesses of the one port, to or from
 * buffer[0 .. count), in order (as a string instruction). */
NTHOST_API void READ_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count);
NTHOST_API void WRITE_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count);
NTHOST_API UCHAR READ_REGISTER_UCHAR(PUCHAR address);
NTHOST_API USHORT READ_REGISTER_USHORT(PUSHORT address);
NTHOST_API ULONG READ_REGISTER_ULONG(PULONG address);
NTHOST_API void WRITE_REGISTER_UCHAR(PUCHAR address, UCHAR value);
NTHOST_API void WRITE_REGISTER_USHORT(PUSHORT address, USHORT value);
NTHOST_API void WRITE_REGISTER_ULONG(PULONG address, ULONG value);

#ifdef __cplusplus
}

/* ExRaiseStatus raises the status as a structured exception: a C++
 * exception thrown and caught inside the driver's own code (the operation
 * that began the request catches NtRaisedStatus), so none crosses into the
 * host.  A request, DPC or service routine that lets one escape is a driver
 * fault: the host's frame logs it and fails the request with the status. */
struct NtRaisedStatus {
    NTSTATUS status;
};
[[noreturn]] inline void ExRaiseStatus(NTSTATUS status) { throw NtRaisedStatus{status}; }
#endif

#endif

// Error-log entries: one event-log line each, under the driver's service.
#include <cstring>

#include "devices.h"
#include "pc.h"
#include "winhost/logs.h"

namespace nthost {
// Hands out a zeroed packet for the caller to fill in and, when it is written, turns it into an
// event-log record with severity, strings and dump data. A header in front of the packet carries
// the object and size from one call to the other, so only entries allocated here can be written.
// Writing also frees the entry.
bool is_driver_object(PVOID object);
}  // namespace nthost

using namespace nthost;

namespace {

// In front of every entry: the object it was allocated for and its size.
struct EntryHead {
    PVOID object;
    ULONG size;
    // With 8-byte pointers the header takes 16 bytes, which keeps the packet behind it aligned.
    ULONG pad;
};

constexpr UCHAR kMaxEntry = 240;

WORD type_of(NTSTATUS code) {
    // The top two bits hold the severity: 0xC0000001 gives 3, an error. The unsigned cast keeps
    // the shift from copying the sign.
    switch (static_cast<uint32_t>(code) >> 30) {
    case 0: return EVENTLOG_SUCCESS;
    case 1: return EVENTLOG_INFORMATION_TYPE;
    case 2: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_ERROR_TYPE;
    }
}

}  // namespace

extern "C" PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR size) {
    if (!ioObject || size < sizeof(IO_ERROR_LOG_PACKET) || size > kMaxEntry || fault_due(Fault::Pool)) return nullptr;
    auto *head = static_cast<EntryHead *>(std::calloc(1, sizeof(EntryHead) + size));
    if (!head) return nullptr;
    head->object = ioObject;
    head->size = size;
    return head + 1;
}

extern "C" void IoWriteErrorLogEntry(PVOID entry) {
    if (!entry) return;
    auto *head = static_cast<EntryHead *>(entry) - 1;
    auto *p = static_cast<PIO_ERROR_LOG_PACKET>(entry);
    // The object is either a driver or a device; a device leads to its driver, so it must still
    // exist.
    PDRIVER_OBJECT driver = is_driver_object(head->object) ? static_cast<PDRIVER_OBJECT>(head->object)
                                                           : static_cast<PDEVICE_OBJECT>(head->object)->DriverObject;
    const auto *bytes = static_cast<const unsigned char *>(entry);
    std::vector<std::string> strings;
    size_t at = p->StringOffset;
    for (USHORT i = 0; i < p->NumberOfStrings && at + 2 <= head->size; ++i) {
        std::u16string s;
        // Stops at the end of the entry even without a terminator: with size 60, the last unit
        // read is at 58. The copy allows for an odd offset.
        for (; at + 2 <= head->size; at += 2) {
            WCHAR c;
            std::memcpy(&c, bytes + at, 2);
            if (!c) break;
            s.push_back(c);
        }
        at += 2;
        strings.push_back(narrow(reinterpret_cast<const WCHAR *>(s.data()), s.size()));
    }
    std::vector<LPCSTR> texts;
    // Taken only when all strings are stored, as a growing vector moves them and would leave these
    // pointers stale.
    for (auto &s : strings) texts.push_back(s.c_str());
    size_t dumpAt = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    // A dump size beyond the entry drops the dump but keeps the record. The allocator's minimum
    // size keeps the subtraction from wrapping.
    DWORD dump = p->DumpDataSize <= head->size - dumpAt ? p->DumpDataSize : 0;
    HANDLE h = RegisterEventSourceA(nullptr, service_of(driver));
    if (h) {
        ReportEventA(h, type_of(p->ErrorCode), p->EventCategory, static_cast<DWORD>(p->ErrorCode), nullptr,
                     static_cast<WORD>(texts.size()), dump, texts.empty() ? nullptr : texts.data(),
                     dump ? const_cast<unsigned char *>(bytes + dumpAt) : nullptr);
        DeregisterEventSource(h);
    }
    std::free(head);
}

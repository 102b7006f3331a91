// The writer of the kernel log: one event-log entry per line, under the
// log device, and the whole line in the kernel log file.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "os_internal.h"
#include "winhost/paths.h"

namespace {

constexpr size_t kEventChars = 29;
constexpr UCHAR kEntryHead = 50;  // the packet (48 bytes) and the text's NUL
constexpr USHORT kStringOffset = 48;
constexpr NTSTATUS kInformationalMessage = 0x40000001;
const char kLogFolder[] = "C:\\WINDOWS\\SYSTEM32\\LOGFILES";
const char kKernelLog[] = "C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KERNEL.TXT";

void write_event(PDEVICE_OBJECT device, const char *text) {
    size_t n = std::strlen(text);
    if (n > kEventChars) n = kEventChars;
    auto *entry = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(device, static_cast<UCHAR>(kEntryHead + 2 * n)));
    if (!entry) return;
    entry->MajorFunctionCode = 0;
    entry->RetryCount = 0;
    entry->DumpDataSize = 0;
    entry->NumberOfStrings = 1;
    entry->StringOffset = kStringOffset;
    entry->EventCategory = 0;
    entry->ErrorCode = kInformationalMessage;
    entry->UniqueErrorValue = 0;
    entry->FinalStatus = 0;
    entry->SequenceNumber = 0;
    entry->IoControlCode = 0;
    entry->DeviceOffset.QuadPart = 0;
    entry->DumpData[0] = 0;
    auto *wide = reinterpret_cast<WCHAR *>(reinterpret_cast<UCHAR *>(entry) + kStringOffset);
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    wide[n] = 0;
    IoWriteErrorLogEntry(entry);
}

// The service name: the driver's name without "\Driver\".
void service_name(PDEVICE_OBJECT device, char *out, size_t size) {
    std::snprintf(out, size, "kernel");
    if (!device || !device->DriverObject) return;
    const UNICODE_STRING &name = device->DriverObject->DriverName;
    size_t chars = name.Buffer ? name.Length / 2 : 0, start = 0;
    for (size_t i = 0; i < chars; ++i)
        if (name.Buffer[i] == '\\') start = i + 1;
    size_t j = 0;
    for (size_t i = start; i < chars && j + 1 < size; ++i) out[j++] = char(name.Buffer[i] < 128 ? name.Buffer[i] : '?');
    if (j > 0) out[j] = '\0';
}

// Mend: every line also goes whole, with its time and source, to the
// kernel log file, as the event log keeps only its first 29 characters.
// One write per line, so lines of several writers never mix.
void write_file(PDEVICE_OBJECT device, const char *text) {
    char source[64];
    service_name(device, source, sizeof source);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // 100 ns units since 1601 -> milliseconds since 1970 (UTC).
    long long ms = (now.QuadPart - 116444736000000000LL) / 10000;
    using namespace std::chrono;
    sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
    year_month_day ymd(day);
    long long in_day = ms - duration_cast<milliseconds>(day.time_since_epoch()).count();
    char line[400];
    int n = std::snprintf(line, sizeof line, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld\t%s\t", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), in_day / 3600000, in_day / 60000 % 60,
                          in_day / 1000 % 60, in_day % 1000, source);
    for (const char *p = text; *p && n < int(sizeof line) - 2; ++p) line[n++] = *p == '\n' || *p == '\t' ? ' ' : *p;
    line[n++] = '\n';
    char path[4096];
    if (kdh_host_path(kKernelLog, path, sizeof path) != 0) return;
    std::FILE *f = std::fopen(path, "a");
    if (!f && kdh_make_dirs(kLogFolder) == 0) f = std::fopen(path, "a");
    if (!f) return;
    std::setvbuf(f, nullptr, _IOFBF, sizeof line);
    std::fwrite(line, 1, size_t(n), f);
    std::fclose(f);
}

}  // namespace

void pil_os_log_msg(const char *text) {
    if (!text) return;
    PDEVICE_OBJECT device = pil_os::log_device();
    if (device) write_event(device, text);
    write_file(device, text);
}

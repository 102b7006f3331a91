// Mapping a physical range of bus 0 memory into the calling process: a
// shared, read-write, uncached view of the physical memory section.
#include "o_winnt/pil_os.h"
#include "o_winnt/pk_k.h"

namespace {

constexpr const char *kPrefix = "nt_iomap: ";
constexpr ULONG kPageReadWrite = 0x04;
constexpr ULONG kPageNoCache = 0x200;
constexpr uint64_t kPage = 4096;

int failed(const char *step, NTSTATUS status) {
    pil_log << char(1) << kPrefix << step << '\n';
    return NT_SUCCESS(status) ? static_cast<int>(STATUS_INVALID_PARAMETER) : static_cast<int>(status);
}

// Translates a bus 0 memory address; false when the bus has none there.
// *space comes back 0 for memory, 1 for I/O space.
bool translate(uint64_t address, ULONG *space, PHYSICAL_ADDRESS *translated) {
    PHYSICAL_ADDRESS a;
    a.QuadPart = static_cast<LONGLONG>(address);
    *space = 0;
    return HalTranslateBusAddress(Isa, 0, a, space, translated) != FALSE;
}

int map_view(HANDLE section, PHYSICAL_ADDRESS start, uint32_t length, uint32_t *uaddr) {
    PVOID object = nullptr;
    NTSTATUS s = ObReferenceObjectByHandle(section, SECTION_ALL_ACCESS, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(s)) return failed("ObReferenceObjectByHandle failed", s);
    ObDereferenceObject(object);

    if (length == 0 || start.QuadPart < 0) return failed("mappedLength.LowPart == 0", STATUS_SUCCESS);
    const uint64_t first = static_cast<uint64_t>(start.QuadPart);
    // Mend: the range's last byte is translated, not the address just past
    // it, which need not exist on the bus when the range ends where its
    // memory does.
    const uint64_t last = first + length - 1;
    ULONG space_first, space_last;
    PHYSICAL_ADDRESS t_first, t_last;
    if (!translate(first, &space_first, &t_first) || !translate(last, &space_last, &t_last))
        return failed("HalTranslatephysicalAddress failed", STATUS_SUCCESS);
    // Safe form: a range that translates into I/O space is no memory a
    // view can show; it is refused, never handed back as an address.
    if (space_first != 0 || space_last != 0) return failed("the range is in I/O space", STATUS_SUCCESS);
    if (t_last.QuadPart < t_first.QuadPart) return failed("mappedLength.LowPart == 0", STATUS_SUCCESS);
    const uint64_t mapped = static_cast<uint64_t>(t_last.QuadPart - t_first.QuadPart) + 1;
    if (static_cast<uint32_t>(mapped) == 0) return failed("mappedLength.LowPart == 0", STATUS_SUCCESS);
    // The kernel host's view id names the view's first page and carries no
    // offset within it: a range must start on a page.
    if (static_cast<uint64_t>(t_first.QuadPart) % kPage)
        return failed("the range does not start on a page", STATUS_SUCCESS);

    // Safe form: the host maps plain simulated memory only (one memory
    // region holding the whole range); anything else fails here.
    PVOID base = nullptr;
    PHYSICAL_ADDRESS offset = t_first;
    SIZE_T size = static_cast<SIZE_T>(mapped);
    s = ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &size, ViewShare, 0,
                           kPageReadWrite | kPageNoCache);
    if (!NT_SUCCESS(s)) return failed("ZwMapViewOfSection failed", s);
    *uaddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    return 0;
}

}  // namespace

int nt_iomap(PHYSICAL_ADDRESS start, uint32_t length, uint32_t *uaddr) {
    static const char16_t name[] = u"\\Device\\PhysicalMemory";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section = nullptr;
    NTSTATUS s = ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(s)) return failed("ZwOpenSection failed", s);
    int result = map_view(section, start, length, uaddr);
    ZwClose(section);
    return result;
}

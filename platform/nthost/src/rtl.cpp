// Counted strings: UTF-16 and 8-bit text (characters above 0xFF become '?').
#include <cstring>

#include "kstate.h"

// Converts between counted UTF-16 and 8-bit strings, whose lengths are in bytes and exclude the
// terminator. This initializer only points at the caller's text, cut to 0x7FFE characters so that
// 65534 bytes with terminator still fit a USHORT, while the two converters write into the target's
// buffer or a pool block that the matching free call gives back.
extern "C" void RtlInitUnicodeString(PUNICODE_STRING s, const WCHAR *text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    if (n > 0x7FFE) n = 0x7FFE;
    s->Buffer = const_cast<PWSTR>(text);
    s->Length = static_cast<USHORT>(n * 2);
    s->MaximumLength = text ? static_cast<USHORT>(n * 2 + 2) : 0;
}

extern "C" NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING to, PANSI_STRING from, BOOLEAN allocate) {
    if (!to || !from) return STATUS_INVALID_PARAMETER;
    size_t n = from->Length;
    // 32766 characters need 65534 bytes and pass; 32767 would need 65536, which MaximumLength
    // cannot hold.
    if (n * 2 + 2 > 0xFFFF) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        to->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, n * 2 + 2, 0x67727453));
        if (!to->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
        // The terminator is optional in a caller's buffer: 3 characters fit in 6 bytes without
        // one, and get one from 8 bytes up.
        to->MaximumLength = static_cast<USHORT>(n * 2 + 2);
    } else if (to->MaximumLength < n * 2) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // The unsigned cast keeps 0xE9 as 0x00E9 instead of sign-extending it to 0xFFE9.
    for (size_t i = 0; i < n; ++i) to->Buffer[i] = static_cast<unsigned char>(from->Buffer[i]);
    if (to->MaximumLength >= n * 2 + 2) to->Buffer[n] = 0;
    to->Length = static_cast<USHORT>(n * 2);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING to, PUNICODE_STRING from, BOOLEAN allocate) {
    if (!to || !from) return STATUS_INVALID_PARAMETER;
    size_t n = from->Length / 2;
    if (allocate) {
        to->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, n + 1, 0x67727453));
        if (!to->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
        to->MaximumLength = static_cast<USHORT>(n + 1);
    } else if (to->MaximumLength < n) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::string s = nthost::narrow(from->Buffer, n);
    std::memcpy(to->Buffer, s.data(), n);
    if (to->MaximumLength > n) to->Buffer[n] = 0;
    to->Length = static_cast<USHORT>(n);
    return STATUS_SUCCESS;
}

// Meant for strings whose Buffer came from the pool, as with allocate set, not for ones set by
// RtlInitUnicodeString.
extern "C" void RtlFreeUnicodeString(PUNICODE_STRING s) {
    if (!s) return;
    ExFreePool(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

extern "C" void RtlFreeAnsiString(PANSI_STRING s) {
    if (!s) return;
    ExFreePool(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

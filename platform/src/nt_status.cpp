// NT statuses as Win32 errors, the way NT maps them for the callers of
// CreateFileA, ReadFile, WriteFile and DeviceIoControl.
#include "device_file.h"

namespace winhost {

DWORD nt_status_to_win32(int32_t status) {
    struct Entry {
        uint32_t status;
        DWORD error;
    };
    static constexpr Entry kTable[] = {
        {0xC0000001u, ERROR_GEN_FAILURE},          // STATUS_UNSUCCESSFUL
        {0xC0000002u, ERROR_INVALID_FUNCTION},     // STATUS_NOT_IMPLEMENTED
        {0xC0000008u, ERROR_INVALID_HANDLE},       // STATUS_INVALID_HANDLE
        {0xC000000Du, ERROR_INVALID_PARAMETER},    // STATUS_INVALID_PARAMETER
        {0xC000000Eu, ERROR_FILE_NOT_FOUND},       // STATUS_NO_SUCH_DEVICE
        {0xC0000010u, ERROR_INVALID_FUNCTION},     // STATUS_INVALID_DEVICE_REQUEST
        {0xC0000022u, ERROR_ACCESS_DENIED},        // STATUS_ACCESS_DENIED
        {0xC0000023u, ERROR_INSUFFICIENT_BUFFER},  // STATUS_BUFFER_TOO_SMALL
        {0xC0000033u, ERROR_INVALID_NAME},         // STATUS_OBJECT_NAME_INVALID
        {0xC0000034u, ERROR_FILE_NOT_FOUND},       // STATUS_OBJECT_NAME_NOT_FOUND
        {0xC0000035u, ERROR_ALREADY_EXISTS},       // STATUS_OBJECT_NAME_COLLISION
        {0xC000009Au, ERROR_NO_SYSTEM_RESOURCES},  // STATUS_INSUFFICIENT_RESOURCES
        {0xC000009Du, ERROR_DEVICE_NOT_CONNECTED}, // STATUS_DEVICE_NOT_CONNECTED
        {0xC00000B5u, ERROR_SEM_TIMEOUT},          // STATUS_IO_TIMEOUT
        {0xC0000120u, ERROR_OPERATION_ABORTED},    // STATUS_CANCELLED
        {0x80000005u, ERROR_MORE_DATA},            // STATUS_BUFFER_OVERFLOW
        {0x80000011u, ERROR_BUSY},                 // STATUS_DEVICE_BUSY
    };
    const uint32_t s = static_cast<uint32_t>(status);
    for (const Entry &e : kTable)
        if (e.status == s) return e.error;
    // Success and information statuses; other warnings pass as success too.
    if ((s >> 30) != 3u) return ERROR_SUCCESS;
    return ERROR_GEN_FAILURE;
}

}  // namespace winhost

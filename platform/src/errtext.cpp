// The texts of the system error numbers the layer gives.
#include <cstring>

#include "winhost/errtext.h"

namespace {

// Pairs an error number with its text, stored without a line end because FormatMessageA appends
// one.
struct ErrText {
    DWORD code;
    const char *text;
};

// Searched from the top, so the order of rows doesn't matter as long as no code appears twice. A
// code without a row makes FormatMessageA fail.
const ErrText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

}  // namespace

// Copies the text of message_id into the caller's buffer and returns its length without the
// terminator, or 0 with the reason in the last error. The message source, language and argument
// list are ignored.
extern "C" DWORD FormatMessageA(DWORD flags, const void *, DWORD message_id, DWORD, LPSTR buf, DWORD size,
                                va_list *) {
    // FORMAT_MESSAGE_IGNORE_INSERTS is optional, since the texts are copied without expanding
    // inserts. Other extra flags are refused: with FORMAT_MESSAGE_ALLOCATE_BUFFER, for one, buf
    // would be the address of a pointer and not the text buffer used here.
    if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) != FORMAT_MESSAGE_FROM_SYSTEM || !buf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const ErrText &e : kTexts) {
        if (e.code != message_id) continue;
        const size_t n = std::strlen(e.text) + 2;  // with "\r\n"
        // The terminator needs one byte more than n: "Access is denied." has 17 characters, so n
        // is 19 and size must be at least 20. A short buffer is left untouched, not given a cut
        // text.
        if (n + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buf, e.text, n - 2);
        // Three bytes take in the literal's own terminator, which lands at buf[n].
        std::memcpy(buf + n - 2, "\r\n", 3);
        return static_cast<DWORD>(n);
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

// The channel operations of both sides (see mellowpath/pipem.h).
#include "mellowpath/pipem.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winhost/filemap.h"
#include "winhost/process.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace {

// Passes one request and one reply at a time through a mapped block, with two events as signals
// and a mutex that the caller holds for the round trip. Create and open fill a record step by
// step, and release undoes whatever steps were reached. A call numbers its request and loops on
// the reply event until the block shows that number with the reply bit. On the server side
// ReadNamedPipeM keeps the number in the record for WriteNamedPipeM to send back, so each read
// must come before its reply.
constexpr DWORD kReplyBit = 0x80000000u;
constexpr DWORD kNumberMask = 0x7FFFFFFFu;
constexpr size_t kNumberOffset = PIPEM_BLOCK_SIZE - 4;
constexpr size_t kServerOffset = PIPEM_BLOCK_SIZE - 8;
// The longest message ends at byte 248, exactly where the server's id begins; a larger limit would
// let a message overwrite the id.
static_assert(PIPEM_MESSAGE_MAX <= kServerOffset);

pipem_message_fn g_message = nullptr;

void message(const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (g_message) {
        g_message(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

int last_error() { return static_cast<int>(GetLastError()); }

// The number is written after the message and read before it, so a side
// that sees a number sees the whole message written with it.
DWORD number_of(const PipeM *p) {
    DWORD n;
    std::memcpy(&n, p->view + kNumberOffset, sizeof n);
    std::atomic_thread_fence(std::memory_order_acquire);
    return n;
}

void set_number(PipeM *p, DWORD n) {
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(p->view + kNumberOffset, &n, sizeof n);
}

// The longest suffix has three characters, so an accepted name of 252 gives object names of at
// most 255.
bool bad_name(const char *name) {
    if (!name || std::strlen(name) > PIPEM_NAME_MAX) {
        SetLastError(ERROR_INVALID_NAME);
        return true;
    }
    return false;
}

// Replaces any earlier id, so a server that opens existing objects becomes the one that callers
// check.
void set_server(PipeM *p, DWORD pid) {
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(p->view + kServerOffset, &pid, sizeof pid);
}

// Whether the channel's server has ended (a channel that names none is
// taken to have one).
bool server_gone(const PipeM *p) {
    DWORD pid;
    std::memcpy(&pid, p->view + kServerOffset, sizeof pid);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Id 0 covers the gap in which a client has mapped a new block but the server has not yet
    // written its id.
    return pid != 0 && !kdh_process_alive(pid);
}

// Closes what the record holds and frees it, keeping the last error of the
// failure that led here.
void release(PipeM *p) {
    const DWORD err = GetLastError();
    if (p->view) UnmapViewOfFile(p->view);
    // Handles of steps not reached are still null from calloc and are skipped.
    for (HANDLE h : {p->mapping, p->mutex, p->inEvent, p->outEvent})
        if (h) CloseHandle(h);
    std::free(p);
    SetLastError(err);
}

PipeM *new_record(const char *call) {
    auto *p = static_cast<PipeM *>(std::calloc(1, sizeof(PipeM)));
    if (!p) message("ERROR, %s, malloc failed\n", call);
    return p;
}

// The request goes into a block rewritten whole: what a caller that died
// or gave up left there is never read as part of it.
void write_request(PipeM *p, const void *request, DWORD length, DWORD number) {
    // Clears a signal left by an earlier reply, which would otherwise end the coming wait at once.
    ResetEvent(p->inEvent);
    // The fill stops before byte 248, so the server's id survives and the old number stays until
    // set_number replaces it.
    std::memset(p->view, 0, kServerOffset);
    if (length) std::memcpy(p->view, request, length);
    set_number(p, number);
    // Signalled last, so a server woken by the event finds the request and its number in place.
    SetEvent(p->outEvent);
}

}  // namespace

extern "C" {

void pipem_set_message_fn(pipem_message_fn fn) { g_message = fn; }

PipeM *CreateNamedPipeM(const char *name) {
    if (bad_name(name)) return nullptr;
    const std::string n = name;
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) {
        message("ERROR, CreateNamedPipeM, InitializeSecurityDescriptor failed, error = %d\n", last_error());
        return nullptr;
    }
    // The design's null access list; the host layer's objects stay
    // owner-and-group whatever the descriptor says.
    if (!SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
        message("ERROR, CreateNamedPipeM, SetSecurityDescriptorDacl failed, error = %d\n", last_error());
        return nullptr;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, TRUE};
    PipeM *p = new_record("CreateNamedPipeM");
    if (!p) return nullptr;
    // Each failed step prints its own line and falls through to the shared release below.
    if (!(p->mutex = CreateMutexA(&sa, FALSE, (n + "sem").c_str()))) {
        message("ERROR, CreateNamedPipeM, CreateMutex failed, error = %d\n", last_error());
    } else if (!(p->outEvent = CreateEventA(&sa, TRUE, FALSE, (n + "out").c_str()))) {
        message("ERROR, CreateNamedPipeM, CreateEvent 'out' failed, error = %d\n", last_error());
    } else if (!(p->inEvent = CreateEventA(&sa, TRUE, FALSE, (n + "in").c_str()))) {
        message("ERROR, CreateNamedPipeM, CreateEvent 'in' failed, error = %d\n", last_error());
    } else if (!(p->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, PIPEM_BLOCK_SIZE,
                                                 (n + "shm").c_str()))) {
        message("ERROR, CreateNamedPipeM, CreateFileMapping failed, error = %d\n", last_error());
    } else if (!(p->view = static_cast<unsigned char *>(
                     MapViewOfFile(p->mapping, FILE_MAP_ALL_ACCESS, 0, 0, PIPEM_BLOCK_SIZE)))) {
        message("ERROR, CreateNamedPipeM, MapViewOfFile failed, error = %d\n", last_error());
    } else {
        // Only the id is written: on a block that already existed the transaction number stays,
        // and clients go on counting from it.
        set_server(p, GetCurrentProcessId());
        return p;
    }
    release(p);
    return nullptr;
}

PipeM *OpenNamedPipeM(const char *name) {
    if (bad_name(name)) return nullptr;
    const std::string n = name;
    PipeM *p = new_record("OpenNamedPipeM");
    if (!p) return nullptr;
    // The server creates the mutex first and the block last, so an open during its start can find
    // the mutex and still fail at a later object.
    if (!(p->mutex = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, (n + "sem").c_str()))) {
        message("ERROR, OpenNamedPipeM, OpenMutex failed, error = %d\n", last_error());
    } else if (!(p->outEvent = OpenEventA(EVENT_ALL_ACCESS, TRUE, (n + "out").c_str())) ||
               !(p->inEvent = OpenEventA(EVENT_ALL_ACCESS, TRUE, (n + "in").c_str()))) {
        message("ERROR, OpenNamedPipeM, OpenEvent failed, error = %d\n", last_error());
    } else if (!(p->mapping = OpenFileMappingA(FILE_MAP_WRITE, TRUE, (n + "shm").c_str()))) {
        message("ERROR, OpenNamedPipeM, OpenFileMapping failed, error = %d\n", last_error());
    } else if (!(p->view = static_cast<unsigned char *>(
                     MapViewOfFile(p->mapping, FILE_MAP_ALL_ACCESS, 0, 0, PIPEM_BLOCK_SIZE)))) {
        message("ERROR, OpenNamedPipeM, MapViewOfFile failed, error = %d\n", last_error());
    } else {
        return p;
    }
    release(p);
    return nullptr;
}

int CallNamedPipeM(PipeM *pipe, const void *request, DWORD request_length, void *reply, DWORD reply_length,
                   DWORD timeout_ms) {
    return CallNamedPipeMUntil(pipe, request, request_length, reply, reply_length, timeout_ms, nullptr);
}

int CallNamedPipeMUntil(PipeM *pipe, const void *request, DWORD request_length, void *reply, DWORD reply_length,
                        DWORD timeout_ms, HANDLE abort) {
    if (!pipe || request_length > PIPEM_MESSAGE_MAX || reply_length > PIPEM_MESSAGE_MAX ||
        (!request && request_length) || (!reply && reply_length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 1;
    }
    // Waits for object, or for abort when one is given: WAIT_OBJECT_0 + 1
    // then stands for the abort.
    auto wait = [abort](HANDLE object, DWORD ms) {
        if (!abort) return WaitForSingleObject(object, ms);
        // The object comes first because the lowest signalled index is reported: a reply that is
        // already there wins over an abort.
        const HANDLE both[2] = {object, abort};
        return WaitForMultipleObjects(2, both, FALSE, ms);
    };
    DWORD w = wait(pipe->mutex, timeout_ms);
    // An abandoned mutex is owned by this thread like any other; the block's contents do not
    // matter, as write_request rewrites them.
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED_0) {
        if (w == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
        if (abort && w == WAIT_OBJECT_0 + 1) SetLastError(ERROR_OPERATION_ABORTED);
        return 1;
    }
    if (server_gone(pipe)) {
        // Released before the error is set, so that the release cannot replace the error the
        // caller reads.
        ReleaseMutex(pipe->mutex);
        SetLastError(ERROR_BROKEN_PIPE);
        return 1;
    }
    // Dropping the reply bit lets the count go on from a request or a reply: 0x80000005 gives 6.
    // After 0x7FFFFFFF the sum exceeds the mask and wraps to 1, so 0 is not used.
    DWORD number = (number_of(pipe) & kNumberMask) + 1;
    if (number > kNumberMask) number = 1;
    write_request(pipe, request, request_length, number);
    // The reply gets its own full limit after the mutex wait, so a call can last about twice
    // timeout_ms. The start is taken once, so sending again does not extend it.
    const DWORD begun = GetTickCount();
    for (;;) {
        DWORD left = INFINITE;
        if (timeout_ms != INFINITE) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 32 ms.
            const DWORD spent = GetTickCount() - begun;
            left = spent < timeout_ms ? timeout_ms - spent : 0;
        }
        // In slices, looking at the server between them.
        w = wait(pipe->inEvent, left < PIPEM_SERVER_LOOK_MS ? left : PIPEM_SERVER_LOOK_MS);
        // With 250 ms left the slices are 100, 100 and 50 ms. Only a slice with more than 100 ms
        // left may be repeated; the last one ends the call.
        if (w == WAIT_TIMEOUT && left > PIPEM_SERVER_LOOK_MS && !server_gone(pipe)) continue;
        if (w != WAIT_OBJECT_0) {
            // A timeout with more than 100 ms left gets here only because server_gone ended the
            // loop, hence the broken pipe; in the last slice it is the caller's limit. The error
            // is saved before ReleaseMutex can change it.
            DWORD err = w == WAIT_TIMEOUT ? static_cast<DWORD>(left > PIPEM_SERVER_LOOK_MS ? ERROR_BROKEN_PIPE : ERROR_TIMEOUT)
                                          : GetLastError();
            if (abort && w == WAIT_OBJECT_0 + 1) err = ERROR_OPERATION_ABORTED;
            ReleaseMutex(pipe->mutex);
            SetLastError(err);
            return 1;
        }
        // Reset before the number is read: a reply that arrives in between sets the event again
        // and wakes the next wait, whereas a later reset could erase its signal.
        ResetEvent(pipe->inEvent);
        if (number_of(pipe) == (number | kReplyBit)) break;
        // A late reply to an earlier caller's request, which may have
        // overwritten ours: send ours again.
        write_request(pipe, request, request_length, number);
    }
    // Copied while the mutex is held, since the next client clears the block. Bytes past what the
    // server wrote still hold the request.
    if (reply_length) std::memcpy(reply, pipe->view, reply_length);
    ReleaseMutex(pipe->mutex);
    return 0;
}

// The handle still belongs to the record, which closes it; callers only wait on it.
HANDLE GetNamedPipeMEvent(PipeM *pipe) { return pipe ? pipe->outEvent : nullptr; }

BOOL ReadNamedPipeM(PipeM *pipe, void *buffer, DWORD length) {
    if (!pipe || length > PIPEM_MESSAGE_MAX || (!buffer && length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reset before the block is read, so a request that arrives during the read signals again.
    ResetEvent(pipe->outEvent);
    const DWORD number = number_of(pipe);
    if (number & kReplyBit) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    pipe->transaction = number;
    // The request's length is not sent; bytes past its end read as zero because write_request
    // cleared them.
    if (length) std::memcpy(buffer, pipe->view, length);
    return TRUE;
}

BOOL WriteNamedPipeM(PipeM *pipe, const void *buffer, DWORD length) {
    if (!pipe || length > PIPEM_MESSAGE_MAX || (!buffer && length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (length) std::memcpy(pipe->view, buffer, length);
    // Request 5 is answered as 0x80000005. Before any read the record holds 0, and the resulting
    // 0x80000000 matches no client, as their numbers start at 1.
    set_number(pipe, pipe->transaction | kReplyBit);
    return SetEvent(pipe->inEvent);
}

// The record is freed here, so no other thread may still be using it or waiting on its event.
void CloseNamedPipeM(PipeM *pipe) {
    if (pipe) release(pipe);
}

}  // extern "C"

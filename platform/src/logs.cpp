// The debugger output and the event log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "file_util.h"
#include "handles.h"
#include "text_util.h"
#include "winhost/logs.h"
#include "winhost/paths.h"

namespace winhost {
namespace {

const char kEventLogFile[] = "C:\\WINDOWS\\SYSTEM32\\LOGFILES\\EVENTLOG.TXT";

struct DebugSink {
    std::mutex mu;
    std::optional<std::string> target;  // set by kdh_set_debug_output
};

// The sink is allocated on first use and never deleted, so debug output from destructors at
// process exit still finds a live mutex.
DebugSink &debug_sink() {
    static DebugSink *s = new DebugSink;
    return *s;
}

// Appends text in one write, so lines of several processes never mix; makes
// the file's folder when it is missing.
bool append(const std::string &host_path, const std::string &text) {
    int fd = open_group_file(host_path, O_WRONLY | O_APPEND);
    if (fd < 0 && errno == ENOENT) {
        size_t slash = host_path.rfind('/');
        if (slash != std::string::npos && slash > 0 && make_dirs(host_path.substr(0, slash)) == 0)
            fd = open_group_file(host_path, O_WRONLY | O_APPEND);
    }
    if (fd < 0) return false;
    // A short write counts as failure and is not retried, though the bytes already written stay in
    // the file.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

struct EventSource : Object {
    explicit EventSource(std::string s) : Object(Kind::EventSource), source(std::move(s)) {}
    std::string source;
};

// A null result marks an unknown type, which is how ReportEventA tells a bad argument from the six
// types it accepts.
const char *type_word(WORD type) {
    switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    case EVENTLOG_AUDIT_SUCCESS: return "audit success";
    case EVENTLOG_AUDIT_FAILURE: return "audit failure";
    default: return nullptr;
    }
}

// Tabs and line ends would break the line's fields.
std::string field(const char *s) {
    // A null string becomes an empty field.
    std::string r = s ? s : "";
    for (char &c : r)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return r;
}

BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

}  // namespace
}  // namespace winhost

using namespace winhost;

extern "C" {

// The target is copied under the lock and the text is written after its release, so slow output
// does not hold up kdh_set_debug_output. Failures are dropped, since there is no result to carry
// them.
void OutputDebugStringA(LPCSTR text) {
    if (!text || !*text) return;
    std::string target;
    {
        DebugSink &s = debug_sink();
        std::lock_guard<std::mutex> lock(s.mu);
        // A set target wins over KDIO_DEBUG_OUTPUT even when it is empty, so setting "" turns
        // output off, while setting null gives the choice back to the environment.
        if (s.target) {
            target = *s.target;
        } else if (const char *env = std::getenv("KDIO_DEBUG_OUTPUT")) {
            target = env;
        }
    }
    if (target.empty()) return;
    if (target == "stderr") {
        (void)!::write(2, text, std::char_traits<char>::length(text));
        return;
    }
    char host[4096];
    if (kdh_host_path(target.c_str(), host, sizeof host) == 0) append(host, text);
}

void kdh_set_debug_output(const char *target) {
    DebugSink &s = debug_sink();
    std::lock_guard<std::mutex> lock(s.mu);
    if (target) s.target = target;
    else s.target.reset();
}

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
    if ((server && *server) || !source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The name goes through field once here, so ReportEventA can put it into a line without a
    // stray tab shifting the later columns.
    return add_handle(std::make_shared<EventSource>(field(source)));
}

BOOL DeregisterEventSource(HANDLE source) {
    if (!find_as<EventSource>(source, Kind::EventSource)) return FALSE;
    remove_handle(source);
    return TRUE;
}

// Builds the whole line in memory so that append gets it in one piece. Seven fields are parted by
// tabs, the last two possibly empty: time, source, type, category, id, strings, data. Category 2,
// id 5, strings "a" and "b" and the bytes 1F A0 give 2, 0x00000005, a | b and 1FA0.
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, void *, WORD num_strings,
                  DWORD data_size, LPCSTR *strings, LPVOID data) {
    auto src = find_as<EventSource>(source, Kind::EventSource);
    if (!src) return FALSE;
    const char *word = type_word(type);
    if (!word || (num_strings && !strings) || (data_size && !data)) return fail(ERROR_INVALID_PARAMETER);

    char stamp[32];
    time_t now = std::time(nullptr);
    struct tm tmv;
    ::localtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", event_id);
    std::string line = std::string(stamp) + '\t' + src->source + '\t' + word + '\t' + std::to_string(category) +
                       '\t' + id + '\t';
    for (WORD i = 0; i < num_strings; ++i) {
        if (i) line += " | ";
        line += field(strings[i]);
    }
    line += '\t';
    static const char hex[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < data_size; ++i) {
        BYTE b = static_cast<const BYTE *>(data)[i];
        line += hex[b >> 4];
        line += hex[b & 15];
    }
    line += '\n';

    char path[4096];
    if (kdh_host_path(kEventLogFile, path, sizeof path) != 0 || !append(path, line))
        return fail(ERROR_WRITE_FAULT);
    return TRUE;
}

// Returns the length without the terminator on success, and 0 when the path cannot be mapped. A
// null or short buffer stays untouched and the size needed comes back: a path of 30 characters
// gives 31 for size 30, and 30 for size 31.
UINT kdh_event_log_path(char *buf, UINT size) {
    char path[4096];
    if (kdh_host_path(kEventLogFile, path, sizeof path) != 0) return 0;
    UINT len = static_cast<UINT>(std::char_traits<char>::length(path));
    if (!buf || size <= len) return len + 1;
    for (UINT i = 0; i <= len; ++i) buf[i] = path[i];
    return len;
}

}  // extern "C"

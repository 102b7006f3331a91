// The engine's log: lines go to the debugger output or to TOVL's log
// through its entry tovl_put_log, bound by name at the first line.
#include "kdvisa/errlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kdvisa/oslayer.h"
#include "kdvisa/visaconfig.h"
#include "winhost/logs.h"

namespace {

typedef int (*PutLogFn)(const char *line);

std::once_flag modeOnce;
kdvisa::LoggingMode mode = kdvisa::LOG_OFF;

std::atomic<PutLogFn> tovlPutLog{nullptr};
std::atomic<bool> fallBack{false};
std::atomic<bool> binding{false};

// Longest TOVL line text on Windows NT and the width of continuation lines.
constexpr int NT_TEXT = 220;
constexpr size_t CHUNK = 76;

kdvisa::LoggingMode loggingMode() {
    std::call_once(modeOnce, [] {
        // Nothing to read, and nothing made in a root that holds no store.
        if (!storePresent()) return;
        RegVISAConfig config;
        RegVISAInfo info(&config);
        mode = static_cast<kdvisa::LoggingMode>(info.getLoggingMode());
    });
    return mode;
}

std::string vformat(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), format, args);
    s.resize(static_cast<size_t>(n));
    return s;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

// The loaded-library list and TOVL's library change only under the VISA
// lock (the last manager close unloads it), and lines are also written by
// checks that run before the lock is taken: binding and calling the entry
// therefore hold the lock, which nests for callers that have it already.
struct VisaLockHeld {
    VisaLockHeld() { osCritEnter(); }
    ~VisaLockHeld() { osCritLeave(); }
};

void writeLine(const std::string &text) {
    VisaLockHeld held;
    std::string prefix = format("pid=0x%08lx, tid=%08lx ", (unsigned long)osGetProcessID(),
                                (unsigned long)osGetThreadID());
    std::string stamp = kdvisa::timeStamp();
    if (loggingMode() == kdvisa::LOG_DEBUGGER || fallBack || binding) {
        OutputDebugStringA(("VISA: " + prefix + stamp + ": " + text + "\n").c_str());
        return;
    }
    PutLogFn put = tovlPutLog;
    if (!put) {
        binding = true;
        void *entry = nullptr;
        ViStatus s = osLoadEntryPoint("tovl32.dll", "tovl_put_log", &entry, 0);
        binding = false;
        if (s != VI_SUCCESS || !entry) {
            // For good: this line and every later one go to the debugger.
            fallBack = true;
            OutputDebugStringA(("VISA: " + prefix + stamp + ": " + text + "\n").c_str());
            return;
        }
        put = reinterpret_cast<PutLogFn>(entry);
        tovlPutLog = put;
    }
    OsType os = OS_UNKNOWN;
    GetHardwareType::getOsType(&os);
    if (os == OS_WINNT) {
        put(format("VISA: %s: %.*s", stamp.c_str(), NT_TEXT, text.c_str()).c_str());
        return;
    }
    put(format("VISA: %s%s:", prefix.c_str(), stamp.c_str()).c_str());
    size_t pos = 0;
    while (text.size() - pos > CHUNK) {
        put(format("   %.76s", text.c_str() + pos).c_str());
        pos += CHUNK;
    }
    put(format("   %.76s", text.c_str() + pos).c_str());
}

}  // namespace

namespace kdvisa {
LoggingMode loggingModeFromText(const char *text) {
    static const char *const tovl[] = {"TOVL", "standard", "default"};
    static const char *const ods[] = {"OutputDebugString", "ODS", "outputdebugstring", "OUTPUTDEBUGSTRING"};
    for (const char *t : tovl)
        if (std::strcmp(text, t) == 0) return LOG_TOVL;
    for (const char *t : ods)
        if (std::strcmp(text, t) == 0) return LOG_DEBUGGER;
    return LOG_OFF;
}
}  // namespace kdvisa

extern "C" ViStatus errLog(ViStatus status, const char *fmt, ...) {
    if (status >= 0 || status == VI_ERROR_ATTR_READONLY || loggingMode() == kdvisa::LOG_OFF) return status;
    va_list args;
    va_start(args, fmt);
    std::string message = vformat(fmt, args);
    va_end(args);
    writeLine(format("Error=%lx,\"%s\": ", (unsigned long)(ViUInt32)status, lookupErrorMsg(status)) + message);
    return status;
}

extern "C" void warnLog(const char *fmt, ...) {
    if (loggingMode() == kdvisa::LOG_OFF) return;
    va_list args;
    va_start(args, fmt);
    std::string message = vformat(fmt, args);
    va_end(args);
    writeLine(message);
}

extern "C" void logForgetTovlEntry(void) {
    tovlPutLog = nullptr;
    fallBack = false;
    binding = false;
}

std::string kdvisa::timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%b %e %H:%M:%S", &tm);
    return buf;
}

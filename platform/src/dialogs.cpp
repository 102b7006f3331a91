// Message boxes: written to the debugger output and the event log, kept
// for tests, never waiting for anyone.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "winhost/dialogs.h"
#include "winhost/logs.h"

namespace {

// Keeps the latest box under one mutex: MessageBoxA overwrites the texts and style and raises
// count, and kdh_last_message_box reads them under the same lock, so a reader never mixes two
// boxes.
struct LastBox {
    std::mutex mu;
    UINT count = 0;
    std::string caption, text;
    UINT style = 0;
};

LastBox &last_box() {
    // Never freed, so a box raised while static objects are being destroyed still finds a live
    // mutex and strings.
    static LastBox *b = new LastBox;
    return *b;
}

void copy_out(const std::string &s, char *out, UINT size) {
    if (!out || !size) return;
    // Leaves room for the terminator: "Error" with size 4 becomes "Err".
    const size_t n = std::min<size_t>(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" HWND GetFocus(void) { return nullptr; }

extern "C" int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    const std::string t = text ? text : "", c = caption ? caption : "";
    char line[64];
    std::snprintf(line, sizeof line, " (style 0x%X)\n", type);
    OutputDebugStringA((c + ": " + t + line).c_str());
    if (HANDLE source = RegisterEventSourceA(nullptr, c.c_str())) {
        // The mask keeps the icon bits and drops the button bits: 0x14, MB_ICONHAND with MB_YESNO,
        // is logged as an error.
        const WORD kind = (type & 0xF0u) == MB_ICONHAND           ? EVENTLOG_ERROR_TYPE
                          : (type & 0xF0u) == MB_ICONEXCLAMATION ? EVENTLOG_WARNING_TYPE
                                                                 : EVENTLOG_INFORMATION_TYPE;
        LPCSTR strings[] = {t.c_str()};
        ReportEventA(source, kind, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
    LastBox &b = last_box();
    std::lock_guard g(b.mu);
    ++b.count;
    b.caption = c;
    b.text = t;
    b.style = type;
    // The answer is IDOK even when the style asks for other buttons.
    return IDOK;
}

extern "C" UINT kdh_last_message_box(char *caption, UINT caption_size, char *text, UINT text_size, UINT *style) {
    LastBox &b = last_box();
    std::lock_guard g(b.mu);
    copy_out(b.caption, caption, caption_size);
    copy_out(b.text, text, text_size);
    if (style) *style = b.style;
    // A count of 0 means no box yet; a rise shows a new box even when its text repeats.
    return b.count;
}

// Installing and removing the service FWSERVICE.
#include <cstdio>

#include "service_program.h"
#include "winhost/errtext.h"
#include "winhost/process.h"
#include "winhost/service.h"
#include "winhost/wintime.h"

namespace linksvc {
namespace {

constexpr int kStopSeconds = 60;  // at most this many dots

}  // namespace

std::string error_text(LONG code) {
    char text[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    // Room for the code as well: " (0x" and eight digits and ")".
    if (n == 0 || n + 14 > sizeof text) return "";
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    char out[300];
    std::snprintf(out, sizeof out, "%s (0x%x)", s.c_str(), static_cast<unsigned>(code));
    return out;
}

int install_service() {
    // The image is this program's path as an argument vector's first
    // element: the host starts it without a shell, so it takes no quotes.
    char path[4096];
    if (LONG r = kdh_program_file(path, sizeof path)) {
        std::printf("Unable to install %s - %s\n", kServiceDisplay, error_text(r).c_str());
        return 1;
    }
    if (LONG r = kdh_service_install(kServiceName, kServiceDisplay, path, SERVICE_AUTO_START)) {
        std::printf("CreateService failed - %s\n", error_text(r).c_str());
        return 1;
    }
    std::printf("%s installed.\n", kServiceDisplay);
    return 0;
}

int remove_service() {
    DWORD state = SERVICE_STOPPED;
    if (LONG r = kdh_service_status(kServiceName, &state, nullptr)) {
        std::printf("OpenService failed - %s\n", error_text(r).c_str());
        return 1;
    }
    if (state != SERVICE_STOPPED) {
        std::printf("Stopping %s.", kServiceDisplay);
        std::fflush(stdout);
        kdh_service_stop(kServiceName, 0);  // asks; the dots wait
        Sleep(1000);
        for (int i = 0; i < kStopSeconds; ++i) {
            if (kdh_service_status(kServiceName, &state, nullptr) != 0 || state == SERVICE_STOPPED) break;
            std::printf(".");
            std::fflush(stdout);
            Sleep(1000);
        }
        kdh_service_status(kServiceName, &state, nullptr);
        if (state == SERVICE_STOPPED)
            std::printf("\n%s stopped.\n", kServiceDisplay);
        else
            std::printf("\n%s failed to stop.\n", kServiceDisplay);
    }
    if (LONG r = kdh_service_remove(kServiceName)) {
        std::printf("DeleteService failed - %s\n", error_text(r).c_str());
        return 1;
    }
    std::printf("%s removed.\n", kServiceDisplay);
    return 0;
}

}  // namespace linksvc

// A daemon for the service tests: runs until it is told to stop.  With
// KDH_TEST_SERVICE_FAIL set it ends before it reports running; with
// KDH_TEST_SERVICE_PENDING_MS it stays start pending that long first.
#include <cstdlib>

#include "winhost/winhost.h"

int main(int argc, char **argv) {
    if (argc != 2 || std::getenv("KDH_TEST_SERVICE_FAIL")) return 1;
    HANDLE stop = nullptr;
    if (const char *ms = std::getenv("KDH_TEST_SERVICE_PENDING_MS")) {
        if (kdh_service_begin_pending(argv[1], &stop) != ERROR_SUCCESS) return 3;
        Sleep(static_cast<DWORD>(std::atoi(ms)));  // a slow start, as the test asks
        if (kdh_service_running(argv[1]) != ERROR_SUCCESS) return 4;
    } else if (kdh_service_begin(argv[1], &stop) != ERROR_SUCCESS) {
        return 3;
    }
    WaitForSingleObject(stop, INFINITE);
    kdh_service_end(argv[1]);
    CloseHandle(stop);
    return 0;
}

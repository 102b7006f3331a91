// A daemon for the service tests: runs until it is told to stop.  With
// KDH_TEST_SERVICE_FAIL set it ends before it reports running.
#include <cstdlib>

#include "winhost/winhost.h"

int main(int argc, char **argv) {
    if (argc != 2 || std::getenv("KDH_TEST_SERVICE_FAIL")) return 1;
    HANDLE stop = nullptr;
    if (kdh_service_begin(argv[1], &stop) != ERROR_SUCCESS) return 3;
    WaitForSingleObject(stop, INFINITE);
    kdh_service_end(argv[1]);
    CloseHandle(stop);
    return 0;
}

// A stand-in for the resource manager in the service's tests: writes its
// argument vector, one argument a line, to the file LINKSVC_TEST_ARGS
// names, then sets the named event "fake ibusrm ran"; with
// LINKSVC_TEST_HANG set it then never ends by itself.
#include <cstdio>
#include <cstdlib>

#include "winhost/synch.h"
#include "winhost/wintime.h"

int main(int argc, char **argv) {
    const char *path = std::getenv("LINKSVC_TEST_ARGS");
    if (!path) return 2;
    FILE *f = std::fopen(path, "w");
    if (!f) return 2;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    HANDLE ran = OpenEventA(EVENT_ALL_ACCESS, FALSE, "fake ibusrm ran");
    if (!ran) return 3;
    SetEvent(ran);
    CloseHandle(ran);
    if (std::getenv("LINKSVC_TEST_HANG"))
        for (;;) Sleep(60000);
    return 0;
}

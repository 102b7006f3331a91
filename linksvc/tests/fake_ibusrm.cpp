// A stand-in for the resource manager in the service's tests: writes its
// argument vector, one argument a line, to the file LINKSVC_TEST_ARGS
// names (and its process id to that name with ".pid"), then sets the named
// event "fake ibusrm ran"; with LINKSVC_TEST_HANG set it then never ends by
// itself.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "winhost/threads.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

int main(int argc, char **argv) {
    const char *path = std::getenv("LINKSVC_TEST_ARGS");
    if (!path) return 2;
    FILE *f = std::fopen(path, "w");
    if (!f) return 2;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    const std::string pid_path = std::string(path) + ".pid";
    if (FILE *p = std::fopen(pid_path.c_str(), "w")) {
        std::fprintf(p, "%u\n", static_cast<unsigned>(GetCurrentProcessId()));
        std::fclose(p);
    }
    HANDLE ran = OpenEventA(EVENT_ALL_ACCESS, FALSE, "fake ibusrm ran");
    if (!ran) return 3;
    SetEvent(ran);
    CloseHandle(ran);
    if (std::getenv("LINKSVC_TEST_HANG"))
        for (;;) Sleep(60000);  // a run that never ends, as the test asks; the test ends it
    return 0;
}

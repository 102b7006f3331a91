// A small program for the process and clock tests.
//   kdh_helper argv <file> ...   writes its whole argument vector to file,
//                                each argument followed by a NUL
//   kdh_helper clock <file>      writes the tick and the clock's scale
//   kdh_helper exit <n>          ends with exit code n
//   kdh_helper takemutex <name> <close>
//                                opens the named mutex, takes it, closes
//                                the handle when close is 1 and ends
//                                holding it; exit code 0 when it took it
//   kdh_helper eventset <name>   exit code 0 when the named event opens and
//                                is set, 3 when it does not open, 4 unset
//   kdh_helper ownmutex <name>   creates the named mutex with itself as its
//                                owner and holds it until the named event
//                                "<name> done" is set (at most 5 s)
//   kdh_helper exitstop          ends from main while a worker thread waits
//                                on named and unnamed objects; a static
//                                destructor stops the worker at exit (exit
//                                code 5 when the worker did not end)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winhost/winhost.h"

namespace {

HANDLE g_stop, g_named, g_mutex;

DWORD wait_for_stop(LPVOID) {
    HANDLE hs[3] = {g_stop, g_named, g_mutex};
    return WaitForMultipleObjects(3, hs, FALSE, 10000);
}

// As a library stops its worker thread when the program ends.
struct Worker {
    HANDLE thread = nullptr;
    ~Worker() {
        if (!thread) return;
        SetEvent(g_stop);
        DWORD code = 99;
        if (WaitForSingleObject(thread, 3000) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &code) ||
            code != WAIT_OBJECT_0)
            std::_Exit(5);
    }
} g_worker;

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "argv") == 0) {
        FILE *f = std::fopen(argv[2], "wb");
        if (!f) return 2;
        for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
        return std::fclose(f) == 0 ? 0 : 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "clock") == 0) {
        FILE *f = std::fopen(argv[2], "w");
        if (!f) return 2;
        std::fprintf(f, "%u %u\n", GetTickCount(), kdh_clock_scale());
        return std::fclose(f) == 0 ? 0 : 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "eventset") == 0) {
        HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        if (!e) return 3;
        return WaitForSingleObject(e, 0) == WAIT_OBJECT_0 ? 0 : 4;
    }
    if (argc == 3 && std::strcmp(argv[1], "ownmutex") == 0) {
        HANDLE m = CreateMutexA(nullptr, TRUE, argv[2]);
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, (std::string(argv[2]) + " done").c_str());
        if (!done || !m) return 3;
        return WaitForSingleObject(done, 5000) == WAIT_OBJECT_0 && ReleaseMutex(m) ? 0 : 4;
    }
    if (argc == 2 && std::strcmp(argv[1], "exitstop") == 0) {
        g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_named = CreateEventA(nullptr, TRUE, FALSE, "kdh exit named");
        g_mutex = CreateMutexA(nullptr, TRUE, "kdh exit mutex");
        g_worker.thread = CreateThread(nullptr, 0, wait_for_stop, nullptr, 0, nullptr);
        if (!g_stop || !g_named || !g_mutex || !g_worker.thread) return 2;
        // The worker is meant to be asleep in its wait when the program
        // ends; this process has no event that says it is.
        Sleep(50);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "takemutex") == 0) {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
        if (!m || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 3;
        if (std::atoi(argv[3]) && !CloseHandle(m)) return 4;
        std::_Exit(0);
    }
    return 1;
}

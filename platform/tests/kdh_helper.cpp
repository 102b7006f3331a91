// A small program for the process and clock tests.
//   kdh_helper argv <file> ...   writes its whole argument vector to file,
//                                each argument followed by a NUL
//   kdh_helper clock <file>      writes the tick and the clock's scale
//   kdh_helper exit <n>          ends with exit code n
//   kdh_helper takemutex <name> <close>
//                                opens the named mutex, takes it, closes
//                                the handle when close is 1 and ends
//                                holding it; exit code 0 when it took it
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "winhost/winhost.h"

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
    if (argc == 4 && std::strcmp(argv[1], "takemutex") == 0) {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
        if (!m || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 3;
        if (std::atoi(argv[3]) && !CloseHandle(m)) return 4;
        std::_Exit(0);
    }
    return 1;
}

// A small program for the process and clock tests.
//   kdh_helper argv <file> ...   writes its whole argument vector to file,
//                                each argument followed by a NUL
//   kdh_helper clock <file>      writes the tick and the clock's scale
//   kdh_helper exit <n>          ends with exit code n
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
    return 1;
}

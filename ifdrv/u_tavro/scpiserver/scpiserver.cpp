// scpiserver: the server task of one register-based instrument.  It loads
// the interface driver library from the DRIVERS folder beside its own bin
// folder and runs its orbel_server with its three arguments.
#include <cstdio>
#include <string>

#include "winhost/winhost.h"

namespace {

typedef int (*ServerFn)(const char *library_path, const char *address, const char *block_name);

void title(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The folder above the one holding the program.
std::string installation_folder() {
    char self[4096];
    if (kdh_program_file(self, sizeof self) != 0) return "";
    std::string path = self;
    for (int i = 0; i < 2; ++i) {
        size_t sep = path.find_last_of("\\/");
        if (sep == std::string::npos) return "";
        path.erase(sep);
    }
    return path;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 1;
    std::string base = installation_folder();
    HMODULE tavro = nullptr;
    for (const char *file : {"\\DRIVERS\\TAVRO31.DLL", "\\DRIVERS\\TAVRO32.DLL"}) {
        std::string path = base + file;
        title("Loading " + path + "\n");
        tavro = LoadLibraryA(path.c_str());
        if (tavro) break;
    }
    if (!tavro) {
        title("Missing tavro dll\n");
        return 1;
    }
    auto server = reinterpret_cast<ServerFn>(GetProcAddress(tavro, "orbel_server"));
    // The server returns only when it failed; it ends the process otherwise.
    int result = server ? server(argv[1], argv[2], argv[3]) : 1;
    FreeLibrary(tavro);
    return result;
}

// dld5291: a firmware image into a link unit, or the newest revision into
// every unit that needs it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "conopt.h"
#include "fwutils.h"
#include "winhost/winhost.h"

namespace {

constexpr const char *kProgram = "dld5291";

struct Target {
    const char *name;
    int32_t command;
    uint64_t size;
    bool summed;
};
// The size is an exact requirement checked before the driver is asked for anything. Only the
// targets marked summed, extBoot and intFlash, also have their contents read and summed.
constexpr Target kTargets[] = {
    {"serialEEProm", 0x70000, 128, false},
    {"extBoot", 0x70001, 40960, true},
    {"extMain", 0x70002, 131072, false},
    {"intFlash", 0x70003, 65536, true},
};

// The match is exact and case-sensitive, so "extboot" finds nothing. The null result makes
// dld5291_run print the usage text before any unit is opened.
const Target *find_target(const char *name) {
    for (const Target &t : kTargets)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

int usage(std::FILE *out) {
    std::fprintf(out, "\n\nusage: %s <options>\n", kProgram);
    std::fprintf(out, "   This executable is for downloading firmware to the kd5291.\n");
    std::fprintf(out, "   Contact Korvane-Dulcett for <options> information.\n");
    return -1;
}

// Every configured link unit opened; the driver's attach does the rest.
int latest(std::FILE *out, std::vector<INST> *held) {
    std::fprintf(out, "%s: defaulting to latest available download\n", kProgram);
    std::fprintf(out, "%s: igetlulist()\n", kProgram);
    int *list = nullptr;
    if (igetlulist(&list) != 0 || !list) {
        std::fprintf(out, "%s:igetlulist failed\n", kProgram);
        return -1;
    }
    // The driver's list ends with -1. The first unit that cannot be queried or opened ends the
    // walk, so later units in the list are not tried.
    for (; *list != -1; ++list) {
        tovl_luinfo info;
        if (igetluinfo(*list, &info) != 0) {
            std::fprintf(out, "%s:igetluinfo failed\n", kProgram);
            return -1;
        }
        if (std::strcmp(info.cardname, "fwlink32") != 0) continue;
        std::fprintf(out, "%s: causing download to %s\n", kProgram, info.synname);
        const INST id = iopen(info.synname);
        if (!id) {
            std::fprintf(out, "%s:iopen(%s) failed\n", kProgram, info.synname);
            return -1;
        }
        // The session passes to the caller and is not closed here, not even when a later unit
        // fails: held then still has the sessions opened so far.
        held->push_back(id);
    }
    return 0;
}

// The image's size and, for the summed targets, the 16-bit sum of its
// little-endian words.  Only a regular file is taken (a link to one
// counts), as the driver takes only that when it reads the file again.
int check_image(std::FILE *out, const Target &t, const char *path) {
    char host[1024];
    std::error_code ec;
    std::filesystem::file_status st;
    if (kdh_host_path(path, host, sizeof host) == 0) st = std::filesystem::status(host, ec);
    if (kdh_host_path(path, host, sizeof host) != 0 || ec || !std::filesystem::is_regular_file(st)) {
        std::fprintf(out, "%s:_stat(%s) failed\n", kProgram, path);
        return -1;
    }
    const uint64_t size = std::filesystem::file_size(host, ec);
    if (ec) {
        std::fprintf(out, "%s:_stat(%s) failed\n", kProgram, path);
        return -1;
    }
    // The size must match to the byte: an extBoot image of 40959 bytes is refused, as is an empty
    // file.
    if (size < 1 || size != t.size) {
        std::fprintf(out, "%s:size of %s:%d incorrect\n", "dld291", path, static_cast<int>(size));
        return -1;
    }
    // Targets without a sum pass on their size alone and the file is not opened here.
    if (!t.summed) return 0;
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        std::fprintf(out, "%s: open(%s) failed\n", kProgram, path);
        return -1;
    }
    std::string data(size, '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size) {
        std::fprintf(out, "%s:read() %s failed\n", kProgram, path);
        return -1;
    }
    // The sum wraps at 16 bits and a good image totals zero. Bytes 0x34 0x12 form the word 0x1234;
    // if the other words add up to 0xEDCC, the total 0x10000 wraps to 0 and the image passes. The
    // table's summed sizes are even, so the loop leaves no odd byte out.
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        sum = static_cast<uint16_t>(sum + (static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8));
    if (sum != 0) {
        std::fprintf(out, "%s:read() %s incorrect checksum\n", kProgram, path);
        return -1;
    }
    return 0;
}

// The unit is opened and its interface type checked before the image is looked at, so a wrong unit
// is reported ahead of a bad file. Once the session is open, each outcome runs through the iclose
// at the end.
int download(std::FILE *out, const char *name, const Target &t, const char *path) {
    const INST id = iopen(name);
    if (!id) {
        std::fprintf(out, "%s:iopen(%s) failed\n", kProgram, name);
        return -1;
    }
    // The result stays -1 unless the firmware command itself succeeds, so the failing branches
    // need only print their line.
    int rc = -1, type = 0;
    if (igetintftype(id, &type) != 0) {
        std::fprintf(out, "%s:igetintftype failed\n", kProgram);
    } else if (type != 2) {
        std::fprintf(out, "%s:igetintftype != I_INTF_VXI\n", kProgram);
    } else if (check_image(out, t, path) == 0) {
        // The path with its terminator: the driver takes a terminated text.
        std::string text(path);
        // What goes to the driver is the image's path, not its contents; the target's command
        // number tells it which memory is meant.
        rc = icmd(id, t.command, static_cast<int32_t>(text.size() + 1), 1, text.data()) == 0 ? 0 : -1;
    }
    iclose(id);
    return rc;
}

}  // namespace

// Any argument at all selects the single-image form, which needs all three options.
int dld5291_run(int argc, char **argv, std::FILE *out, std::vector<INST> *held) {
    if (argc <= 1) return latest(out, held);
    conopt_state st;
    conopt_init(&st, 0);
    const char *name = nullptr, *target = nullptr, *path = nullptr;
    // A repeated option overrides the earlier one. Any result other than the three letters or the
    // closing -1 ends in the usage text.
    for (int c; (c = conopt_next(&st, argc, argv, "s:t:f:")) != -1;) {
        switch (c) {
        case 's': name = st.value; break;
        case 't': target = st.value; break;
        case 'f': path = st.value; break;
        default: return usage(out);
        }
    }
    const Target *t = target ? find_target(target) : nullptr;
    if (!name || !path || !t) return usage(out);
    return download(out, name, *t, path);
}

/*
 * Turns a command line into one bus access through a mapped page. memory_main takes the usage text
 * and the operand count from its store flag, and checks options, numbers and space name before it
 * opens the interface. It splits the offset into a 64 KB page, which imapx maps, and a remainder,
 * which store_at or fetch_at passes to the access function of the chosen width. A store's result
 * becomes exit code 0 or 1.
 */
#include "memory.h"

#include <cstdint>
#include <cstdio>

#include "console.h"
#include "tovl.h"

namespace console {
namespace {

constexpr const char *kStoreUsage[] = {
    "Usage: %s [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset> <value)\n",
    "-v - verbose mode\n",
    "-? - print this message\n",
    "-b - byte size poke\n",
    "-w - word size poke (16 bits, default)\n",
    "-l - long size poke (32 bits)\n",
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n",
    "map_space - space to map, A16, A24, A32, VXIDEV, EXTEND\n",
    "offset - location offset in map space (relative to beginning of space)\n",
    "value - value to poke into location\n",
    nullptr,
};
constexpr const char *kFetchUsage[] = {
    "Usage: %s [-v] [-?] [-b] [-w] [-l] <sym_name> <map_space> <offset>\n",
    "-v - verbose mode\n",
    "-? - print this message\n",
    "-b - byte size peek\n",
    "-w - word size peek (16 bits, default)\n",
    "-l - long size peek (32 bits)\n",
    "sym_name - symbolic name i.e. vxi, kdib, vxi,24, etc.\n",
    "map_space - space to map, A16, A24, A32, VXIDEV, EXTEND\n",
    "offset - location offset in map space (relative to beginning of space)\n",
    nullptr,
};

// Offset 0x2A0010 gives page 0x2A and remainder 0x0010.
constexpr uint32_t kPage = 65536;

// The width's store; its result.
int store_at(INST id, tovl_map map, uint32_t offset, int width, uint32_t value) {
    // memory_main has already bounded value by the width, so these casts drop no bits.
    const int rc = width == 8    ? istorex8(id, map, offset, static_cast<uint8_t>(value))
                   : width == 32 ? istorex32(id, map, offset, value)
                                 : istorex16(id, map, offset, static_cast<uint16_t>(value));
    if (rc != 0) {
        const int err = igeterrno();
        std::printf("istorex%d returned %d, err = %d '%s'\n", width, rc, err, igeterrstr(err));
    }
    return rc;
}

// The width's fetch, printed; its result.
int fetch_at(INST id, tovl_map map, uint32_t offset, int width) {
    int rc;
    // The digits printed follow the width: 5 shows as 0x05, 0x0005 or 0x00000005.
    if (width == 8) {
        uint8_t v = 0;
        if ((rc = ifetchx8(id, map, offset, &v)) == 0) std::printf("0x%02x\n", v);
    } else if (width == 32) {
        uint32_t v = 0;
        if ((rc = ifetchx32(id, map, offset, &v)) == 0) std::printf("0x%08x\n", v);
    } else {
        uint16_t v = 0;
        if ((rc = ifetchx16(id, map, offset, &v)) == 0) std::printf("0x%04x\n", v);
    }
    if (rc != 0) {
        const int err = igeterrno();
        std::printf("ifetchx%d returned %d, err = %d '%s'\n", width, rc, err, igeterrstr(err));
    }
    return rc;
}

}  // namespace

int memory_main(int argc, char **argv, bool store) {
    const char *const *usage = store ? kStoreUsage : kFetchUsage;
    if (help_asked(argc, argv)) {
        print_lines(stdout, usage, argv[0]);
        return 0;
    }
    int width = 16;
    bool bad = false;
    // The callback accepts even an unknown option and notes it in bad. scan's own result is not
    // used, because the operands are found by counting back from the end.
    scan(argc, argv, "blwv?", [&](int c, const char *) {
        if (c == 'b') width = 8;
        else if (c == 'w') width = 16;
        else if (c == 'l') width = 32;
        else if (c != 'v') bad = true;
        return true;
    });
    const int operands = store ? 4 : 3;
    long long offset = 0, value = 0;
    // A value is stored as it is: one that does not fit the width (a
    // negative one among them) is refused, not cut to it.
    const long long largest = (1LL << width) - 1;
    // The count is tested first, so that no operand index falls below 1. With argc 5 a store has
    // its operands in argv[1] to argv[4] and its offset in argv[3]. largest is 0xFF, 0xFFFF or
    // 0xFFFFFFFF.
    if (bad || argc - 1 < operands || !number(argv[argc - operands + 2], 0, UINT32_MAX, &offset) ||
        (store && !number(argv[argc - 1], 0, largest, &value))) {
        print_lines(stdout, usage, argv[0]);
        return 1;
    }
    const char *name = argv[argc - operands];
    const char *space_name = argv[argc - operands + 1];
    const int space = map_space(space_name);
    if (space < 0) {
        std::fprintf(stderr, "ERROR:  Map space '%s' not recognized.\n", space_name);
        return 1;
    }

    // Installed before iopen, so that a failing open reaches the handler too; id and map are not
    // tested below.
    iseterrhandler(ierr_exit);
    const INST id = iopen(name);
    const uint32_t at = static_cast<uint32_t>(offset);
    const tovl_map map = imapx(id, space, at / kPage, 1);
    if (store) {
        const int rc = store_at(id, map, at % kPage, width, static_cast<uint32_t>(value));
        iclose(id);
        return rc == 0 ? 0 : 1;
    }
    fetch_at(id, map, at % kPage, width);
    // The value leaves the stdio buffer before iclose, whose result is the exit code.
    std::fflush(stdout);
    return iclose(id);
}

}  // namespace console

// End to end on the default installation: the library in the folder the
// binding looks in, the kernel host daemon serving GPIB0 and the bench's
// command module at primary 9 with its backplane.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "module_fixture.h"
#include "winhost/paths.h"

namespace {

// The fields of a DLIS? line as the module sends it.
struct Line {
    unsigned la, cmdr, manf, model;
    int slot, frame;
    char cls[4], space[5];
    unsigned long base, size;
    char rest[64];
};

bool parse(const char *text, Line &l) {
    // %3c and %4c store no terminator, so the zero fill is what ends cls and space as strings.
    std::memset(&l, 0, sizeof l);
    // %4c keeps the padding blank, which the later comparison with "A24 " relies on. All 11 fields
    // must convert, so a line with nothing after the size is rejected.
    return std::sscanf(text, "%u,%u,%u,%u,%d,%d,%3c,%4c,%lu,%lu,%63[^\n]", &l.la, &l.cmdr, &l.manf, &l.model, &l.slot,
                       &l.frame, l.cls, l.space, &l.base, &l.size, l.rest) == 11;
}

// The module's own DLIS? line serves as the reference for each record, so the library's parsing is
// checked against what the module says and not against fixed values.
TEST(Installation, TheLibraryListsTheBenchDevicesAndReachesTheirMemory) {
    ASSERT_TRUE(gpvxtest::install());
    char path[4096];
    ASSERT_EQ(kdh_host_path("C:\\VXIPNP\\winnt\\bin\\libkdgpvx32.so", path, sizeof path), 0);
    void *lib = dlopen(path, RTLD_NOW);
    // This shows only that the installed file loads and exports the entry point. The handle is
    // closed at once, and the calls below do not go through it.
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "KDGPVX_open"), nullptr);
    dlclose(lib);

    ViSession s = VI_NULL;
    ASSERT_EQ(KDGPVX_open(const_cast<char *>("GPIB0"), 9, 0, &s), VI_SUCCESS);
    ViInt16 count = 0;
    ASSERT_EQ(KDGPVX_numDevs(s, &count), VI_SUCCESS);
    EXPECT_EQ(count, 3);
    ViUInt32 map[8] = {};
    ASSERT_EQ(KDGPVX_getDevs(s, map), VI_SUCCESS);
    EXPECT_EQ(map[0], 1u | 1u << 24);
    EXPECT_EQ(map[1], 1u);
    for (ViUInt16 la : {0, 24, 32}) {
        SCOPED_TRACE(la);
        char text[256] = {};
        // The session takes plain VISA formatted I/O too, so the raw line comes over the same
        // connection. %255t leaves room in text for the terminator.
        ASSERT_EQ(viQueryf(s, const_cast<ViString>("VXI:CONF:DLIS? %d\n"), const_cast<ViString>("%255t"),
                           static_cast<int>(la), text),
                  VI_SUCCESS);
        Line l;
        ASSERT_TRUE(parse(text, l)) << text;
        ViUInt16 manf, model, cls, space;
        ViUInt32 base, size;
        ViInt16 slot, frame, cmdr, imm, primary, secondary;
        ASSERT_EQ(KDGPVX_getDevInfo(s, la, &manf, &model, &cls, &space, &base, &size, &slot, &frame, &cmdr, &imm,
                                    &primary, &secondary),
                  VI_SUCCESS);
        EXPECT_EQ(manf, l.manf);
        EXPECT_EQ(model, l.model);
        EXPECT_EQ(slot, l.slot);
        EXPECT_EQ(frame, l.frame);
        // The position of the three-letter name divided by 3 is the class code: MSG is found at 6,
        // which gives 2.
        EXPECT_EQ(std::string("MEMEXTMSGREG").find(l.cls) / 3, cls);
        EXPECT_EQ(primary, 9);
        const bool memory = std::strcmp(l.space, "A24 ") == 0;
        EXPECT_EQ(space, memory ? VI_A24_SPACE : VI_A16_SPACE);
        // Only an A24 line carries a base and size to compare. Other devices are described by
        // their 64 bytes of A16 registers, 0xC600 for la 24.
        EXPECT_EQ(base, memory ? l.base : 0xC000u + 64u * la);
        EXPECT_EQ(size, memory ? l.size : 64u);
        // Stays -1 when the rest of the line does not begin with ADDR and a number, which is also
        // the library's value for no secondary address.
        int want_secondary = -1;
        std::sscanf(l.rest, "ADDR %d", &want_secondary);
        EXPECT_EQ(secondary, want_secondary);
    }
    // The last word of the 0x10000 bytes at 0x200000, so the far end of the device's memory is
    // reached.
    ASSERT_EQ(KDGPVX_out(s, VI_A24_SPACE, 16, 0x20FFFE, 0xA55A), VI_SUCCESS);
    ViUInt16 word = 0;
    ASSERT_EQ(KDGPVX_in(s, VI_A24_SPACE, 16, 0x20FFFE, &word), VI_SUCCESS);
    EXPECT_EQ(word, 0xA55A);
    EXPECT_EQ(KDGPVX_close(s), VI_SUCCESS);
}

}  // namespace

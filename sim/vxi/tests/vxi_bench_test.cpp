// The bench's mainframe sections: the default, and bad input named in
// one line.
#include <gtest/gtest.h>

#include "kdsim/vxi_bench.h"

namespace {

using kdsim::VxiBenchSection;

// Pins the built-in bench: one mainframe behind a 1394 link and one with an embedded controller.
TEST(VxiBench, TheDefaultBench) {
    std::vector<kdsim::VxiMainframeBench> frames;
    std::string err;
    // ASSERT rather than EXPECT here and on the sizes, because the lines after it index into the
    // vectors. The parser's own message is printed on failure.
    ASSERT_TRUE(kdsim::vxi_parse_bench(kdsim::vxi_default_bench(), frames, err)) << err;
    ASSERT_EQ(frames.size(), 2u);
    const auto &f = frames[0];
    EXPECT_FALSE(f.embedded);
    EXPECT_EQ(f.cage_id_hi, 0x0000A0B1u);
    EXPECT_EQ(f.cage_id_lo, 0x00000501u);
    // The revision packs the letter and two numbers into one value: A.02.05 becomes 0x410205.
    EXPECT_EQ(f.firmware, (('A' * 256u + 2) * 256u) + 5);
    // The controller counts as a module, so two configured modules make three, with the commander
    // first.
    ASSERT_EQ(f.modules.size(), 3u);
    EXPECT_EQ(f.modules[0].kind, kdsim::VxiKind::Commander);
    EXPECT_EQ(f.modules[1].identity, "KDIO,SIM-VXI-MSG,0,1.0");
    EXPECT_EQ(f.modules[2].mem_base, 0x200000u);
    // 0x10000 is 64 KB, the smallest size the parser accepts in A24, and the base 0x200000 is a
    // multiple of it.
    EXPECT_EQ(f.modules[2].mem_size, 0x10000u);
    // The embedded controller's mainframe: kind 8 at logical address 0,
    // slot 0, with the same two modules.
    const auto &e = frames[1];
    EXPECT_EQ(e.index, 1);
    EXPECT_TRUE(e.embedded);
    EXPECT_EQ(e.controller_kind, 8);
    ASSERT_EQ(e.modules.size(), 3u);
    EXPECT_EQ(e.modules[0].la, 0);
    EXPECT_EQ(e.modules[0].slot, 0);
    EXPECT_EQ(e.modules[0].kind, kdsim::VxiKind::Commander);
    EXPECT_EQ(e.modules[1].la, 24);
    EXPECT_EQ(e.modules[2].la, 32);
}

// Each case breaks one rule and expects the whole message, which begins with the section at fault.
// Unknown keys are the exception to one complaint at a time: Colour and Size are reported
// together.
TEST(VxiBench, BadSectionsAreNamedInOneLine) {
    // A valid mainframe for the module cases, so that the module section is the only thing wrong.
    const VxiBenchSection frame{"MAINFRAME0", {{"Controller", "link-1394"}}};
    struct Case {
        // The sections are parsed together, as some rules span several: Bus=9 fails both when
        // nothing is at address 9 and when a plain register module is there. Limits are tried just
        // past the edge, such as slot 13, handlers 8, servant area 256 and model 0x1000. The
        // Memory case has a valid size of 0x10000, but its base 0x1000 is not a multiple of it.
        std::vector<VxiBenchSection> sections;
        const char *err;
    } cases[] = {
        {{{"MAINFRAME0", {{"Controller", "link-1394"}, {"Colour", "red"}, {"Size", "2"}}}},
         "[MAINFRAME0]: unknown keys Colour, Size"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Speed", "9"}}}},
         "[MAINFRAME0.LA5]: unknown keys Speed"},
        {{{"MAINFRAME0", {{"Controller", "vme"}}}}, "[MAINFRAME0]: Controller=vme is not link-1394 or embedded"},
        {{{"MAINFRAME0", {{"Controller", "embedded"}, {"Kind", "9"}}}},
         "[MAINFRAME0]: Kind=9 is not a controller kind 8, 14, 34 or 128"},
        {{{"MAINFRAME0", {{"Controller", "embedded"}, {"Adapter", "1"}}}},
         "[MAINFRAME0]: Adapter= belongs to a link-1394 controller"},
        {{{"MAINFRAME0", {{"Controller", "link-1394"}, {"Kind", "8"}}}},
         "[MAINFRAME0]: Kind= belongs to an embedded controller"},
        {{{"MAINFRAME0", {{"Controller", "link-1394"}, {"Firmware", "2.5"}}}},
         "[MAINFRAME0]: Firmware=2.5 is not a revision such as A.02.05"},
        {{{"MAINFRAME1.LA5", {{"Kind", "register"}}}}, "[MAINFRAME1.LA5]: there is no [MAINFRAME1]"},
        {{frame, {"MAINFRAME0.LA0", {{"Kind", "register"}}}},
         "[MAINFRAME0.LA0]: logical address 0 is the mainframe's controller"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "fast"}}}},
         "[MAINFRAME0.LA5]: Kind=fast is not message-488, register, memory or mxi-extender"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Memory", "A24,0x1000,0x10000"}}}},
         "[MAINFRAME0.LA5]: Memory=A24,0x1000,0x10000 is not A24|A32,<base>,<size> (a power of two of at least 64 "
         "KB in A24, 16 MB in A32, aligned)"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "memory"}}}}, "[MAINFRAME0.LA5]: a memory device needs Memory="},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Slot", "13"}}}},
         "[MAINFRAME0.LA5]: Slot=13 is not a slot 0-12"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Model", "0x1000"}}}},
         "[MAINFRAME0.LA5]: Model=0x1000 is not a 12-bit code"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Bus", "9"}}}},
         "[MAINFRAME0.LA5]: Bus=9 is not an mxi-extender of the mainframe"},
        {{frame, {"MAINFRAME0.LA9", {{"Kind", "register"}}}, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Bus", "9"}}}},
         "[MAINFRAME0.LA5]: Bus=9 is not an mxi-extender of the mainframe"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "register"}, {"Dynamic", "1"}}}},
         "[MAINFRAME0.LA5]: Dynamic= needs a Slot 1-12 and a module other than an extender"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "mxi-extender"}, {"Slot", "3"}, {"Dynamic", "1"}}}},
         "[MAINFRAME0.LA5]: Dynamic= needs a Slot 1-12 and a module other than an extender"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "message-488"}, {"Handlers", "8"}}}},
         "[MAINFRAME0.LA5]: Handlers=8 is not a number 0-7"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "message-488"}, {"ServantArea", "256"}}}},
         "[MAINFRAME0.LA5]: ServantArea=256 is not a number 0-255"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "message-488"}, {"ReadProtocol", "old"}}}},
         "[MAINFRAME0.LA5]: ReadProtocol=old is not a 16-bit response or none"},
        {{frame, {"MAINFRAME0.LA5", {{"Kind", "mxi-extender"}, {"Interlocked", "2"}}}},
         "[MAINFRAME0.LA5]: Interlocked=2 is not 0 or 1"},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so that nothing left from an earlier parse can affect the next.
        std::vector<kdsim::VxiMainframeBench> frames;
        std::string err;
        EXPECT_FALSE(kdsim::vxi_parse_bench(c.sections, frames, err));
        // Compared as a whole, so rewording a parser message means changing its case here too.
        EXPECT_EQ(err, c.err);
    }
}

// A section that is not a mainframe's is skipped without an error, so the parse succeeds and
// yields no frames.
TEST(VxiBench, OtherSectionsAreLeftAlone) {
    std::vector<kdsim::VxiMainframeBench> frames;
    std::string err;
    ASSERT_TRUE(kdsim::vxi_parse_bench({{"COM1", {{"Instrument", "serial-488"}}}}, frames, err));
    EXPECT_TRUE(frames.empty());
}

}  // namespace

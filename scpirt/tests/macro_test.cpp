// Macros: definition, expansion through the overlay, parameters, nesting,
// removal and the limits of macro memory.
#include "buffer_stream.h"
#include "scpi_fixture.h"

namespace qartotest {
namespace {

using Calls = std::vector<int>;
using Errors = std::vector<int>;

// "*DMC" with the body as a definite block.
std::string dmc(const std::string &label, const std::string &body) {
    std::string length = std::to_string(body.size());
    return "*DMC \"" + label + "\",#" + std::to_string(length.size()) + length + body;
}

TEST_F(Scpi, AMacroIsFoundOnlyWhileEnabled) {
    exe(dmc("M1", "VOLT 7"));
    EXPECT_EQ(errors(), Errors{});
    exe("M1");
    EXPECT_EQ(errors(), Errors{-113});
    EXPECT_EQ(exe("*EMC?"), "+0\n");
    exe("*EMC 1;M1");
    EXPECT_EQ(driver().volt, 7);
    EXPECT_EQ(exe("*EMC?"), "+1\n");
    exe("*EMC 0;M1");
    EXPECT_EQ(errors(), Errors{-113});
    EXPECT_EQ(errors(), Errors{});
}

TEST_F(Scpi, BodiesAndLabelsAreListed) {
    EXPECT_EQ(exe("*LMC?"), "\"\"\n");
    exe(dmc("M1", "*CLS"));
    EXPECT_EQ(exe("*GMC? \"M1\""), "#14*CLS\n");
    EXPECT_EQ(exe("*GMC? \"m1\""), "#14*CLS\n");
    exe("*DMC \"M2\",\"VOLT 2\"");  // a string body
    EXPECT_EQ(exe("*LMC?"), "\"M1\",\"M2\"\n");
    EXPECT_EQ(exe("*GMC? \"NONE\""), "");
    EXPECT_EQ(errors(), Errors{-278});
    exe("*PMC");
    EXPECT_EQ(exe("*LMC?"), "\"\"\n");
    EXPECT_EQ(errors(), Errors{});
}

TEST_F(Scpi, LabelFaults) {
    struct Case {
        std::string message;
        Errors errors;
    } cases[] = {
        {dmc("1X", "*CLS"), {-273}},        {dmc("A B", "*CLS"), {-273}},
        {dmc("ABCDEFGHIJKLM", "*CLS"), {-273}}, {dmc("", "*CLS"), {-273}},
        {dmc("M1", "*CLS"), {}},             {dmc("M1", "*ESE 1"), {-277}},
        {dmc(" :M1 ", "*ESE 1"), {-277}},    {dmc("M1?", "*ESE?"), {}},
        {dmc("BAD", "FOO"), {-113}},         {"*RMC \"NOPE\"", {-278}},
    };
    for (const Case &c : cases) {
        exe(c.message);
        EXPECT_EQ(errors(), c.errors) << c.message;
    }
    EXPECT_EQ(exe("*LMC?"), "\"M1\",\"M1?\"\n");
}

TEST_F(Scpi, ParametersAreSubstituted) {
    exe(dmc("SETV", "VOLT $1"));
    exe(dmc("PAIR", "X $2,$1"));
    exe("*EMC 1;SETV 5");
    EXPECT_EQ(driver().volt, 5);
    exe("SETV #H10");
    EXPECT_EQ(driver().volt, 16);
    driver().calls.clear();
    exe("PAIR 3,4");
    ASSERT_EQ(driver().tags(), Calls{TAG_X});
    EXPECT_EQ(driver().calls[0].word(8), 4);
    EXPECT_EQ(driver().calls[0].word(24), 3);
    EXPECT_EQ(errors(), Errors{});
    exe("SETV");
    exe("SETV \"a\"");
    EXPECT_EQ(errors(), (Errors{-109, -158}));
}

TEST_F(Scpi, MacrosCollectTheirResponses) {
    exe("*EMC 1");
    exe(dmc("BOTH", "*ESE?;VOLT 4;VOLT?"));
    exe(dmc("VQ?", "VOLT?"));
    EXPECT_EQ(exe("BOTH"), "+0;+4\n");
    EXPECT_EQ(exe("VQ?;*SRE?"), "+4;+0\n");
    exe(dmc("ID", "*IDN?;*IDN?"));
    EXPECT_EQ(exe("ID"), "KORVANE-DULCETT,T1000,0,A.01.00\n");
    EXPECT_EQ(errors(), Errors{-440});
}

TEST_F(Scpi, MacrosNestFourLevels) {
    exe("*EMC 1");
    exe(dmc("L1", "VOLT 1"));
    exe(dmc("L2", "L1"));
    exe(dmc("L3", "L2"));
    exe(dmc("L4", "L3"));
    exe(dmc("L5", "L4"));
    EXPECT_EQ(errors(), Errors{});
    exe("L4");
    EXPECT_EQ(driver().volt, 1);
    EXPECT_EQ(errors(), Errors{});
    exe("L5");
    EXPECT_EQ(errors(), Errors{-276});
    // Macro commands inside a macro.
    exe(dmc("P", "*PMC"));
    exe("P");
    EXPECT_EQ(errors(), Errors{-183});
    EXPECT_EQ(exe("*LMC?"), "\"L1\",\"L2\",\"L3\",\"L4\",\"L5\",\"P\"\n");
}

TEST_F(Scpi, RemovingOneRebuildsTheOthers) {
    exe("*EMC 1");
    exe(dmc("M1", "VOLT 1"));
    exe(dmc("M2", "VOLT 2"));
    exe(dmc("M3", "M2"));
    exe("*RMC \"M1\"");
    EXPECT_EQ(exe("*LMC?"), "\"M2\",\"M3\"\n");
    exe("M3");
    EXPECT_EQ(driver().volt, 2);
    exe("M1");
    EXPECT_EQ(errors(), Errors{-113});
    // A macro naming the one removed no longer builds and goes with it.
    exe("*RMC \"M2\"");
    EXPECT_EQ(exe("*LMC?"), "\"\"\n");
    EXPECT_EQ(errors(), Errors{});
}

TEST_F(Scpi, MacroMemoryRunsOut) {
    exe("*EMC 1");
    exe(dmc("M1", "VOLT 3"));
    exe(dmc("BIG", std::string(8200, 'A')) + ";VOLT 9");
    EXPECT_EQ(errors(), Errors{-321});
    EXPECT_EQ(driver().volt, 9);  // the message went on after the block
    EXPECT_EQ(exe("*GMC? \"M1\""), "#16VOLT 3\n");
    exe("M1");
    EXPECT_EQ(driver().volt, 3);
    // Filling the area with macros: each that does not fit is refused, the
    // others stay.
    int refused = 0;
    for (int i = 0; i < 60 && !refused; ++i) {
        exe(dmc("F" + std::to_string(i), "VOLT " + std::to_string(i) + ";*ESE?;*SRE?;*STB?"));
        refused = static_cast<int>(errors().size());
    }
    EXPECT_EQ(refused, 1);
    exe("F0;M1");
    EXPECT_EQ(driver().volt, 3);
    exe("*PMC");
    exe(dmc("AFTER", "VOLT 5") + ";AFTER");
    EXPECT_EQ(driver().volt, 5);
    EXPECT_EQ(errors(), Errors{});
}

TEST_F(Scpi, LabelsShadowAndExtendTheTree) {
    exe("*EMC 1");
    exe(dmc("MEAS:FOO", "VOLT 8"));
    for (int i = 0; i < 6; ++i) exe(dmc("N" + std::to_string(i), "VOLT " + std::to_string(20 + i)));
    exe(dmc("VOLT", "*ESE 4"));
    EXPECT_EQ(errors(), Errors{});
    // Bodies defined now find the macro, not the driver's command.
    exe(dmc("LATER", "VOLT 1"));
    EXPECT_EQ(errors(), Errors{-108});
    exe("VOLT");
    EXPECT_EQ(exe("*ESE?"), "+4\n");
    exe("MEAS:FOO");
    EXPECT_EQ(exe("VOLT?;MEAS?"), "+8;+5\n");  // the driver's query form stays
    exe("N0;N5");
    EXPECT_EQ(driver().volt, 25);
    exe("*EMC 0;VOLT 6");
    EXPECT_EQ(driver().volt, 6);
    // A definition resets the header path.
    driver().calls.clear();
    exe("A:B 1;" + dmc("M9", "*CLS") + ";C 2");
    EXPECT_EQ(driver().tags(), (Calls{TAG_AB, TAG_C}));
    EXPECT_EQ(errors(), Errors{});
}

}  // namespace
}  // namespace qartotest

namespace qartotest {
namespace {

TEST_F(Scpi, LearnStringsEchoTheirQueries) {
    exe("VOLT 4");
    EXPECT_EQ(exe("*LRN?"), "*RST;VOLT +4;MEAS +5\n");
    driver().learn = "VOLT?\nMEASURE:DC?\n";
    driver().learn_prefix = nullptr;
    EXPECT_EQ(exe("*LRN?;*ESE?"), "VOLT +4\nMEASURE:DC +5\n;+0\n");
    EXPECT_EQ(errors(), std::vector<int>{});
    // A query of the text that fails is posted as any other.
    driver().learn = "FOO?;VOLT?;";
    EXPECT_EQ(exe("*LRN?"), "FOO ;VOLT \n");  // the rest of the text is dropped, echoed as read
    EXPECT_EQ(errors(), std::vector<int>{-113});

    // A macro shadowing a query of the text that asks for the learn string
    // again: the nesting ends with a recursion error.
    driver().learn = "VOLT?;";
    exe("*EMC 1;" + dmc("VOLT?", "*LRN?"));
    EXPECT_EQ(exe("*LRN?"), "VOLT VOLT VOLT VOLT \n");
    EXPECT_EQ(errors(), std::vector<int>{-276});
    exe("*EMC 0");

    char reply[64];
    qarto_buffer_stream out;
    qarto_buffer_output_open(&out, reply, sizeof reply);
    struct {
        int16_t length;
        const char *data;
    } field{3, "abc"};
    EXPECT_EQ(form_lrn_def_block(&out.base, &field, nullptr, context), 0);
    EXPECT_STREQ(reply, ":SYST:SET #13abc");
}

}  // namespace
}  // namespace qartotest

// The message loop through qarto_exe: header search, parameters, replies
// and the recovery after faults.
#include "buffer_stream.h"
#include "code_stream.h"
#include "scpi_fixture.h"

namespace qartotest {
namespace {

using Calls = std::vector<int>;

TEST_F(Scpi, CommonQueriesAnswer) {
    EXPECT_EQ(exe("*IDN?"), "KORVANE-DULCETT,T1000,0,A.01.00\n");
    EXPECT_EQ(exe("*ESE 8;*ESE?;*SRE?"), "+8;+0\n");
    EXPECT_EQ(errors(), std::vector<int>{});
    // Lower case and long forms.
    EXPECT_EQ(exe("syst:err?"), "+0,\"No error\"\n");
    EXPECT_EQ(exe(":SYSTEM:ERROR?"), "+0,\"No error\"\n");
}

TEST_F(Scpi, AnIndefiniteResponseEndsTheReplies) {
    EXPECT_EQ(exe("*IDN?;*IDN?"), "KORVANE-DULCETT,T1000,0,A.01.00\n");
    EXPECT_EQ(exe("SYST:ERR?"), "-440,\"Query UNTERMINATED after indefinite response\"\n");
}

TEST_F(Scpi, AnUndefinedHeaderDropsTheRestOfTheMessage) {
    EXPECT_EQ(exe("FOO;*IDN?"), "");
    EXPECT_EQ(errors(), std::vector<int>{-113});
    EXPECT_EQ(esr(), 32);
    EXPECT_EQ(exe("*ESE?"), "+0\n");
    EXPECT_EQ(errors(), std::vector<int>{});
    // The responses given before the fault keep their line feed.
    EXPECT_EQ(exe("*ESE?;FOO;*SRE?"), "+0\n");
    EXPECT_EQ(errors(), std::vector<int>{-113});
}

TEST_F(Scpi, HeadersFollowThePathOfTheMessage) {
    exe("A:B 1;C 2");
    EXPECT_EQ(driver().tags(), (Calls{TAG_AB, TAG_AC}));
    driver().calls.clear();
    exe("A:B 1;:C 2");
    EXPECT_EQ(driver().tags(), (Calls{TAG_AB, TAG_C}));
    driver().calls.clear();
    exe("A:B:C 3;C 4");  // C of B's subtree, twice
    EXPECT_EQ(driver().tags(), (Calls{TAG_ABC, TAG_ABC}));
    driver().calls.clear();
    // A new message starts at the root.
    exe("A:B 1");
    exe("C 2");
    EXPECT_EQ(driver().tags(), (Calls{TAG_AB, TAG_C}));
    EXPECT_EQ(driver().calls[1].word(8), 2);
    EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(Scpi, NumericSuffixesComeBeforeTheParameters) {
    struct Case {
        const char *message;
        int16_t suffix;
    } cases[] = {{"CHAN3 5", 3}, {"CHAN 5", 1}, {"CHANNEL12 5", 12}, {"chan1 5", 1}, {"CHANNEL 5", 1}};
    for (const Case &c : cases) {
        driver().calls.clear();
        exe(c.message);
        ASSERT_EQ(driver().tags(), Calls{TAG_CHAN}) << c.message;
        EXPECT_EQ(driver().calls[0].word(0), c.suffix) << c.message;
        EXPECT_EQ(driver().calls[0].word(8), QARTO_KIND_DECIMAL) << c.message;
        EXPECT_EQ(driver().calls[0].word(16), 5) << c.message;
    }
    // An implied value of -2 marks a suffix node too, and adds no value.
    for (const Case &c : {Case{"DIG5 7", 5}, Case{"DIGIT 7", 1}}) {
        driver().calls.clear();
        exe(c.message);
        ASSERT_EQ(driver().tags(), Calls{TAG_DIG}) << c.message;
        EXPECT_EQ(driver().calls[0].word(0), c.suffix) << c.message;
        EXPECT_EQ(driver().calls[0].word(16), 7) << c.message;
    }
    EXPECT_EQ(errors(), std::vector<int>{});
    exe("CHAN70000 5");
    EXPECT_EQ(errors(), std::vector<int>{-113});
}

TEST_F(Scpi, DefaultNodesAndFormsResolve) {
    EXPECT_EQ(exe("MEAS?"), "+5\n");  // MEASure has no handler: its default node DC answers
    EXPECT_EQ(exe("MEASURE:DC?"), "+5\n");
    EXPECT_EQ(exe("DC?"), "+5\n");  // through the root's default node
    EXPECT_EQ(driver().tags(), (Calls{TAG_DC, TAG_DC, TAG_DC}));
    EXPECT_EQ(exe("QONLY?"), "+6\n");
    EXPECT_EQ(exe("QONL"), "");  // a query-only node as a command
    EXPECT_EQ(errors(), std::vector<int>{-113});
}

TEST_F(Scpi, ParameterFaultsHaveTheirNumbers) {
    struct Case {
        const char *message;
        std::vector<int> errors;
        int calls;
    } cases[] = {
        {"X 1,,2", {-103}, 0},  {"X 1,", {}, 1},      {"X 1, 2", {}, 1},   {"X", {-109}, 0},
        {"X 1,2,3", {-108}, 0}, {"X \"a\"", {-158}, 0}, {"X 1 2", {-103}, 0}, {"X #HFF", {}, 1},
        {"*CLS 1", {-108}, 0},  {"VOLT $1", {-181}, 0}, {"*FOO", {-113}, 0}, {"X:", {-113}, 0},
    };
    for (const Case &c : cases) {
        driver().calls.clear();
        exe(c.message);
        EXPECT_EQ(errors(), c.errors) << c.message;
        EXPECT_EQ(static_cast<int>(driver().calls.size()), c.calls) << c.message;
    }
    exe("X 1");
    ASSERT_EQ(driver().calls.size(), 1u);
    EXPECT_EQ(driver().calls[0].word(16), -1);  // the optional second parameter omitted
}

TEST_F(Scpi, AnExecutionErrorLetsTheNextUnitRun) {
    driver().result = -11;
    EXPECT_EQ(exe("RES;VOLT 3;VOLT?"), "+3\n");
    EXPECT_EQ(errors(), std::vector<int>{-222});
    EXPECT_EQ(esr(), 16);
    // A failed query answers nothing.
    EXPECT_EQ(exe("RES?;VOLT?"), "+3\n");
}

TEST_F(Scpi, ControlResultsOfHandlers) {
    driver().result = QARTO_CONTROL_TRIGGER;
    exe("RES");
    EXPECT_EQ(driver().triggers, 1);
    // "_TRG" itself asking for a trigger runs once a unit.
    driver().trg_result = QARTO_CONTROL_TRIGGER;
    exe("RES;RES");
    EXPECT_EQ(driver().triggers, 3);
    // -60 ends the loop after the unit.
    driver().result = QARTO_CONTROL_END_LOOP;
    driver().calls.clear();
    exe("RES;VOLT 9");
    EXPECT_EQ(driver().tags(), Calls{TAG_RES});
    EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(Scpi, TheLoopStandsAlone) {
    // A hook record that counts the end-of-message steps.
    static int terminators;
    terminators = 0;
    qarto_hook_record hooks = *context->hooks;
    hooks.terminator = [](void *, qarto_exec_context *, int code) {
        if (code == 0) ++terminators;
        return 0;
    };
    alignas(8) static char memory[4096];
    char reply[256];
    auto run = [&](CodeStream in) {
        qarto_buffer_stream out;
        qarto_buffer_output_open(&out, reply, sizeof reply);
        return kdsl(&in.base, &out.base, memory, sizeof memory, instr_lang(id), instr_com_lang(id), context->status,
                    context->macro, &hooks);
    };
    // The end of input without a terminator: no end-of-message step.
    EXPECT_EQ(run(CodeStream("VOLT?", {QARTO_CODE_EOI})), -1);
    EXPECT_EQ(terminators, 0);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(run(CodeStream("VOLT?\n*ESE?", {QARTO_CODE_END_LF, QARTO_CODE_EOI})), -1);
    EXPECT_EQ(terminators, 2);
    EXPECT_STREQ(reply, "+0\n+0\n");
    // A trigger runs "_TRG"; a device clear runs the device-clear hook.
    static int clears;
    clears = 0;
    hooks.device_clear = [](void *, qarto_exec_context *) { return ++clears, 0; };
    EXPECT_EQ(run(CodeStream("", {QARTO_CODE_GET, QARTO_CODE_DCL, QARTO_CODE_EOI})), -1);
    EXPECT_EQ(driver().triggers, 1);
    EXPECT_EQ(clears, 1);
    // No macro handle: nothing runs.
    CodeStream in("VOLT 1\n", {QARTO_CODE_EOI});
    qarto_buffer_stream out;
    qarto_buffer_output_open(&out, reply, sizeof reply);
    EXPECT_EQ(kdsl(&in.base, &out.base, memory, sizeof memory, instr_lang(id), instr_com_lang(id), context->status,
                   nullptr, &hooks),
              0);
    EXPECT_EQ(errors(), std::vector<int>{});
}

TEST_F(Scpi, AStringCutByEndEndsItsMessageAndTheNextRuns) {
    alignas(8) static char memory[4096];
    char reply[256];
    qarto_buffer_stream out;
    qarto_buffer_output_open(&out, reply, sizeof reply);
    CodeStream in("*ESE \"abc", {QARTO_CODE_END, '*', 'I', 'D', 'N', '?', QARTO_CODE_END, QARTO_CODE_EOI});
    EXPECT_EQ(kdsl(&in.base, &out.base, memory, sizeof memory, instr_lang(id), instr_com_lang(id), context->status,
                   context->macro, context->hooks),
              -1);
    EXPECT_STREQ(reply, "KORVANE-DULCETT,T1000,0,A.01.00\n");
    EXPECT_EQ(errors(), std::vector<int>{-151});
}

}  // namespace
}  // namespace qartotest

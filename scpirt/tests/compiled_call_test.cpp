// The compiled call path: handlers called with the caller's blocks on the
// instrument's own context.
#include <cstring>

#include "scpi_fixture.h"

namespace qartotest {
namespace {

int clears = 0;
int clear_routine(void *, qarto_exec_context *) { return ++clears, 0; }

int result_of_call = 0;
void *taken = nullptr;
int handler(void *, void *, void *response, qarto_exec_context *context) {
    // The address is kept so that a test can compare where two calls allocate.
    taken = mem_alloc(200, context->parse_memory);
    // Three bytes take the terminator along; a call without a response buffer skips the copy.
    if (response) std::memcpy(response, "ok", 3);
    return result_of_call;
}

int srq_calls = 0;
int on_srq(int) { return ++srq_calls, 0; }

// Starts at -1, so a later 0 proves that pmt ran.
int pmt_codes = -1;
int pmt(void *, qarto_exec_context *context, int code) {
    pmt_codes = code;
    return context->compiled_path == 1 ? 0 : 99;
}

TEST_F(Scpi, TheClearRoutineRunsOnceAfterAClear) {
    clears = 0;
    EXPECT_EQ(instr_clear(id, clear_routine), 0);
    EXPECT_EQ(driver().dcl_calls, 1);
    EXPECT_EQ(instr_send(id, handler, nullptr), 0);
    EXPECT_EQ(clears, 1);
    // The second send leaves the count at 1: the routine is used up by the first call after the
    // clear.
    EXPECT_EQ(instr_send(id, handler, nullptr), 0);
    EXPECT_EQ(clears, 1);
}

TEST_F(Scpi, ResultsArePostedAndRaiseServiceRequests) {
    result_of_call = -11;
    // The handler's -11 does not come back from instr_send; it shows up as -222 in the error list
    // and as 16, bit 4, in the event status register.
    EXPECT_EQ(instr_send(id, handler, nullptr), 0);
    EXPECT_EQ(errors(), std::vector<int>{-222});
    EXPECT_EQ(esr(), 16);
    // ESR bit 4 enabled up to the service-request enable: RQS runs the
    // callback once.
    srq_calls = 0;
    instr_onsrq(id, on_srq);
    // *ESE 16 lets event bit 4 set the summary bit 32 of the status byte, and *SRE 32 lets that
    // bit request service.
    exe("*ESE 16;*SRE 32");
    EXPECT_EQ(instr_send(id, handler, nullptr), 0);
    EXPECT_EQ(srq_calls, 1);
    uint8_t stb = 0;
    EXPECT_EQ(instr_poll(id, &stb), 0);
    // 0x60 is the request bit 0x40 together with the event summary bit 0x20.
    EXPECT_EQ(stb & 0x60, 0x60);
    result_of_call = 0;
    EXPECT_EQ(instr_send(id, handler, nullptr), 0);
    EXPECT_EQ(srq_calls, 1);
}

TEST_F(Scpi, EachCallStartsWithFreeParseMemory) {
    result_of_call = 0;
    char response[8] = {};
    EXPECT_EQ(instr_query(id, handler, nullptr, response), 0);
    EXPECT_STREQ(response, "ok");
    EXPECT_EQ(context->form, 1);
    void *first = taken;
    EXPECT_EQ(instr_send(id, handler, nullptr), 0);
    // An equal address shows that the 200 bytes of the first call were given back before the
    // second.
    EXPECT_EQ(taken, first);
    EXPECT_EQ(context->form, 0);
    // The compiled path is marked for drivers; macro depth 1 there.
    EXPECT_EQ(instr_pmt(id, pmt), 0);
    EXPECT_EQ(pmt_codes, 0);
    EXPECT_EQ(errors(), std::vector<int>{});
    EXPECT_EQ(context->macro_depth, 1);
    // The macro commands refuse it.
    EXPECT_EQ(instr_send(id, com_pmc, nullptr), 0);
    EXPECT_EQ(errors(), std::vector<int>{-183});
}

TEST_F(Scpi, BadIdsAreRefused) {
    testing::internal::CaptureStderr();
    // The sends, the query and instr_pmt report a bad id on stderr yet return 0; of these calls
    // instr_clear alone returns an error, 4.
    EXPECT_EQ(instr_send(0, handler, nullptr), 0);
    EXPECT_EQ(instr_query(900, handler, nullptr, nullptr), 0);
    EXPECT_EQ(instr_pmt(-3, pmt), 0);
    EXPECT_EQ(instr_clear(0, clear_routine), 4);
    std::string four;
    for (int i = 0; i < 4; ++i) four += "error: invalid instrument id\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), four);
    testing::internal::CaptureStderr();
    EXPECT_EQ(instr_misc(0), nullptr);
    EXPECT_EQ(instr_lang(2000), nullptr);
    EXPECT_EQ(instr_com_lang(0), nullptr);
    EXPECT_EQ(instr_onsrq(0, on_srq), 0);
    // Starts at 7 so that the 0 below proves instr_poll wrote it, although the id is bad.
    uint8_t stb = 7;
    EXPECT_EQ(instr_poll(0, &stb), 0);
    EXPECT_EQ(stb, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(instr_lang(id), test_root);
    EXPECT_EQ(instr_com_lang(id), test_common);
}

}  // namespace
}  // namespace qartotest

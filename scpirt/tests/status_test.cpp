// The status model: posting codes, the error queue, the registers'
// propagation to the status byte, the ready-made handlers and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_stream.h"
#include "mem_chain.h"
#include "records.h"
#include "status/status.h"

namespace {

// Driver rows: 1 queues 2005, 2 does nothing, 3 names OPER, 4 / 5 set and
// clear QUES condition bit 0.
const qarto_status_row DRIVER_ROWS[] = {
    {QARTO_STATUS_NONE, 0, 0},     {QARTO_STATUS_QUEUE, 2005, 0},   {QARTO_STATUS_NONE, 0, 0},
    {QARTO_STATUS_EVENT, 3, 0},    {QARTO_STATUS_SET_COND, 2, 0},   {QARTO_STATUS_CLEAR_COND, 2, 0},
};

// Filled by on_error, which is a plain function without a fixture pointer, so the list has to be
// global. SetUp empties it for each test.
std::vector<std::pair<int, int>> reported;
void on_error(int id, int number) { reported.emplace_back(id, number); }

// An instrument's status set as os_open makes it, without the cards.
struct StatusModel : ::testing::Test {
    qarto::Instrument instrument{};
    void *record[32] = {};
    qarto_hook_record hooks{};
    qarto_exec_context context{};
    qarto_status_set *set = nullptr;
    qartotest::ParseMemory pm;
    qarto_error_fn previous = nullptr;

    // Builds the set in dependency order: the record, context and hooks are linked first, then the
    // status byte stream is made, because each register takes it when initialised. Registers 1, 2
    // and 3 report into bits 32, 8 and 128 of register 0. With three registers the last one, OPER,
    // is left out.
    void open(int registers) {
        record[0] = &instrument;
        instrument.id = 77;
        instrument.head.context = &context;
        hooks.driver_record = record;
        qarto_stream *stb = qarto::status_byte_make(record);
        ASSERT_EQ(status_open(&set, registers, 30, DRIVER_ROWS, &hooks), 0);
        status_register_init(set, 0, 0, 0, 0, 0, stb);
        status_register_init(set, 1, 0xFFFF, 0, 0, 32, stb);
        status_register_init(set, 2, 0xFFFF, 0, 0, 8, stb);
        if (registers > 3) status_register_init(set, 3, 0xFFFF, 0, 0, 128, stb);
        context.status = set;
        context.parse_memory = pm.region;
    }
    void SetUp() override {
        reported.clear();
        previous = qarto_onerror(on_error);
        open(4);
    }
    // Puts the earlier error routine back, so that on_error does not stay installed for later
    // tests.
    void TearDown() override {
        qarto_onerror(previous);
        qarto::mem_free_chain(&instrument.head);
    }

    // Starts from 0xDEAD so that a call which returns 0 without storing anything is noticed.
    uint16_t read(int (*call)(qarto_status_set *, int, uint16_t *), int index) {
        uint16_t v = 0xDEAD;
        EXPECT_EQ(call(set, index, &v), 0);
        return v;
    }
    // Reads until the queue answers 0 and keeps that 0 in the list, so an empty queue gives {0}.
    // The limit of 40 reads stops a queue that never runs dry from hanging the test.
    std::vector<int> drain() {
        std::vector<int> out;
        for (int n = 1, i = 0; n != 0 && i < 40; ++i) {
            status_queue_read(set, &n);
            out.push_back(n);
        }
        return out;
    }
    // A parameter block with one decimal int16 at `offset`.
    struct Block {
        alignas(8) char bytes[32] = {};
    };
    // The kind goes to the offset and the value 8 bytes behind it. With a nonzero offset, the
    // register index goes to the start of the block: decimal(5, 8, 2) stores index 2 at 0, the
    // kind at 8 and the value 5 at 16.
    static Block decimal(int value, int offset = 0, int16_t index = 0) {
        Block b;
        int16_t kind = QARTO_KIND_DECIMAL, v = static_cast<int16_t>(value);
        if (offset) std::memcpy(b.bytes, &index, sizeof index);
        std::memcpy(b.bytes + offset, &kind, sizeof kind);
        std::memcpy(b.bytes + offset + 8, &v, sizeof v);
        return b;
    }
    // Runs a query handler and returns the int16 at the start of its response.
    int16_t answer(qarto_handler h, void *parameters = nullptr) {
        alignas(8) char response[16] = {};
        EXPECT_EQ(h(record, parameters, response, &context), 0);
        int16_t v;
        std::memcpy(&v, response, sizeof v);
        return v;
    }
};

}  // namespace

// The second column is the standard event register: 4 for query, 8 for device, 16 for execution
// and 32 for command errors. Codes -1 and -2 set their class bit without queueing anything. Each
// event read must also clear the register, or the next case would see old bits.
TEST_F(StatusModel, CodesPostByTheirRows) {
    struct Case {
        int code;
        uint16_t esr;
        int queued;
    } cases[] = {
        {-5, 8, -321},  {-1, 32, 0},     {-2, 16, 0},    {-11, 16, -222}, {-32, 32, -113}, {-15, 4, -440},
        {-29, 0, 0},    {-60, 0, 0},     {-63, 0, 0},    {1, 8, 2005},    {2, 0, 0},       {0, 0, 0},
    };
    for (const Case &c : cases) {
        // Returns 1 even for codes that post nothing, such as 0 and 2.
        EXPECT_EQ(status_write(set, c.code), 1) << c.code;
        EXPECT_EQ(read(status_event_read, 1), c.esr) << c.code;
        EXPECT_EQ(drain().front(), c.queued) << c.code;
        EXPECT_EQ(read(status_cond_read, 2), 0) << c.code;
    }
    // The error routine heard every stored error with the instrument's id.
    EXPECT_EQ(reported, (std::vector<std::pair<int, int>>{{77, -321}, {77, -222}, {77, -113}, {77, -440}, {77, 2005}}));
    EXPECT_TRUE(qarto::command_error(-32));
    EXPECT_FALSE(qarto::command_error(-11));
}

TEST_F(StatusModel, QueueKeeps29ErrorsThenOverflow) {
    // The queue was opened with 30 places. 29 errors keep their number, and the two that no longer
    // fit leave a single -350 in the last place.
    for (int i = 0; i < 31; ++i) status_write(set, -11);
    std::vector<int> expected(29, -222);
    expected.push_back(-350);
    expected.push_back(0);
    EXPECT_EQ(drain(), expected);
    // Every error set its class; the overflow added the device-dependent bit.
    EXPECT_EQ(read(status_event_read, 1), 16 | 8);
    int number = 1;
    const void *extra = &number;
    // The pointer stored with an error comes back together with its number.
    status_write_ptr(set, -5, "text");
    ASSERT_EQ(status_queue_read_ptr(set, &number, &extra), 0);
    EXPECT_EQ(number, -321);
    EXPECT_STREQ(static_cast<const char *>(extra), "text");
}

TEST_F(StatusModel, RowsNamingAMissingRegisterAreIgnored) {
    // The old chain is freed and the instrument cleared before the set is built again, so no
    // pointer to freed memory stays behind.
    qarto::mem_free_chain(&instrument.head);
    instrument = {};
    open(3);
    status_write(set, 3);
    EXPECT_EQ(read(status_event_read, 0), 0);
    uint16_t v;
    EXPECT_EQ(status_event_read(set, 3, &v), 4);
    // STATus:PRESet leaves the missing OPER alone.
    EXPECT_EQ(com_stat_pres(record, nullptr, nullptr, &context), 0);
}

TEST_F(StatusModel, ServiceRequestThroughSreAndEse) {
    // The same mask serves both enables. A command error sets event bit 32, the event enable
    // passes it on as status byte bit 32, and the service enable then adds 64, giving 96.
    Block b = decimal(32);
    ASSERT_EQ(com_sre(record, b.bytes, nullptr, &context), 0);
    ASSERT_EQ(com_ese(record, b.bytes, nullptr, &context), 0);
    status_write(set, -32);
    EXPECT_EQ(drain().front(), -113);
    EXPECT_EQ(answer(com_stb_q), 96);
    EXPECT_EQ(instrument.srq_pending, 1);
    EXPECT_EQ(answer(com_esr_q), 32);  // read and cleared: the summary goes
    EXPECT_EQ(answer(com_stb_q), 0);
    EXPECT_EQ(answer(com_sre_q), 32);
    EXPECT_EQ(answer(com_ese_q), 32);
    Block too_big = decimal(256);
    EXPECT_EQ(com_sre(record, too_big.bytes, nullptr, &context), -11);
    // The handler only returns the code; posting it is left to the caller, which the test plays
    // here.
    status_write(set, -11);
    EXPECT_EQ(drain().front(), -222);
    Block rqs = decimal(64 | 16);
    ASSERT_EQ(com_sre(record, rqs.bytes, nullptr, &context), 0);
    EXPECT_EQ(answer(com_sre_q), 16);  // bit 6 masked
}

TEST_F(StatusModel, EnablingABitAlreadySetRequestsService) {
    // Opens only the path from the event register to the status byte. The service enable is still
    // 0, so the error shows as bit 32 without a request.
    status_enbl(set, 1, 32);
    status_write(set, -1);
    EXPECT_EQ(read(status_event_read, 0), 32);
    EXPECT_EQ(instrument.srq_pending, 0);
    status_enbl(set, 0, 32);
    // Bit 32 is still there because, unlike an event register, the status byte is not cleared by
    // reading it. Enabling the waiting bit is enough to add 64 and raise the request.
    EXPECT_EQ(read(status_event_read, 0), 32 | 64);
    EXPECT_EQ(instrument.srq_pending, 1);
}

TEST_F(StatusModel, NegativeTransitionOfQuestionable) {
    // With no rising and one falling transition enabled, setting the condition bit records no
    // event, but clearing it does.
    status_rise(set, 2, 0);
    status_fall(set, 2, 1);
    status_enbl(set, 2, 1);
    status_write(set, 4);
    EXPECT_EQ(read(status_cond_read, 2), 1);
    EXPECT_EQ(read(status_event_read, 0), 0);
    uint16_t on = 0;
    status_read(set, 4, &on);
    EXPECT_EQ(on, 1);
    status_write(set, 5);
    EXPECT_EQ(read(status_cond_read, 2), 0);
    EXPECT_EQ(read(status_event_read, 0), 8);
    // status_read tells whether the state that a code posts holds now: code 4 answered 1 while the
    // bit was set, and code 5 answers 1 once it is clear.
    status_read(set, 5, &on);
    EXPECT_EQ(on, 1);
    // STATus:QUEStionable:EVENt? reads and clears, and the summary follows.
    Block ques = decimal(0, 8, 2);
    EXPECT_EQ(answer(stat_even_q, ques.bytes), 1);
    EXPECT_EQ(read(status_event_read, 0), 0);
}

// Preset touches only registers 2 and 3: enables and falling filters go to 0, rising filters to
// 0xFFFF. The enables of the status byte and the standard event register keep their 32.
TEST_F(StatusModel, StatusPresetAndClear) {
    status_enbl(set, 1, 32);
    status_enbl(set, 0, 32);
    Block enable = decimal(5, 8, 2);
    ASSERT_EQ(stat_enab(record, enable.bytes, nullptr, &context), 0);
    EXPECT_EQ(answer(stat_enab_q, enable.bytes), 5);
    status_fall(set, 3, 7);
    ASSERT_EQ(com_stat_pres(record, nullptr, nullptr, &context), 0);
    EXPECT_EQ(read(status_enbl_read, 1), 32);
    EXPECT_EQ(read(status_enbl_read, 0), 32);
    for (int index : {2, 3}) {
        EXPECT_EQ(read(status_enbl_read, index), 0);
        EXPECT_EQ(read(status_fall_read, index), 0);
        EXPECT_EQ(read(status_rise_read, index), 0xFFFF);
    }
    // Code -5 fills the queue and the event register, so the clear has to empty both.
    status_write(set, -5);
    status_write(set, -1);
    ASSERT_EQ(com_cls(record, nullptr, nullptr, &context), 0);
    EXPECT_EQ(read(status_event_read, 1), 0);
    EXPECT_EQ(drain(), std::vector<int>{0});
}

TEST_F(StatusModel, SystemErrorIdentityAndMonitor) {
    alignas(8) char response[16];
    ASSERT_EQ(syst_err_q(record, nullptr, response, &context), 0);
    int32_t number;
    const char *text;
    std::memcpy(&number, response, 4);
    std::memcpy(&text, response + 8, sizeof text);
    EXPECT_EQ(number, 0);
    EXPECT_STREQ(text, "No error");
    status_write(set, 1);
    ASSERT_EQ(syst_err_q(record, nullptr, response, &context), 0);
    std::memcpy(&number, response, 4);
    std::memcpy(&text, response + 8, sizeof text);
    EXPECT_EQ(number, 2005);
    EXPECT_STREQ(text, "No card at logical address");

    qarto_description description{};
    // Long enough to overrun the identity reply, which must be cut to 72 characters and still end
    // in a NUL.
    std::string model(100, 'M');
    description.model = model.c_str();
    std::memcpy(description.revision, "A.01.02", 8);
    record[QARTO_DRIVER_DESCRIPTION_SLOT] = &description;
    ASSERT_EQ(com_idn_q(record, nullptr, response, &context), 0);
    int16_t length;
    std::memcpy(&length, response, 2);
    std::memcpy(&text, response + 8, sizeof text);
    EXPECT_EQ(length, 72);
    EXPECT_EQ(std::strlen(text), 72u);
    model = "M1";
    // Assigning to the string may move its buffer, so the pointer has to be taken again.
    description.model = model.c_str();
    ASSERT_EQ(com_idn_q(record, nullptr, response, &context), 0);
    std::memcpy(&text, response + 8, sizeof text);
    EXPECT_STREQ(text, "KORVANE-DULCETT,M1,0,A.01.02");

    // No version has been set in the description yet, so the default 1990.0 is returned.
    ASSERT_EQ(syst_vers_q(record, nullptr, response, &context), 0);
    std::memcpy(&text, response, sizeof text);
    EXPECT_STREQ(text, "1990.0");
    description.version = "1991.0";
    ASSERT_EQ(syst_vers_q(record, nullptr, response, &context), 0);
    std::memcpy(&text, response, sizeof text);
    EXPECT_STREQ(text, "1991.0");

    Block on = decimal(1);
    ASSERT_EQ(com_disp_mon(record, on.bytes, nullptr, &context), 0);
    // The slot holds an integer in place of a pointer, and the monitor state is its bit 8.
    EXPECT_EQ(reinterpret_cast<intptr_t>(record[QARTO_DRIVER_FLAGS_SLOT]), 8);
    EXPECT_EQ(answer(com_disp_mon_q), 1);
    Block off = decimal(0);
    ASSERT_EQ(com_disp_mon(record, off.bytes, nullptr, &context), 0);
    EXPECT_EQ(answer(com_disp_mon_q), 0);
    EXPECT_EQ(answer(com_disp_mon_num_q), 0);
}

// The two lookups use different wording for some numbers, and they fail differently:
// lookup_error_string gives an empty string for an unknown number, while the status_string
// functions give a null pointer, which callers must check.
TEST(KdqartMessages, Tables) {
    struct Case {
        int number;
        const char *text;
    } cases[] = {{0, "No error"},
                 {-300, "Device specific error"},
                 {-312, "PUD memory error"},
                 {-350, "Queue overflow"},
                 {-440, "Query UNTERMINATED after indefinite response"},
                 {2005, "No card at logical address"},
                 {2167, "Config warning, Flash ROM driver contents lost"},
                 {2900, "Error during operating system call"},
                 {12345, ""},
                 {-1, ""}};
    for (const Case &c : cases) EXPECT_STREQ(lookup_error_string(c.number), c.text) << c.number;
    EXPECT_STREQ(status_string2(-300), "Device-specific error");
    EXPECT_STREQ(status_string2(-312), "PUD memory lost");
    EXPECT_EQ(status_string(2005), nullptr);
    EXPECT_EQ(status_string2(-440), nullptr);
}

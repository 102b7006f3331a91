// The GPIO interface layer over a card whose slots record what they are
// asked: the framing of reads and writes, the commands' data and the
// sessions' interrupt wishes.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "backbone_host.h"
#include "i_gpio/gpiointf.h"
#include "ierrno.h"

namespace {

// One answer of cread: the bytes it moves, its reason and its error.
struct read_answer {
    std::string bytes;
    int reason = 0;
    int error = 0;
};

// Stands in for a card class: most slots append a line to calls, and the tests compare that list
// to see which slots were reached, in what order and with which values. hw_getwidth, hw_readstb
// and the four dma and poll slots leave no line.
class recording_card : public gpiointf {
  public:
    recording_card() : gpiointf("gpiotest", 78, 12) {}

    // Logs the count offered, not the count taken, so calls shows the chunk size even when take
    // cuts the transfer short.
    int cwrite(session &, void *buffer, uint32_t &count) override {
        calls.push_back("cwrite " + std::to_string(count));
        const uint32_t n = std::min(count, take);
        written.append(static_cast<const char *>(buffer), n);
        count = n;
        return 0;
    }
    // Each call uses up one queued answer. The count asked for is logged before it is replaced by
    // the bytes moved.
    int cread(session &, void *buffer, uint32_t &count, int &reason) override {
        calls.push_back("cread " + std::to_string(count));
        // With the queue empty this stays an answer of no bytes, no reason and no error, which
        // ends a chunked read instead of letting it loop.
        read_answer a;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(a.bytes.size()));
        a.bytes.copy(static_cast<char *>(buffer), n);
        count = n;
        reason = a.reason;
        // Bytes and reason are set even when an error is returned, so a test can have a chunk fail
        // after moving part of its data.
        return a.error;
    }
    int hw_reset() override { return note("reset"); }
    int hw_setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return note("setup");
    }
    int hw_ctrl(uint32_t request, uint32_t value) override {
        return note("ctrl " + std::to_string(request) + " " + std::to_string(value));
    }
    int hw_stat(uint32_t request, uint32_t *result) override {
        *result = request * 2;
        return note("stat " + std::to_string(request));
    }
    int hw_setwidth(int16_t bits) override { return note("setwidth " + std::to_string(bits)); }
    int hw_getwidth(int16_t *bits) override {
        *bits = 16;
        return 0;
    }
    int hw_setintr(int16_t reason, int16_t on) override {
        return note("setintr " + std::to_string(reason) + " " + std::to_string(on));
    }
    int hw_trig(int32_t which) override { return note("trig " + std::to_string(which)); }
    int hw_prelude(int16_t reading) override { return note("prelude " + std::to_string(reading)); }
    int hw_readstb(uint8_t *stb) override {
        *stb = 0x40;
        return 0;
    }
    int hw_dma_read(session &, void *, uint32_t &, int &) override { return 0; }
    int hw_dma_write(session &, void *, uint32_t &) override { return 0; }
    int hw_poll_read(session &, void *, uint32_t &, int &) override { return 0; }
    int hw_poll_write(session &, void *, uint32_t &) override { return 0; }

    // Answers 0 so that a slot can log and report success in one statement.
    int note(const std::string &call) {
        calls.push_back(call);
        return 0;
    }

    std::vector<std::string> calls;
    std::deque<read_answer> answers;
    std::string written;
    // The default is the largest 32-bit count, so a cwrite takes all it is offered until a test
    // lowers this.
    uint32_t take = 0xFFFFFFFFu;  // the most a cwrite takes
};

// Holds one card that is already set up and one session on it. Calls into the card go through
// xbtest::request, because the layer expects to run on a request thread.
class Gpio : public xbtest::Host {
  protected:
    void SetUp() override {
        xbtest::Host::SetUp();
        ASSERT_EQ(xbtest::request([&] { return card.setup(0, 0, 0, 0, 0, 0, 0, 0, 0); }), 0);
        // Drops the "setup" line, so each test starts from an empty list.
        card.calls.clear();
        s.driver = &card;
        s.mode = GPIO_MODE_MAYWAIT;  // through the bounce buffer
    }
    // out gets just the n bytes reported as moved, also on failure, so a test can check what a
    // failed read kept.
    int read(std::string &out, uint32_t count, int &reason) {
        std::string buffer(count, '\0');
        uint32_t n = count;
        int r = xbtest::request([&] { return card.bfread(s, buffer.data(), n, reason); });
        out = buffer.substr(0, n);
        return r;
    }
    // count goes in as the size of bytes and comes out as what the card took.
    int write(const std::string &bytes, uint32_t &count) {
        std::string buffer = bytes;
        count = static_cast<uint32_t>(buffer.size());
        return xbtest::request([&] { return card.bfwrite(s, buffer.data(), count); });
    }
    // The length passed is the size of T, so a test picks short data simply by passing a smaller
    // type.
    template <class T>
    int docmd(int32_t code, T &data) {
        return xbtest::request([&] { return card.bdocmd(s, code, sizeof data, &data); });
    }

    // Declared before s, so the card is destroyed after the session whose driver points to it.
    recording_card card;
    xbtest::test_session s;
};

TEST_F(Gpio, NoBounceBufferFailsTheSetUpBeforeTheCardIsTouched) {
    recording_card other;
    // Makes the pool allocation of the bounce buffer fail; it is turned off again right after the
    // call so that later allocations succeed.
    kh_fail_pool(1);
    EXPECT_EQ(xbtest::request([&] { return other.setup(0, 0, 0, 0, 0, 0, 0, 0, 0); }), I_ERR_OS);
    kh_fail_pool(0);
    EXPECT_TRUE(other.calls.empty());  // no hw_setup: nothing connected
}

TEST_F(Gpio, WritesGoInChunksUntilTheCardTakesLess) {
    uint32_t n = 0;
    ASSERT_EQ(write(std::string(9000, 'w'), n), 0);
    EXPECT_EQ(n, 9000u);
    // 9000 bytes are 4096 + 4096 + 808, and the prelude runs once for the whole write, not once
    // for each chunk.
    EXPECT_EQ(card.calls, (std::vector<std::string>{"prelude 0", "cwrite 4096", "cwrite 4096", "cwrite 808"}));
    card.calls.clear();
    card.take = 100;
    ASSERT_EQ(write(std::string(9000, 'w'), n), 0);
    // The card took 100 of the 4096 offered, so the write ends there with success and the short
    // count.
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"prelude 0", "cwrite 4096"}));
    // The caller's buffer as it is: one cwrite.
    card.calls.clear();
    card.take = 0xFFFFFFFFu;
    // With this bit set the chunk size no longer applies and the card sees the full 9000 in one
    // call.
    s.mode |= GPIO_MODE_KBUF;
    ASSERT_EQ(write(std::string(9000, 'w'), n), 0);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"prelude 0", "cwrite 9000"}));
}

TEST_F(Gpio, ReadsGoInChunksAndStopAtAReason) {
    // The first answer fills its chunk with no reason, so the read goes on; the second carries a
    // reason from the mask 0x0E, which stops it at 1026 of 3000 bytes.
    card.answers = {{std::string(1024, 'a')}, {"bc", GPIO_REASON_MATCH}};
    std::string got;
    int reason = 0;
    ASSERT_EQ(read(got, 3000, reason), 0);
    EXPECT_EQ(got, std::string(1024, 'a') + "bc");
    // The count bit stays clear because 1026 is short of the 3000 asked for.
    EXPECT_EQ(reason, GPIO_REASON_MATCH);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"prelude 1", "cread 1024", "cread 1024"}));
    // All asked for: reason 1 as well.
    card.answers = {{"xy", GPIO_REASON_COUNT | GPIO_REASON_TERMCHAR}};
    ASSERT_EQ(read(got, 2, reason), 0);
    EXPECT_EQ(reason, GPIO_REASON_COUNT | GPIO_REASON_TERMCHAR);
    // A failure keeps the bytes moved and clears the reason.
    card.answers = {{"zz"}, {"q", GPIO_REASON_COUNT, I_ERR_TIMEOUT}};
    // The first chunk brings 2 of 1024 bytes and no reason, yet the read continues to the failing
    // one: a short chunk alone does not end a read.
    ASSERT_EQ(read(got, 2048, reason), I_ERR_TIMEOUT);
    EXPECT_EQ(got, "zzq");
    EXPECT_EQ(reason, 0);
    // A chunk that brings nothing and no reason ends the read.
    card.calls.clear();
    card.answers = {{""}};
    ASSERT_EQ(read(got, 2048, reason), 0);
    EXPECT_EQ(got, "");
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(card.calls, (std::vector<std::string>{"prelude 1", "cread 1024"}));
    // Count 0 reads nothing.
    card.calls.clear();
    ASSERT_EQ(read(got, 0, reason), 0);
    EXPECT_EQ(reason, GPIO_REASON_COUNT);
    EXPECT_TRUE(card.calls.empty());
}

TEST_F(Gpio, CommandsHandTheirDataToTheSlots) {
    uint32_t words[2] = {9, 17};
    ASSERT_EQ(docmd(0x30000, words), 0);
    words[0] = 4;
    ASSERT_EQ(docmd(0x30001, words), 0);
    // The recording card answers twice the request, so 4 gives 8 in the second word.
    EXPECT_EQ(words[1], 8u);
    int16_t bits = 12;
    ASSERT_EQ(docmd(0x30002, bits), 0);
    ASSERT_EQ(docmd(0x30003, bits), 0);
    EXPECT_EQ(bits, 16);
    int32_t which = 128;
    ASSERT_EQ(docmd(2, which), 0);
    // which still holds 128, but code 1 ignores its data and the card logs "trig 1".
    ASSERT_EQ(docmd(1, which), 0);
    ASSERT_EQ(docmd(0, which), 0);
    uint8_t stb = 0;
    ASSERT_EQ(docmd(3, stb), 0);
    EXPECT_EQ(stb, 0x40);
    // The codes 0x30003 and 3 are missing from the list because their slots do not log; their
    // answers were checked above.
    EXPECT_EQ(card.calls, (std::vector<std::string>{"ctrl 9 17", "stat 4", "setwidth 12", "trig 128", "trig 1",
                                                    "reset"}));
    // Short data reaches no slot.
    card.calls.clear();
    uint16_t half = 0;
    // Two bytes are less than the eight of a control request, so the handler answers before it
    // calls hw_ctrl.
    EXPECT_EQ(docmd(0x30000, half), I_ERR_PARAM);
    uint8_t one = 0;
    EXPECT_EQ(docmd(0x30002, one), I_ERR_PARAM);
    EXPECT_TRUE(card.calls.empty());
    // A code of another interface kind.
    EXPECT_EQ(docmd(0x20000, which), I_ERR_NOTSUPP);
}

// session_update sets reason 16 and then 17 each time, so the last line in calls tells the latest
// state of 17.
TEST_F(Gpio, SessionWishesTurnTheCardsReasonsOnAndOff) {
    xbtest::request([&] {
        card.add_session(&s);
        s.setwantintr(1);
        s.setintrreason(GPIO_INTR_READY, 1);
        return 0;
    });
    EXPECT_EQ(card.calls.back(), "setintr 17 1");
    EXPECT_NE(std::find(card.calls.begin(), card.calls.end(), "setintr 16 0"), card.calls.end());
    card.calls.clear();
    xbtest::request([&] {
        s.setwantsrq(1);
        return 0;
    });
    // The wish for service requests turns on reason 16 though its own mask is not set, and 17 is
    // sent again unchanged.
    EXPECT_EQ(card.calls, (std::vector<std::string>{"setintr 16 1", "setintr 17 1"}));
    card.calls.clear();
    xbtest::request([&] {
        s.setwantsrq(0);
        s.setintrreason(0, 0);
        return card.del_session(&s);
    });
    // Only the last line is compared, since the steps above may each cause an update of their own.
    EXPECT_EQ(card.calls.back(), "setintr 17 0");
}

}  // namespace

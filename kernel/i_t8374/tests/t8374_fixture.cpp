/*
 * Runs the card's driver inside the test process against a simulated PC and carries the tests'
 * calls to it. start() builds the PC, puts a card, foreign ports or nothing at the base, writes
 * the card table, and then starts the kernel host and loads the driver. Commands and transfers go
 * through request(), which holds the driver mutex around them. The recording session collects
 * under its own lock what the driver delivers from another thread. TearDown() undoes this in
 * reverse: kernel, card, PC.
 */
#include "t8374_fixture.h"

#include <algorithm>

#include "i_t8374/t8374_card.h"
#include "kernel_log.h"
#include "kernel_support.h"
#include "nthost/host.h"
#include "o_winnt/pil_shell.h"
#include "os_internal.h"
#include "winhost/clock_wait.h"

namespace gtest8374 {

int16_t recording_session::dosrq() {
    std::lock_guard lock(m_);
    ++srqs_;
    cv_.notify_all();
    return 1;
}

void recording_session::dointr(int reason, int32_t, int16_t) {
    std::lock_guard lock(m_);
    reasons_.push_back(reason);
    cv_.notify_all();
}

int recording_session::srqs() {
    std::lock_guard lock(m_);
    return srqs_;
}

std::vector<int> recording_session::reasons() {
    std::lock_guard lock(m_);
    return reasons_;
}

bool recording_session::wait_for(size_t n, int srqs) {
    std::unique_lock lock(m_);
    // Both counts are totals since the session was made and are not cleared by a wait. Deliveries
    // that came before the call therefore count, and a test waiting for a second event asks for 2,
    // not 1.
    return kdh::wait_ms(cv_, lock, 5000, [&] { return reasons_.size() >= n && srqs_ >= srqs; });
}

kdt8374 *card_of(int lu) {
    bus *b = pil_arch ? pil_arch->getbus(2, 0) : nullptr;
    // The cast is unchecked, so the logical unit must belong to this card's driver.
    return b ? static_cast<kdt8374 *>(b->getintf(lu)) : nullptr;
}

namespace {

// Answers as an empty bus would, with ones in the width of the access, so both windows map but the
// identification does not match.
uint32_t all_ones(void *, uint32_t, int bits) { return bits == 8 ? 0xFFu : bits == 16 ? 0xFFFFu : 0xFFFFFFFFu; }
void drop(void *, uint32_t, int, uint32_t) {}

}  // namespace

void T8374::start(const Bench &bench) {
    // A failed ASSERT leaves start() but not the test that called it. g is then still null, which
    // is why the tests check it first.
    ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
    kdsim::GpioCardConfig config = bench.card;
    if (config.owner.empty()) config.owner = "GPIO12";
    if (bench.foreign_ports) {
        const kdsim_pc_port_ops ops{nullptr, all_ones, drop};
        ASSERT_EQ(kdsim_pc_claim_ports(pc, "other", config.base, T8374_WINDOW_PORTS, &ops), KDSIM_PC_OK);
        ASSERT_EQ(kdsim_pc_claim_ports(pc, "other", config.base + T8374_CFG_OFFSET, T8374_WINDOW_PORTS, &ops),
                  KDSIM_PC_OK);
    } else if (bench.with_card) {
        ASSERT_EQ(kdsim::GpioCard::create(pc, config, &card), KDSIM_PC_OK);
    }
    std::array<uint32_t, 6> hwargs;
    for (int i = 0; i < 6; ++i) hwargs[i] = static_cast<uint32_t>(bench.hwarg[i]);
    // The table must be written before the driver is loaded below, since set-up takes the card's
    // entry during the load.
    ASSERT_TRUE(kdio::test::write_card_key("giocard32", "", {}));
    ASSERT_TRUE(kdio::test::write_card_key(
        "giocard32", "gpio12", kdio::test::card_values(12, 0, static_cast<uint32_t>(bench.busaddr), hwargs)));
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kh_load_driver_entry("giocard32", DriverEntry), STATUS_SUCCESS);
    // Null when the card's set-up failed, which is the expected outcome for the refused entries.
    g = card_of(12);
    s.driver = g;
}

void T8374::TearDown() {
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    kh_shutdown();
    // The card was created on this PC, so it is released before the PC is destroyed.
    card.reset();
    kdsim_pc_destroy(pc);
}

int T8374::request(const std::function<int()> &f) {
    PKMUTEX m = pil_os::driver_mutex();
    EXPECT_EQ(KeWaitForSingleObject(m, Executive, KernelMode, TRUE, nullptr), STATUS_SUCCESS);
    int r = f();
    KeReleaseMutex(m, FALSE);
    return r;
}

std::vector<std::string> T8374::lines() {
    // Queued DPCs run first, so that lines they write are in the log when it is read.
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    return kerneltest::kernel_lines("giocard32");
}

bool T8374::logged(const std::string &line) {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

int T8374::ctrl(uint32_t request_code, uint32_t value) {
    uint32_t words[2] = {request_code, value};
    return docmd(0x30000, words);
}

int T8374::stat(uint32_t request_code, uint32_t &result) {
    // The second word is preset to all ones, so an answer the driver does not fill in cannot pass
    // for a 0.
    uint32_t words[2] = {request_code, 0xFFFFFFFFu};
    int r = docmd(0x30001, words);
    result = words[1];
    return r;
}

int T8374::read(std::string &out, uint32_t count, int &reason) {
    std::string buffer(count, '\0');
    uint32_t n = count;
    s.driver = g;
    s.timeout = timeout;
    int r = request([&] { return g->bfread(s, buffer.data(), n, reason); });
    // n goes in as the room available and comes back as the bytes moved, so a short read is cut to
    // its real length.
    out = buffer.substr(0, n);
    return r;
}

int T8374::write(const std::string &bytes, uint32_t &count) {
    std::string buffer = bytes;
    // In and out: the length offered, then the bytes handed over, which can be fewer when the
    // write ends early.
    count = static_cast<uint32_t>(buffer.size());
    s.driver = g;
    s.timeout = timeout;
    return request([&] { return g->bfwrite(s, buffer.data(), count); });
}

}  // namespace gtest8374

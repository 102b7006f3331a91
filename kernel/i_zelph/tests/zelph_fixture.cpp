/*
 * Sets up a simulated PC with a GPIB card, loads the driver on it and runs driver calls for the
 * tests. start() has to come first, since the helpers work on the interface driver it looks up.
 * The addressing, read and write helpers go through timed(), which arms a timer and runs inside
 * request() under the driver mutex. scripted_device shares its queues with the bus under the bus
 * mutex, while recording_session has a mutex of its own.
 */
#include "zelph_fixture.h"

#include <algorithm>

#include "kernel_log.h"
#include "kernel_support.h"
#include "nthost/host.h"
#include "o_winnt/pil_shell.h"
#include "os_internal.h"

namespace ztest {

int16_t recording_session::dosrq() {
    std::lock_guard lock(m_);
    ++srqs_;
    return 1;
}

void recording_session::dointr(int reason, int32_t, int16_t) {
    std::lock_guard lock(m_);
    reasons_.push_back(reason);
}

int recording_session::srqs() {
    std::lock_guard lock(m_);
    return srqs_;
}

std::vector<int> recording_session::reasons() {
    std::lock_guard lock(m_);
    return reasons_;
}

// Attaching comes last, when the members are initialised, because the bus may call back from then
// on. The bus has to outlive the device, whose destructor detaches from it.
scripted_device::scripted_device(kdsim::GpibBus &bus, int primary) : bus_ref_(bus), primary_(primary) {
    bus.attach(this);
}

scripted_device::~scripted_device() { bus_ref_.detach(this); }

void scripted_device::script(const std::string &bytes, bool eoi_last) {
    std::lock_guard lock(bus_ref_.mutex());
    // Bytes join whatever is still queued: script("ab", true) appends 'a' without EOI and 'b' with
    // it.
    for (size_t i = 0; i < bytes.size(); ++i)
        out_.emplace_back(static_cast<uint8_t>(bytes[i]), eoi_last && i + 1 == bytes.size());
    bus_ref_.changed();
}

size_t scripted_device::unsent() {
    std::lock_guard lock(bus_ref_.mutex());
    return out_.size();
}

std::string scripted_device::received() {
    std::lock_guard lock(bus_ref_.mutex());
    return received_;
}

// The limit is compared with all bytes received so far, as received_ is never cleared.
void scripted_device::set_listen_limit(size_t n) {
    std::lock_guard lock(bus_ref_.mutex());
    limit_ = n;
    bus_ref_.changed();
}

// Only looks at the front byte; sent() removes it. The callbacks take no lock and count on the bus
// holding its mutex.
bool scripted_device::offer(bool atn, uint8_t &byte, bool &eoi) {
    if (atn || !talking_ || out_.empty()) return false;
    byte = out_.front().first;
    eoi = out_.front().second;
    return true;
}

void scripted_device::sent() {
    if (!out_.empty()) out_.pop_front();
}

void scripted_device::take(uint8_t byte, bool atn, bool) {
    if (!atn) {
        received_.push_back(static_cast<char>(byte));
        return;
    }
    // Bit 7 is ignored. For primary 9, 0x29 starts listening and 0x49 talking. Another device's
    // listen address changes nothing, since several may listen, but another talk address or UNT
    // ends talking, so the own one is tested first.
    const int c = byte & 0x7F;
    if (c == GPIB_UNL)
        listening_ = false;
    else if (c == GPIB_LAD + primary_)
        listening_ = true;
    else if (c == GPIB_TAD + primary_)
        talking_ = true;
    else if (c >= GPIB_TAD && c <= GPIB_UNT)
        talking_ = false;
}

zelph *card_of(int lu) {
    bus *b = pil_arch ? pil_arch->getbus(2, 0) : nullptr;
    return b ? static_cast<zelph *>(b->getintf(lu)) : nullptr;
}

// A failed ASSERT leaves only start(), not the test, so callers check that z is not null.
void Zelph::start(const Bench &bench) {
    ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
    if (bench.machine) bench.machine(pc);
    if (bench.with_card) {
        kdsim::GpibIsaCardConfig config = bench.card;
        if (config.owner.empty()) config.owner = "GPIB0";
        ASSERT_EQ(kdsim::GpibIsaCard::create(pc, config, &card), KDSIM_PC_OK);
    }
    ASSERT_TRUE(kdio::test::write_card_key("isagpib32", "", {}));
    ASSERT_TRUE(kdio::test::write_card_key(
        "isagpib32", "kdib7",
        kdio::test::card_values(7, 0, bench.bus_address,
                                {static_cast<uint32_t>(bench.hwarg0), static_cast<uint32_t>(bench.system_controller),
                                 static_cast<uint32_t>(bench.line), static_cast<uint32_t>(bench.pnp_id),
                                 static_cast<uint32_t>(bench.pnp_serial), 0})));
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kh_load_driver_entry("isagpib32", DriverEntry), STATUS_SUCCESS);
    z = card_of(7);
}

void Zelph::TearDown() {
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    // The driver shuts down while its card still exists, and the PC goes last because the card was
    // created on it.
    kh_shutdown();
    card.reset();
    kdsim_pc_destroy(pc);
}

// f has to return normally, as nothing else releases the mutex.
int Zelph::request(const std::function<int()> &f) {
    PKMUTEX m = pil_os::driver_mutex();
    EXPECT_EQ(KeWaitForSingleObject(m, Executive, KernelMode, TRUE, nullptr), STATUS_SUCCESS);
    int r = f();
    KeReleaseMutex(m, FALSE);
    return r;
}

std::vector<std::string> Zelph::lines() {
    // Queued DPCs run first so that lines they log are included.
    EXPECT_TRUE(kerneltest::run_queued_dpcs());
    return kerneltest::kernel_lines("isagpib32");
}

bool Zelph::logged(const std::string &line) {
    // Matches a whole line, not a part of one.
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

int Zelph::timed(session &s, uint32_t timeout, const std::function<int()> &f) {
    return request([&] {
        s.driver = z;
        s.timeout = timeout;
        if (int r = z->settimer(s)) return r;
        int r = f();
        z->unsettimer(s);
        return r;
    });
}

int Zelph::command(session &s, const std::vector<uint8_t> &bytes) {
    return timed(s, 2000, [&] { return z->hw_pcmd(s, bytes.data(), static_cast<int>(bytes.size())); });
}

// UNL first drops earlier listeners. For primary 9 and bus address 21 the bytes are 0x3F, 0x29,
// 0x55.
int Zelph::talk_to(session &s, int primary) {
    return command(s, {GPIB_UNL, static_cast<uint8_t>(GPIB_LAD + primary),
                       static_cast<uint8_t>(GPIB_TAD + z->bus_address)});
}

int Zelph::listen_to(session &s, int primary) {
    return command(s, {GPIB_UNL, static_cast<uint8_t>(GPIB_TAD + primary),
                       static_cast<uint8_t>(GPIB_LAD + z->bus_address)});
}

int Zelph::read(session &s, std::string &out, uint32_t count, int &reason) {
    std::string buffer(count, '\0');
    uint32_t n = count;
    int r = timed(s, 2000, [&] { return z->cread(s, buffer.data(), n, reason); });
    // cread lowers n to the bytes stored, so "ab" with END on a count of 3 gives two characters,
    // without the zero fill.
    out = buffer.substr(0, n);
    return r;
}

int Zelph::write(session &s, const std::string &bytes, uint32_t &count) {
    std::string buffer = bytes;
    count = static_cast<uint32_t>(buffer.size());
    return timed(s, 2000, [&] { return z->cwrite(s, buffer.data(), count); });
}

}  // namespace ztest

/*
 * Plays the part of a GPIB card for the tests: most hardware slots append a line to one call list
 * and answer from values the test has set beforehand. The tests then compare that list with the
 * calls they expect, in order. Transfers also use up queued answers, front first, while the role,
 * addressing and T1 queries leave no line. The fixture builds a fresh interface for each test and
 * runs its set-up, sessions and deletion as requests. A session has to be opened before use and
 * closed before the chip is deleted.
 */
#include "recording_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kdibtest {

// Used both by the chip to note a command and by the tests to state what they expect, so the two
// spellings cannot drift apart: {0x3F, 0x25} gives "pcmd 3f 25". The mask keeps each byte to two
// digits, which fits the small buffer.
std::string pcmd(const std::vector<int> &bytes) {
    std::string s = "pcmd";
    char hex[8];
    for (int b : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", b & 0xFF);
        s += hex;
    }
    return s;
}

std::vector<std::string> recording_chip::take() {
    std::vector<std::string> c;
    c.swap(calls);
    return c;
}

int recording_chip::cwrite(session &s, void *buffer, uint32_t &count) {
    last_mode = s.mode;
    // Noted before count is cut to write_accept. With 5 bytes asked and 3 accepted, the list says
    // "cwrite 5" while count comes back as 3.
    calls.push_back("cwrite " + std::to_string(count) + ((s.mode & KDIB_MODE_END) ? " end" : ""));
    count = std::min(count, write_accept);
    written.append(static_cast<const char *>(buffer), count);
    // A scripted error comes after the bytes were taken, so count and written stand even on
    // failure. A 0 in the queue lets one write succeed before a later one fails.
    if (write_errors.empty()) return 0;
    int e = write_errors.front();
    write_errors.pop_front();
    return e;
}

int recording_chip::cread(session &s, void *buffer, uint32_t &count, int &reason) {
    last_mode = s.mode;
    calls.push_back("cread " + std::to_string(count));
    if (reads.empty()) {
        std::memset(buffer, 'r', count);
        reason = KDIB_REASON_COUNT;
        return 0;
    }
    read_answer a = reads.front();
    reads.pop_front();
    // A scripted answer longer than the request is cut, and its rest is lost because the entry has
    // already left the queue.
    count = std::min<uint32_t>(count, uint32_t(a.bytes.size()));
    std::memcpy(buffer, a.bytes.data(), count);
    reason = a.reason;
    // Count and reason are set before the raise, so the caller can see what had moved when the
    // error struck.
    if (a.raise) pil_raise(a.error);
    return a.error;
}

int recording_chip::hw_atnctl(session &, int16_t on) {
    calls.push_back("atnctl " + std::to_string(on));
    return 0;
}

int recording_chip::hw_renctl(session &, int16_t on) {
    calls.push_back("renctl " + std::to_string(on));
    return 0;
}

int recording_chip::hw_reset(session &, int16_t pulse_ifc, int16_t assert_ren) {
    calls.push_back("reset " + std::to_string(pulse_ifc) + " " + std::to_string(assert_ren));
    return 0;
}

int recording_chip::hw_ppoll(session &, uint32_t &result) {
    calls.push_back("ppoll");
    result = 0x42;
    return 0;
}

int recording_chip::hw_gett1delay(session &, int *ns) {
    *ns = t1_ns;
    return 0;
}

int recording_chip::hw_sett1delay(session &, int ns) {
    calls.push_back("sett1delay " + std::to_string(ns));
    t1_ns = ns;
    return 0;
}

int recording_chip::hw_pcmd(session &, const uint8_t *bytes, int n) {
    calls.push_back(pcmd(std::vector<int>(bytes, bytes + n)));
    return 0;
}

// The request is noted even when it is scripted to fail, and result is then left as it was.
int recording_chip::hw_busstatus(int16_t request, int16_t &result) {
    calls.push_back("busstatus " + std::to_string(request));
    if (busstatus_error) return busstatus_error;
    result = request == 2 ? srq_line : request == 8 ? int16_t(bus_address) : 0;
    return 0;
}

// Each bit asks for one role and all the roles asked for must be held: 3 needs both, 0 is true
// whatever the roles.
int recording_chip::hw_ctlr(int which) {
    bool r = true;
    if (which & 1) r = r && system_controller;
    if (which & 2) r = r && active_controller;
    return r;
}

int recording_chip::hw_addr(int which) {
    bool r = true;
    if (which & 1) r = r && talker;
    if (which & 2) r = r && listener;
    return r;
}

int recording_chip::hw_busaddr(int address) {
    calls.push_back("busaddr " + std::to_string(address));
    // Kept so that later address prefixes are built from the new address.
    bus_address = address;
    return 0;
}

int recording_chip::hw_ppollconfig(int8_t config) {
    calls.push_back("ppollconfig " + std::to_string(config));
    return 0;
}

int recording_chip::hw_ppollresp(int16_t respond) {
    calls.push_back("ppollresp " + std::to_string(respond));
    return 0;
}

int recording_chip::hw_setstb(int8_t stb) {
    calls.push_back("setstb " + std::to_string(stb));
    return 0;
}

int recording_chip::hw_setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    // The interface's set-up raises to this level when it makes the device tables after this call,
    // so it has to be set here.
    intr_level = 15;
    irq = 15;
    return 0;
}

void Fixture::SetUp() {
    xbtest::Host::SetUp();
    chip = new recording_chip(7);
    // The third argument, 21, is the card's bus address, on which the byte values in the tests
    // rest. The chip ignores the hardware arguments.
    ASSERT_EQ(request([&] { return chip->setup(0, 0, 21, 0, 1, 15, 0, 0, 0); }), 0);
}

// The reverse of SetUp: the chip goes while the host can still run a request, and its destructor
// deletes the drivers still filed in its tables.
void Fixture::TearDown() {
    request([&] {
        delete chip;
        return 0;
    });
    xbtest::Host::TearDown();
}

void Fixture::open(session &s, selectable_driver &d) {
    request([&] {
        s.owner = pil_current_thread();
        s.driver = &d;
        return d.add_session(&s);
    });
}

void Fixture::close(session &s) {
    request([&] {
        // Must come before the driver pointer is cleared, since the call goes through it.
        int r = s.driver->del_session(&s);
        s.driver = nullptr;
        return r;
    });
}

}  // namespace kdibtest

/*
 * A loopback card: writes append to one byte buffer and reads take from its front, whichever of
 * the card, its devices or its commander they come through. All of them share line_write and
 * line_read, passing themselves as the driver whose timers and events are used. Readers sleep on
 * the buffer's data_cell, which writes and time-outs wake, and then look again at the state to
 * learn which it was.
 */
#include "test_card.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ierrno.h"
#include "o_winnt/pil_os.h"

namespace tcard {

namespace {

const docmd_entry kCommands[] = {
    pil_docmd<TestCard>(kAddOne, &TestCard::add_one, 0, 0, 0, 0),
    docmd_entry{0, nullptr, 0, 0, 0, 0},
};

// The text has a length and no terminating null, so n is checked before the bytes are compared.
bool starts(const char *text, uint32_t n, const char *head) {
    size_t h = std::strlen(head);
    return n >= h && std::memcmp(text, head, h) == 0;
}

// The number after head in text (n bytes), up to the next ':'.
int32_t number_after(const char *text, uint32_t n, size_t at, size_t *end) {
    // Zeroed and filled with at most 15 characters, so strtol finds an end; no digits at all give
    // 0.
    char digits[16] = {};
    size_t i = 0;
    while (at < n && text[at] != ':' && i + 1 < sizeof digits) digits[i++] = text[at++];
    *end = at;
    return static_cast<int32_t>(std::strtol(digits, nullptr, 10));
}

}  // namespace

int line_write(selectable_driver &d, Line &line, session &, void *buffer, uint32_t &count) {
    char text[kBufferBytes];
    const uint32_t n = count > sizeof text ? static_cast<uint32_t>(sizeof text) : count;
    // Cleared before the first way out, so a failed write reports no bytes taken.
    count = 0;
    if (pil_copyin(buffer, text, n)) return I_ERR_BADADDR;
    if (starts(text, n, "fail:")) {
        size_t end;
        return number_after(text, n, 5, &end);
    }
    // A write that does not fit is cut, not refused: with 4090 bytes held, a write of 10 takes 6
    // and still answers 0.
    uint32_t room = static_cast<uint32_t>(kBufferBytes - line.size);
    uint32_t taken = n < room ? n : room;
    std::memcpy(line.bytes + line.size, text, taken);
    line.size += static_cast<int>(taken);
    count = taken;
    // Comes after the size is updated, so a woken reader finds the bytes.
    pil_wakeup(&line.data_cell);
    if (n == 3 && starts(text, n, "srq")) d.send_dosrq();
    if (starts(text, n, "intr:")) {
        size_t end;
        int32_t reason = number_after(text, n, 5, &end);
        // In "intr:5:7" the first number stops at the colon at 6 and the second starts at 7.
        // Without a second colon, end equals n and the value is 0.
        int32_t value = end < n ? number_after(text, n, end + 1, &end) : 0;
        d.send_dointr(reason, value, 0);
    }
    return 0;
}

int line_read(selectable_driver &d, Line &line, session &s, void *buffer, uint32_t &count, int &reason) {
    const uint32_t asked = count;
    count = 0;
    reason = 0;
    if (int r = d.settimer(s)) return r;
    int answer = 0;
    for (;;) {
        int saved;
        // The test and the sleep form one step with interrupts off; otherwise a wake-up between
        // them would be lost and the read could sleep on.
        pil_disable_intr(saved, 0);
        bool empty = line.size == 0, late = s.timed_out != 0;
        if (empty && !late) answer = pil_sleep(&line.data_cell);
        pil_restore_intr(saved);
        // Data is looked at before the time-out, so bytes that arrive together with it are still
        // delivered.
        if (!empty) break;
        if (late) answer = I_ERR_TIMEOUT;
        if (answer) break;
    }
    // Both the data and the error way out of the loop pass here, so the timer is taken back in
    // either case.
    d.unsettimer(s);
    if (answer) return answer;
    uint32_t n = asked < static_cast<uint32_t>(line.size) ? asked : static_cast<uint32_t>(line.size);
    // A failed copy leaves the buffer as it was, so the bytes stay for the next read.
    if (pil_copyout(line.bytes, buffer, n)) return I_ERR_BADADDR;
    std::memmove(line.bytes, line.bytes + n, line.size - n);
    line.size -= static_cast<int>(n);
    count = n;
    // With 10 bytes held, a read of 4 moves the other 6 to the front and answers reason 1; a
    // following read of 10 gets those 6 and reason 4.
    reason = line.size == 0 ? 4 : 1;
    return 0;
}

TestCard::TestCard(int lu) : intf("test card", 901, 1, lu) { commands = kCommands; }

int TestCard::bfwrite(session &s, void *buffer, uint32_t &count) { return line_write(*this, line, s, buffer, count); }

int TestCard::bfread(session &s, void *buffer, uint32_t &count, int &reason) {
    return line_read(*this, line, s, buffer, count, reason);
}

// A read waiting for data looks at its session's time-out when woken.
void TestCard::timeoutproc() { pil_wakeup(&line.data_cell); }

dev *TestCard::getdev(int primary, int, int) {
    // A failed allocation gives null, the same answer as an address the card does not serve.
    if (primary >= 0) return new (std::nothrow) TestDevice(*this, PIL_KIND_DEVICE);
    if (primary == -2) return new (std::nothrow) TestDevice(*this, PIL_KIND_COMMANDER);
    return nullptr;
}

void TestCard::freedev(dev *d) { delete d; }

int TestCard::add_one(session &, int length, void *data) {
    if (length < 4) return I_ERR_PARAM;
    int32_t v;
    std::memcpy(&v, data, sizeof v);
    ++v;
    std::memcpy(data, &v, sizeof v);
    return 0;
}

TestDevice::TestDevice(TestCard &c, int32_t kind) : dev(kind, "test device", 902, 1, c.lu), card(c) {
    parent = &c;
}

int TestDevice::bfwrite(session &s, void *buffer, uint32_t &count) {
    // The bytes go to the card's buffer, but "srq" and "intr:" are raised on this device, not on
    // the card.
    return line_write(*this, card.line, s, buffer, count);
}

int TestDevice::bfread(session &s, void *buffer, uint32_t &count, int &reason) {
    return line_read(*this, card.line, s, buffer, count, reason);
}

// The key is shared, so this also wakes readers of other sessions; they find their own timed_out
// clear and sleep again.
void TestDevice::timeoutproc() { pil_wakeup(&card.line.data_cell); }

intf *make_test_card(int lu) { return new (std::nothrow) TestCard(lu); }

}  // namespace tcard

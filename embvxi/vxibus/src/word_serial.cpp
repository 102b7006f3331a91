// The word-serial commander calls: byte buffers out and in, and one
// command with its response, with the not-ready retry rounds inside the
// process lock.
#include <algorithm>
#include <cstring>

#include "bus_library.h"
#include "checks.h"
#include "session_call.h"

using namespace vxibus;

namespace {

// Words of a width code: 1 for 4, 2 for 8, 3 for 16.
int words_of(uint16_t width) { return width == 4 ? 1 : width == 8 ? 2 : 3; }

// One round of request 6 with at most kMaxDataBytes of the bytes; *full
// tells whether it moved all it was given.
int16_t send_round(busward_ws_send_record &r, const uint8_t *bytes, uint32_t count, uint8_t end, bool *full) {
    const uint32_t n = std::min(count, kMaxDataBytes);
    r.count = n;
    r.end = n == count ? end : 0;  // END goes with the very last byte only
    // The record is reused from round to round, so the old count is cleared; a request that fails
    // without filling it in then shows no progress.
    r.done = 0;
    const int16_t s = send_request_data(BUSWARD_WS_SEND, &r, sizeof r, bytes, n, nullptr, 0, nullptr);
    // The caller moves its pointer and its remaining count by this value, so it is held to what
    // was offered; otherwise the remaining count could wrap below 0.
    r.done = std::min(uint32_t{r.done}, n);
    *full = r.done == n;
    return s;
}

// One round of request 4 into bytes.
int16_t receive_round(busward_ws_receive_record &r, uint8_t *bytes, uint32_t count) {
    const uint32_t n = std::min(count, kMaxDataBytes);
    r.count = n;
    // Cleared because the record is reused: a reason left from an earlier round would end the
    // caller's loop too early.
    r.reason = 0;
    r.done = 0;
    uint32_t got = 0;
    const int16_t s = send_request_data(BUSWARD_WS_RECEIVE, &r, sizeof r, nullptr, 0, bytes, n, &got);
    // Counts no more bytes than actually came back, whatever the record says.
    r.done = std::min(uint32_t{r.done}, got);
    return s;
}

}  // namespace

extern "C" QBX_STATUS QbxCmdSendWSBuffer(QBX_SESSION session, uint16_t ula, const void *buffer, uint32_t count,
                                         uint8_t end, uint32_t timeout, uint32_t *sent) {
    if (sent) *sent = 0;
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (ula > 255) return QBX_INV_ULA;
        if (!buffer) return QBX_INV_PTR;
        if (!count) return QBX_SUCCESS;
        busward_ws_send_record r{};
        r.handle = s.driver_handle;
        r.ula = static_cast<uint8_t>(ula);
        r.timeout = timeout;
        const auto *at = static_cast<const uint8_t *>(buffer);
        uint32_t left = count, total = 0;
        // One wait covers the whole call; rounds that make progress do not renew it.
        TickWait wait(tick_ms(), timeout);
        for (;;) {
            bool full = false;
            const int16_t status = send_round(r, at, left, end, &full);
            if (status == QBX_INV_SW) {
                if (sent) *sent = 0;  // whatever moved before
                return status;
            }
            // Progress is taken over even when the round failed, so a retry starts at the first
            // byte not yet moved. If 4 of 10 bytes go out before a timeout, the next round offers
            // the remaining 6 and *sent already reads 4.
            at += r.done;
            left -= r.done;
            total += r.done;
            if (sent) *sent = total;
            // A round that moved all it was given with more to go goes on
            // at once (the rounds of kMaxDataBytes).
            if (status == QBX_SUCCESS && left && full) continue;
            // Another try needs a send timeout, bytes left and time left. A success that moved
            // less than it was given returns as it is, and *sent shows the shortfall.
            if (status != QBX_SEND_TIMEOUT || !left || !wait.more(tick_ms())) return status;
        }
    });
}

// The response part of the command call: request 5 with its rounds.
static int16_t read_response(BusSession &s, uint16_t ula, uint16_t width, uint32_t timeout, uint16_t *words) {
    // Used by QbxCmdSendWSCommand and by the one-word fallback of QbxCmdReceiveWSBuffer. Only a
    // receive timeout is retried, and words is written only on success.
    busward_ws_word_record r{};
    r.handle = s.driver_handle;
    r.ula = static_cast<uint8_t>(ula);
    r.width = width;
    r.timeout = timeout;
    TickWait wait(tick_ms(), timeout);
    int16_t status;
    do status = send_request(BUSWARD_WS_RESPONSE, &r, sizeof r);
    while (status == QBX_RECV_TIMEOUT && wait.more(tick_ms()));
    if (status != QBX_SUCCESS) return status;
    std::memcpy(words, r.words, 2 * static_cast<size_t>(words_of(width)));
    return QBX_SUCCESS;
}

extern "C" QBX_STATUS QbxCmdReceiveWSBuffer(QBX_SESSION session, uint16_t ula, void *buffer, uint32_t count,
                                            int16_t termination, uint32_t timeout, uint32_t *reason,
                                            uint32_t *received) {
    if (reason) *reason = 0;
    if (received) *received = 0;
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (ula > 255) return QBX_INV_ULA;
        if (!buffer) return QBX_INV_PTR;
        // The value -1 switches the termination character off; 0 to 255 is the byte to compare
        // with.
        if (termination < -1 || termination > 255) return QBX_INV_TERMCHR;
        if (!count) return QBX_SUCCESS;
        busward_ws_receive_record r{};
        r.handle = s.driver_handle;
        r.ula = static_cast<uint8_t>(ula);
        r.termination = termination;
        r.timeout = timeout;
        auto *at = static_cast<uint8_t *>(buffer);
        uint32_t left = count, total = 0, why = 0;
        const uint32_t start = tick_ms();
        TickWait wait(start, timeout);
        // Called after each step, so the caller's outputs are up to date at whichever return is
        // taken.
        auto report = [&] {
            if (reason) *reason = why;
            if (received) *received = total;
        };
        auto failed = [&] {
            why = total = 0;  // whatever moved before
            report();
            return static_cast<QBX_STATUS>(QBX_INV_SW);
        };
        // The first round runs ahead of the loop because the loop begins by evaluating a status,
        // which comes either from a block round or from the fallback.
        int16_t status = receive_round(r, at, left);
        for (;;) {
            if (status == QBX_INV_SW) return failed();
            at += r.done;
            left -= r.done;
            total += r.done;
            why = r.reason;
            report();
            // A full block without a reason, with room left, means only that the round limit was
            // hit, so the next round follows at once without asking the wait.
            if (status == QBX_SUCCESS && !why && left && r.done == kMaxDataBytes) {
                status = receive_round(r, at, left);
                continue;
            }
            // Only the two timeouts are tried again, and only while time remains. A send timeout
            // skips the fallback and goes straight to the next block round.
            if ((status != QBX_RECV_TIMEOUT && status != QBX_SEND_TIMEOUT) || !wait.more(tick_ms())) return status;
            if (status == QBX_RECV_TIMEOUT) {
                // The fallback: one response word, the byte in its low half.
                const uint32_t used = tick_ms() - start;
                uint16_t word[3] = {};
                // The fallback gets what is left of the timeout, but at least 1: with a timeout of
                // 2000 and 1500 used it gets 500, with 2000 used it gets 1. The unsigned
                // difference stays right when the tick counter wraps between the two readings.
                status = read_response(s, ula, 4, timeout > used ? timeout - used : 1, word);
                if (status == QBX_INV_SW) return failed();
                // The bytes and the reason reported before this stay in the caller's outputs; only
                // QBX_INV_SW clears them.
                if (status != QBX_SUCCESS) return status;
                *at++ = static_cast<uint8_t>(word[0]);
                --left;
                ++total;
                // The reason is built here bit by bit, as this word did not come through a block
                // round. Word 0x010A with termination 10 stores byte 0x0A and sets 2 and 1, so a
                // reason of 0 becomes 3; being the last byte asked for adds 4.
                if (word[0] & 0x100) why |= 2;
                if (termination >= 0 && (word[0] & 0xFF) == termination) why |= 1;
                if (total == count) why |= 4;
                report();
                // Without a reason the loop goes back to block rounds for the remaining bytes.
                if (why) return QBX_SUCCESS;
            }
            status = receive_round(r, at, left);
        }
    });
}

// Sends the command, then reads the response, and either half can be left out with a null pointer;
// with both null the call succeeds without a request. A command that fails returns before any
// response is read.
extern "C" QBX_STATUS QbxCmdSendWSCommand(QBX_SESSION session, uint16_t ula, const uint16_t *command,
                                          uint16_t *response, uint16_t width, uint32_t timeout) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (ula > 255) return QBX_INV_ULA;
        // The mask 28 is 4 + 8 + 16, the three width codes that words_of knows. The same width
        // sizes both buffers, so for 16 each must hold three words.
        if (check_width_code(width, 28) != QBX_SUCCESS) return QBX_INV_SIZE;
        if (command) {
            busward_ws_word_record r{};
            r.handle = s.driver_handle;
            r.ula = static_cast<uint8_t>(ula);
            std::memcpy(r.words, command, 2 * static_cast<size_t>(words_of(width)));
            r.width = width;
            r.timeout = timeout;
            // This wait covers the command only. read_response starts its own with the full
            // timeout again, so the two halves together may take longer than one timeout.
            TickWait wait(tick_ms(), timeout);
            int16_t status;
            do status = send_request(BUSWARD_WS_COMMAND, &r, sizeof r);
            while (status == QBX_SEND_TIMEOUT && wait.more(tick_ms()));
            if (status != QBX_SUCCESS) return status;
        }
        if (!response) return QBX_SUCCESS;
        return read_response(s, ula, width, timeout, response);
    });
}

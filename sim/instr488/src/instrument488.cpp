/*
 * Turns received bytes into replies and status bits. Bytes gather in a partial message that
 * survives between calls until a line feed completes it; the message is then split at ';' and run
 * unit by unit, with the answers joined by ';'. Errors set event bits, which together with MAV and
 * the enable masks form a summary whose rising edge latches the service request. The mutex is not
 * recursive: entry points take it, feed by way of feed_nowait, while execute and the _locked
 * helpers rely on it being held.
 */
#include <algorithm>
#include <cctype>

#include "kdsim/instrument488.h"
#include "winhost/wintime.h"

namespace kdsim {
namespace {

constexpr uint8_t ESR_OPC = 0x01, ESR_QYE = 0x04, ESR_EXE = 0x10, ESR_CME = 0x20;

// A whole decimal number of at most 10 digits, or false.
bool parse_count(const std::string &s, uint32_t &out) {
    // Ten digits cannot overflow the 64-bit sum, yet 9999999999 gets this far and is refused by
    // the range check below. A sign is not a digit, so "-1" fails. out is written only on success.
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// For n = 300 the header is "#3300": three digits, then the count. With n = 0 the result is "#10"
// and no data. The data holds a line feed at byte 10, so a reader must go by the length.
std::string trace_block(uint32_t n) {
    std::string digits = std::to_string(n);
    std::string out = "#" + std::to_string(digits.size()) + digits;
    out.reserve(out.size() + n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i & 0xFF));
    return out;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    // Dropping '\r' lets messages that end in CR LF work like those that end in LF.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

void Instrument488::set_reply(const std::string &query, const std::string &reply) {
    std::lock_guard<std::mutex> g(m_);
    // The key is upper-cased because execute looks up the upper-cased head of a unit, which stops
    // at the first space.
    replies_[upper(query)] = reply;
}

void Instrument488::set_query_delay_ms(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_);
    delay_ms_ = ms;
}

uint32_t Instrument488::query_delay_ms() {
    std::lock_guard<std::mutex> g(m_);
    return delay_ms_;
}

std::vector<std::string> Instrument488::messages() {
    std::lock_guard<std::mutex> g(m_);
    return messages_;
}

uint32_t Instrument488::triggers() {
    std::lock_guard<std::mutex> g(m_);
    return triggers_;
}

std::string Instrument488::feed(const uint8_t *buf, size_t n) {
    uint32_t delay = 0;
    std::string out = feed_nowait(buf, n, false, &delay);
    // feed_nowait has released the mutex by now, so other threads can use the instrument during
    // the sleep.
    if (delay) Sleep(delay);
    return out;
}

std::string Instrument488::feed_nowait(const uint8_t *buf, size_t n, bool mav, uint32_t *delay_ms) {
    std::string out;
    uint32_t delay = 0;
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(buf[i]);
        if (c != '\n') {
            partial_.push_back(c);
            continue;
        }
        std::string msg = trim(partial_);
        partial_.clear();
        messages_.push_back(msg);
        bool slow = false;
        // Replies already gathered in this call count as waiting output, so "*IDN?\n*STB?\n"
        // reports MAV in the second reply.
        std::string reply = execute(msg, mav || !out.empty(), slow);
        // The delay is set, not added up: two slow queries in one call still give a single delay.
        if (slow) delay = delay_ms_;
        if (!reply.empty()) out += reply + "\n";
    }
    // The request is evaluated once, after the whole buffer. A summary that rises and falls again
    // within one call latches nothing.
    update_rqs_locked(mav || !out.empty());
    if (delay_ms) *delay_ms = delay;
    return out;
}

void Instrument488::trigger() {
    std::lock_guard<std::mutex> g(m_);
    ++triggers_;
}

void Instrument488::device_clear() {
    std::lock_guard<std::mutex> g(m_);
    partial_.clear();
}

uint8_t Instrument488::summary_locked(bool mav) const {
    uint8_t stb = static_cast<uint8_t>((mav ? STB_MAV : 0) | ((esr_ & ese_) ? STB_ESB : 0));
    return stb;
}

void Instrument488::update_rqs_locked(bool mav) {
    bool now = (summary_locked(mav) & sre_ & 0xBF) != 0;
    // Only a change from false to true latches. After a serial poll clears rqs_, summary_ is still
    // true, so no new request arises until the summary has fallen and risen again.
    if (now && !summary_) rqs_ = true;
    if (!now) rqs_ = false;
    summary_ = now;
}

bool Instrument488::update_rqs(bool mav) {
    std::lock_guard<std::mutex> g(m_);
    update_rqs_locked(mav);
    return rqs_;
}

uint8_t Instrument488::status_byte(bool mav) {
    std::lock_guard<std::mutex> g(m_);
    update_rqs_locked(mav);
    return static_cast<uint8_t>(summary_locked(mav) | (rqs_ ? STB_RQS : 0));
}

uint8_t Instrument488::serial_poll(bool mav) {
    std::lock_guard<std::mutex> g(m_);
    update_rqs_locked(mav);
    // The byte is built before the latch is cleared, so one poll sees the request: with SRE 16 and
    // output waiting, 0x50 first and then 0x10.
    uint8_t stb = static_cast<uint8_t>(summary_locked(mav) | (rqs_ ? STB_RQS : 0));
    rqs_ = false;
    return stb;
}

// Runs one message (its ';'-separated units) under m_.
std::string Instrument488::execute(const std::string &msg, bool mav, bool &slow) {
    std::string reply;
    size_t pos = 0;
    // Setting pos to size + 1 ends the loop. pos equal to size is still valid and gives an empty
    // unit, as after a trailing ';', which is skipped.
    while (pos <= msg.size()) {
        size_t semi = msg.find(';', pos);
        std::string unit = trim(msg.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        pos = semi == std::string::npos ? msg.size() + 1 : semi + 1;
        if (unit.empty()) continue;
        std::string head = upper(unit.substr(0, unit.find(' ')));
        std::string arg = unit.find(' ') == std::string::npos ? "" : trim(unit.substr(unit.find(' ') + 1));
        std::string answer;
        bool query = !head.empty() && head.back() == '?';
        // A set reply comes before the built-in commands and replaces their side effects too: an
        // overridden *ESR? no longer clears the register, and an overridden MEAS:VOLT? is no
        // longer slow.
        if (auto it = replies_.find(head); it != replies_.end()) {
            answer = it->second;
        } else if (head == "*IDN?") {
            answer = "KDIO,SIM-SERIAL,0,1.0";
        } else if (head == "*RST") {
            ese_ = 0;
            trace_points_ = 0;
        } else if (head == "*CLS") {
            esr_ = 0;
            last_error_ = 0;
        } else if (head == "*ESR?") {
            answer = std::to_string(esr_);
            esr_ = 0;
        } else if (head == "*ESE") {
            ese_ = static_cast<uint8_t>(std::atoi(arg.c_str()));
        } else if (head == "*ESE?") {
            answer = std::to_string(ese_);
        } else if (head == "*STB?") {
            // MSS stands in bit 6 (the summary, not the latched RQS).
            uint8_t stb = summary_locked(mav || !reply.empty());
            if (stb & sre_ & 0xBF) stb |= STB_RQS;
            answer = std::to_string(stb);
        } else if (head == "*SRE") {
            uint32_t v = 0;
            if (!parse_count(arg, v) || v > 255) {
                esr_ |= ESR_EXE;
                continue;
            }
            // Bit 6 is the summary itself and cannot enable itself, so "*SRE 255" stores 191.
            sre_ = static_cast<uint8_t>(v & 0xBF);
        } else if (head == "*SRE?") {
            answer = std::to_string(sre_);
        } else if (head == "*TRG") {
            ++triggers_;
        } else if (head == "*OPC") {
            esr_ |= ESR_OPC;
        } else if (head == "*OPC?") {
            answer = "1";
        } else if (head == "MEAS:VOLT?" || head == "MEASURE:VOLTAGE?") {
            answer = "+1.234500E+00";
            slow = true;
        } else if (head == "TRAC:POIN" || head == "TRACE:POINTS") {
            uint32_t v = 0;
            // Mend: a missing, malformed or oversized count is an execution
            // error and keeps the previous count.
            if (!parse_count(arg, v) || v > MAX_TRACE_POINTS) {
                esr_ |= ESR_EXE;
                last_error_ = -222;
                continue;
            }
            trace_points_ = v;
        } else if (head == "TRAC:POIN?" || head == "TRACE:POINTS?") {
            answer = std::to_string(trace_points_);
        } else if (head == "TRAC:DATA?" || head == "TRACE:DATA?") {
            answer = trace_block(trace_points_);
        } else if (head == "TEST:DATA?") {
            // n bytes in all with the line feed the message ends with:
            // n - 1 letters, then the line feed.
            uint32_t v = 0;
            // With a count of 1 the answer would be empty and no line feed would be sent; with 0
            // the subtraction below would wrap.
            if (!parse_count(arg, v) || v < 2 || v > MAX_TRACE_POINTS) {
                esr_ |= ESR_EXE;
                last_error_ = -222;
                continue;
            }
            answer.reserve(v - 1);
            // A count of 4 gives "ABC", and feed_nowait adds the line feed. The total is exact
            // only when no other unit of the message answers.
            for (uint32_t i = 0; i + 1 < v; ++i) answer.push_back(static_cast<char>('A' + i % 26));
        } else if (head == "SYST:ERR?" || head == "SYSTEM:ERROR?") {
            answer = last_error_ == -222 ? "-222,\"Data out of range\""
                     : last_error_ ? "-100,\"Command error\""
                                   : "+0,\"No error\"";
            last_error_ = 0;
        } else {
            // The remaining units of the message still run after an unknown one.
            esr_ |= query ? ESR_QYE : ESR_CME;
            last_error_ = -100;
            continue;
        }
        if (!answer.empty()) reply += (reply.empty() ? "" : ";") + answer;
    }
    return reply;
}

}  // namespace kdsim

/*
 * Turns a byte stream from the port into instrument messages and their replies. The feed method
 * gathers bytes until a line feed, records the trimmed message and has it executed unit by unit.
 * Status bits, canned replies, the message log and the partial message are shared under m_, so
 * other threads may configure or inspect the engine while an instrument thread feeds it.
 */
#include <algorithm>
#include <cctype>

#include "kdsim/serial_instrument.h"
#include "winhost/wintime.h"

namespace kdsim {
namespace {

constexpr uint8_t ESR_OPC = 0x01, ESR_QYE = 0x04, ESR_CME = 0x20;
constexpr uint8_t STB_ESB = 0x20;

std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Carriage return counts as blank here, so messages ending in CR LF work as well as those ending
// in LF alone.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// The key is upper-cased because execute looks replies up by an upper-cased header, which ends at
// the first space.
void Instrument488::set_reply(const std::string &query, const std::string &reply) {
    std::lock_guard<std::mutex> g(m_);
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

// Bytes after the last line feed stay in partial_ for the next call, so a message may arrive in
// pieces: "*ID" returns nothing, then "N?\n" completes it.
std::string Instrument488::feed(const uint8_t *buf, size_t n) {
    std::string out;
    uint32_t delay = 0;
    {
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
            std::string reply = execute(msg, slow);
            if (slow) delay = delay_ms_;
            if (!reply.empty()) out += reply + "\n";
        }
    }
    // Sleeping after the lock is released lets other threads use the engine during a simulated
    // slow measurement.
    if (delay) Sleep(delay);
    return out;
}

// Runs one message (its ';'-separated units) under m_.
std::string Instrument488::execute(const std::string &msg, bool &slow) {
    std::string reply;
    size_t pos = 0;
    // For "*OPC?;*ESE?" with ese_ at 0 the two passes build "1;0"; the last unit sets pos past the
    // end, which stops the loop.
    while (pos <= msg.size()) {
        size_t semi = msg.find(';', pos);
        std::string unit = trim(msg.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        pos = semi == std::string::npos ? msg.size() + 1 : semi + 1;
        if (unit.empty()) continue;
        std::string head = upper(unit.substr(0, unit.find(' ')));
        std::string arg = unit.find(' ') == std::string::npos ? "" : trim(unit.substr(unit.find(' ') + 1));
        std::string answer;
        bool query = !head.empty() && head.back() == '?';
        // Canned replies are tried first and so override the built-in commands.
        if (auto it = replies_.find(head); it != replies_.end()) {
            answer = it->second;
        } else if (head == "*IDN?") {
            answer = "KDIO,SIM-SERIAL,0,1.0";
        } else if (head == "*RST") {
            ese_ = 0;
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
            // After "*CLS" and "*ESE 32", an unknown command sets 0x20 in esr_, so the masked test
            // yields 32.
            answer = std::to_string((esr_ & ese_) ? STB_ESB : 0);
        } else if (head == "*TRG") {
            ++triggers_;
        } else if (head == "*OPC") {
            esr_ |= ESR_OPC;
        } else if (head == "*OPC?") {
            answer = "1";
        } else if (head == "MEAS:VOLT?" || head == "MEASURE:VOLTAGE?") {
            answer = "+1.234500E+00";
            slow = true;
        } else if (head == "SYST:ERR?" || head == "SYSTEM:ERROR?") {
            answer = last_error_ ? "-100,\"Command error\"" : "+0,\"No error\"";
            last_error_ = 0;
        } else {
            esr_ |= query ? ESR_QYE : ESR_CME;
            last_error_ = -100;
            continue;
        }
        if (!answer.empty()) reply += (reply.empty() ? "" : ";") + answer;
    }
    return reply;
}

}  // namespace kdsim

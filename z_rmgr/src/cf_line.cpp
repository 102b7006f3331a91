/*
 * Turns a configuration file into lines and fields. CfReader::next takes lines from next_line,
 * which reads buffer-sized pieces, applies the prefix rule and cuts comments; cf_number and
 * cf_unsigned then convert single fields. continued_ and in_comment_ carry the state of a long
 * line from one piece to the next.
 */
#include "cf_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rmgr {
namespace {

constexpr int kBufferSize = 256;
constexpr const char *kSeparators = " \t\n";

// Cuts line at its first '#' or newline; true when a '#' was found.
bool cut_comment(char *line) {
    const size_t at = std::strcspn(line, "#\n");
    const bool hash = line[at] == '#';
    line[at] = '\0';
    return hash;
}

}  // namespace

// "12 !5 3" becomes "5 3", and "12!!5" becomes "#5", which the caller's cut then empties. The rule
// is applied once, so "1!2!3" stops at "2!3".
void apply_prefix_rule(char *line) {
    const char *p = line;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    while (*p == ' ') ++p;
    if (*p != '!') return;
    ++p;
    // Source and target overlap, hence memmove; the extra byte moves the terminator.
    std::memmove(line, p, std::strlen(p) + 1);
    if (line[0] == '!') line[0] = '#';
}

bool CfReader::next_line(std::string &line) {
    char buf[kBufferSize];
    while (std::fgets(buf, sizeof buf, file_)) {
        const size_t n = std::strlen(buf);
        const bool ends_line = n > 0 && buf[n - 1] == '\n';
        if (!continued_) {
            ++line_no_;
            in_comment_ = false;
        }
        // Updated before the comment test, so that skipped pieces still show where the physical
        // line ends.
        continued_ = !ends_line;
        if (in_comment_) continue;
        if (rule_ == PrefixRule::kBeforeCut) apply_prefix_rule(buf);
        bool hash = cut_comment(buf);
        if (rule_ == PrefixRule::kAfterCut) {
            apply_prefix_rule(buf);
            hash = cut_comment(buf) || hash;
        }
        in_comment_ = hash && continued_;
        if (!buf[0]) continue;
        line = buf;
        return true;
    }
    return false;
}

bool CfReader::next(std::vector<std::string> &fields) {
    std::string line;
    while (next_line(line)) {
        fields.clear();
        for (char *save = nullptr, *tok = strtok_r(line.data(), kSeparators, &save); tok;
             tok = strtok_r(nullptr, kSeparators, &save))
            fields.emplace_back(tok);
        // A line of blanks alone gets past next_line but yields no field, so the search goes on.
        if (!fields.empty()) return true;
    }
    return false;
}

bool cf_number(const std::string &field, long *value) {
    // strtol would read an empty field as 0 and stop at its terminator, which looks like success.
    if (field.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(field.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE) return false;
    *value = v;
    return true;
}

bool cf_unsigned(const std::string &field, unsigned long *value) {
    // strtoul accepts a minus sign and wraps the value, so "-1" has to be refused here.
    if (field.empty() || field[0] == '-') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(field.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE || v > 0xFFFFFFFFul) return false;
    *value = v;
    return true;
}

}  // namespace rmgr

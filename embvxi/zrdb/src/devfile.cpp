// The database file reader: paths, lines, continuations, escapes, quotes
// and the split into assignments.
#include "devfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "winhost/paths.h"

namespace zrdb {
namespace {

// Turns a database file of text lines into records of key assignments, each charged to a caller's
// arena. Paths come from two environment variables and are tried in order until one file reads
// completely. Lines are joined over trailing backslashes, then split by a parser that marks
// escaped and quoted characters as literal, so later steps cannot take them for separators or
// blanks. The arena's block numbers collect in the parse beside the records, and destroying a
// parse does not return them, so a successful read must be paired with release().
constexpr size_t kLineBuffer = 1024, kPathBuffer = 128, kFolderLimit = 256;
constexpr uint32_t kRecordCharge = 8, kAssignmentCharge = 12;

struct Char {
    char c;
    bool literal;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works on the half-open range from..to. Literal blanks stop the trimming, so a quoted value keeps
// its outer spaces while plain ones lose theirs.
std::string trimmed(const std::vector<Char> &s, size_t from, size_t to) {
    while (from < to && !s[from].literal && blank(s[from].c)) ++from;
    while (to > from && !s[to - 1].literal && blank(s[to - 1].c)) --to;
    std::string out;
    for (size_t i = from; i < to; ++i) out.push_back(s[i].c);
    return out;
}

// The line without its line end.
std::string chomp(const char *buffer) {
    std::string s(buffer);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

bool only_blanks(const std::string &s) {
    for (char c : s)
        if (!blank(c)) return false;
    return true;
}

}  // namespace

// With a repeated key the first assignment wins. The pointer leads into the record's vector and
// lasts only as long as the record is unchanged.
const Assignment *Record::find(const char *key) const {
    for (const Assignment &a : assignments)
        if (same_text(a.key, key)) return &a;
    return nullptr;
}

bool same_text(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string database_path(const char *folder) {
    std::string dir = folder && std::strlen(folder) < kFolderLimit ? folder : "C:\\DRAVMONT";
    // The fixed tail adds 11 characters and a separator if needed: C:\PKG becomes
    // C:\PKG\DB\RESRCMGR. A folder without a trailing separator may thus have at most 115
    // characters.
    std::string path = dir;
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    path += "DB\\RESRCMGR";
    // Mend: a path longer than the buffer counts as a file that does not open.
    return path.size() < kPathBuffer ? path : std::string();
}

std::vector<std::string> database_paths() {
    return {database_path(std::getenv("PLOVDIR")), database_path(std::getenv("DRAVMONTE"))};
}

bool parse_line(const std::string &line, RecordArena &arena, Parse &p, Record &out) {
    std::vector<Char> chars;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = static_cast<char>(line[i] & 0x7F);  // 7-bit text
        // Tested before the quote, so an escaped quote becomes an ordinary literal character,
        // inside quotes as well as outside.
        if (c == '\\' && i + 1 < line.size()) {
            chars.push_back({static_cast<char>(line[++i] & 0x7F), true});
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            chars.push_back({c, quoted});
        }
    }
    const uint32_t node = arena.alloc(kRecordCharge);
    if (!node) return false;
    p.blocks.push_back(node);
    size_t start = 0;
    // Runs one step past the last character, so the end of the line closes the final piece just as
    // a comma does.
    for (size_t i = 0; i <= chars.size(); ++i) {
        if (i < chars.size() && (chars[i].literal || chars[i].c != ',')) continue;
        // The first plain '=' divides the piece; later ones stay in the value. Without one, eq
        // reaches i and the whole piece is a key with no value.
        size_t eq = start;
        while (eq < i && (chars[eq].literal || chars[eq].c != '=')) ++eq;
        Assignment a;
        a.key = trimmed(chars, start, eq);
        a.has_value = eq < i;
        if (a.has_value) a.value = trimmed(chars, eq + 1, i);
        start = i + 1;
        if (a.key.empty()) continue;  // an empty piece
        const uint32_t block =
            arena.alloc(kAssignmentCharge + static_cast<uint32_t>(a.key.size() + a.value.size() + 2));
        if (!block) return false;
        p.blocks.push_back(block);
        out.assignments.push_back(std::move(a));
    }
    return true;
}

bool read_database(const std::string &path, RecordArena &arena, Parse &out) {
    if (path.empty()) return false;
    char host[4096];
    if (kdh_host_path(path.c_str(), host, sizeof host) != 0) return false;
    FILE *f = std::fopen(host, "rb");
    if (!f) return false;
    Parse p;
    char buffer[kLineBuffer];
    bool ok = true;
    while (ok && std::fgets(buffer, sizeof buffer, f)) {
        std::string line = chomp(buffer);
        // Checked before joining, so a backslash at the end of a comment does not pull in the next
        // line.
        if (!line.empty() && line[0] == '#') continue;
        // A trailing backslash continues the line on the next one.
        while (ok && !line.empty() && line.back() == '\\') {
            // The blank keeps the joined parts apart, and trimming drops it next to a comma or
            // '='.
            line.back() = ' ';
            if (!std::fgets(buffer, sizeof buffer, f)) {
                ok = false;  // the file ends right after a continuation
                break;
            }
            line += chomp(buffer);
            if (line.size() >= kLineBuffer) ok = false;  // the continued line does not fit
        }
        if (!ok || only_blanks(line)) continue;
        Record r;
        if (!parse_line(line, arena, p, r)) ok = false;
        else p.records.push_back(std::move(r));
    }
    // fgets returns null both at the end of the file and on an error; only this check tells them
    // apart.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok) {
        // Also returns the blocks of a line whose parsing stopped halfway, since parse_line notes
        // each block as soon as it has it.
        release(arena, p);
        return false;
    }
    out = std::move(p);
    return true;
}

bool read_first_database(RecordArena &arena, Parse &out) {
    // A file that opens but fails to parse is passed over too, and the next path is tried.
    for (const std::string &path : database_paths())
        if (read_database(path, arena, out)) return true;
    return false;
}

void release(RecordArena &arena, Parse &p) {
    for (uint32_t b : p.blocks) arena.free(b);
    // Emptying the list makes a second release of the same parse do nothing.
    p.blocks.clear();
    p.records.clear();
}

}  // namespace zrdb

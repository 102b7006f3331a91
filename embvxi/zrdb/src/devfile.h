// The database file: where it is, and its records of key assignments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "embvxi/record_arena.h"

namespace zrdb {

using embvxi::RecordArena;

struct Assignment {
    std::string key, value;
    bool has_value = false;
};

// One logical line.
struct Record {
    std::vector<Assignment> assignments;
    // The value of a key (without case), null when absent.
    const Assignment *find(const char *key) const;
};

// The parse of a file, charged against the arena while it lives.
struct Parse {
    std::vector<Record> records;
    std::vector<uint32_t> blocks;  // the arena's blocks it holds
};

// The path of the file under the package folder named by an environment
// variable's value (null or 256 characters and more: "C:\DRAVMONT"):
// "" when the joined path does not fit the 128-character buffer.
std::string database_path(const char *folder);

// The two paths: PLOVDIR's, then DRAVMONTE's.
std::vector<std::string> database_paths();

// Reads and parses one file (a Windows path under the root): false when it
// cannot be opened or read (a continued line too long for the buffer, a
// continuation at the end of the file, the arena exhausted).  The blocks
// are charged to arena; free them with release().
bool read_database(const std::string &path, RecordArena &arena, Parse &out);
// The first of the paths that reads: false when none does.
bool read_first_database(RecordArena &arena, Parse &out);
void release(RecordArena &arena, Parse &p);

// Parses one logical line into a record (escapes, quotes, commas, '=',
// trimming, 7-bit text): false when the arena is exhausted.
bool parse_line(const std::string &line, RecordArena &arena, Parse &p, Record &out);

// ASCII case-insensitive equality.
bool same_text(const std::string &a, const char *b);

}  // namespace zrdb

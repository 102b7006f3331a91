// rm_config_line: the line rules of the seven configuration files.
//
// A file is read with a 256-byte buffer, so a longer line comes in pieces
// of 255 characters, each taken as a line of its own.  Everything from the
// first '#' or newline on is cut off.  A comment stays a comment to the
// end of its line, also past a piece's end.  The prefix rule: a line that
// begins with decimal digits, optional blanks and '!' loses that prefix;
// a second '!' directly after the first becomes '#', which makes the line
// a comment.  Fields are separated by blanks, tabs and newlines; numbers
// are in C notation.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rmgr {

enum class PrefixRule { kNone, kBeforeCut, kAfterCut };

class CfReader {
public:
    CfReader(FILE *file, PrefixRule rule) : file_(file), rule_(rule) {}
    // The next line that is not empty, split into fields; false at the end.
    bool next(std::vector<std::string> &fields);
    // The next line (or piece) as text, cut and with the prefix rule
    // applied, not empty; false at the end.
    bool next_line(std::string &line);
    // The number of the physical line the last fields came from (from 1).
    int line_number() const { return line_no_; }

private:
    FILE *file_;
    PrefixRule rule_;
    int line_no_ = 0;
    bool continued_ = false;  // the last piece did not end its line
    bool in_comment_ = false; // the line's comment runs on into this piece
};

// Applies the prefix rule to line in place.
void apply_prefix_rule(char *line);
// A field as a C-notation number (decimal, 0x hexadecimal, leading 0
// octal, optional sign); false when the field is not a whole number.
bool cf_number(const std::string &field, long *value);
bool cf_unsigned(const std::string &field, unsigned long *value);

}  // namespace rmgr

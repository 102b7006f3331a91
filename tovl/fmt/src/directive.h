// One conversion of a format string, parsed; shared by the write and the
// read side so that a format is understood in one place only.
#ifndef TOVL_FMT_DIRECTIVE_H
#define TOVL_FMT_DIRECTIVE_H

#include <cstddef>

namespace tovl::fmt {

// Largest field width or precision of a written number or text.
constexpr int kMaxWidth = 65535;

enum class Dir { Write, Read };

// Where a count (field width, array size, block size) comes from.
enum class Count {
    None,   // not given
    Fixed,  // digits in the format
    Value,  // write: an int argument
    InOut,  // read: an int* argument, capacity in, amount stored out
};

struct Directive {
    char conv = 0;         // d i o u x X e E f g G c s b B y t T [ %
    char size = 0;         // 0, 'h', 'l', 'q' (ll), 'L', 'z', 'Z'
    char form = 0;         // write numeric forms: '1' '2' '3' 'H' 'Q' 'B' (after '@'), else 0
    bool suppress = false; // read: '*', nothing is stored
    bool little = false;   // byte order: %B, or "!ol" on %y
    // printf flags
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    Count width_kind = Count::None;  // field width (write) or width / size limit (read)
    int width = 0;
    Count prec_kind = Count::None;   // write precision
    int prec = 0;
    bool array = false;              // ',' modifier
    Count array_kind = Count::None;
    int array_count = 0;
    const char *set = nullptr;       // %[ : the set's characters (after '^'), not terminated
    std::size_t set_len = 0;
    bool set_negated = false;
};

bool is_int_conv(char c);
bool is_float_conv(char c);

// Parses one conversion; p points just past '%' and is left just past the
// conversion character.  Returns 0 or I_ERR_BADFMT.
int parse_directive(const char *&p, Dir dir, Directive &out);

// Reads one character of format text at p (decoding backslash escapes) and
// advances p.
char format_char(const char *&p);

// Checks a whole format without touching its arguments: 0 or I_ERR_BADFMT.
int validate_format(const char *format, Dir dir);

// True when c is in the %[ set of s.
bool in_set(const Directive &s, unsigned char c);

}  // namespace tovl::fmt

#endif

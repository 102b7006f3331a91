/*
 * Turns the format language into data: parse_directive fills one Directive from the text behind a
 * '%', format_char decodes one ordinary character, and in_set tests a byte against a scan set.
 * Both work on a pointer into the format that they move forward, so a caller alternates between
 * them until the terminating zero, as validate_format does. Nothing here transfers data or takes
 * arguments; a count passed as an argument is only recorded by its kind. Syntax is judged while
 * parsing, and check then rejects combinations that parse but make no sense.
 */
#include "directive.h"

#include <cstring>

#include "ierrno.h"

namespace tovl::fmt {

// strchr also finds the terminating zero, so without the test of c the end of the format would
// count as a conversion.
bool is_int_conv(char c) { return c && std::strchr("diouxX", c); }
bool is_float_conv(char c) { return c && std::strchr("eEfgG", c); }

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits of a count; a count beyond what an int holds is a bad format.
bool parse_number(const char *&p, int &out) {
    long v = 0;
    while (digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    // An empty run of digits gives 0 and succeeds, which is how "%.f" gets precision 0.
    out = static_cast<int>(v);
    return true;
}

// "@1" "@2" "@3" "@H" "@Q" "@B" and "!ob" "!ol"; false on a malformed one.
bool parse_extra(const char *&p, Dir dir, Directive &s, bool &had_order) {
    // Takes any run of these modifiers, also none; of several of one kind the last wins.
    for (;;) {
        if (*p == '@') {
            if (dir != Dir::Write || !p[1] || !std::strchr("123HQB", p[1])) return false;
            s.form = p[1];
            p += 2;
        } else if (*p == '!') {
            if (p[1] != 'o' || (p[2] != 'b' && p[2] != 'l')) return false;
            s.little = p[2] == 'l';
            had_order = true;
            p += 3;
        } else {
            return true;
        }
    }
}

int check(const Directive &s, Dir dir, bool had_order) {
    const char c = s.conv;
    const bool num = is_int_conv(c) || is_float_conv(c);
    const bool block = c == 'b' || c == 'B' || c == 'y';
    // had_order is separate from s.little because "!ob" leaves little false, the same as no
    // modifier at all.
    if (had_order && c != 'y') return I_ERR_BADFMT;
    if (s.form && !num) return I_ERR_BADFMT;
    if (s.array && !num) return I_ERR_BADFMT;
    if (s.array && s.array_kind == Count::None) return I_ERR_BADFMT;
    // A read count ('#') of a number would take an argument the number
    // does not use; arrays take theirs after ','.
    if (dir == Dir::Read && num && s.width_kind == Count::InOut) return I_ERR_BADFMT;
    // A suppressed conversion stores nothing, so '#' would have no int to read or fill.
    if (dir == Dir::Read && s.suppress &&
        (s.width_kind == Count::InOut || s.array_kind == Count::InOut))
        return I_ERR_BADFMT;
    switch (s.size) {
    case 0: break;
    case 'h': case 'q': if (!is_int_conv(c) && !block) return I_ERR_BADFMT; break;
    case 'l': if (!num && !block) return I_ERR_BADFMT; break;
    case 'L': if (!is_float_conv(c)) return I_ERR_BADFMT; break;
    case 'z': case 'Z': if (!block) return I_ERR_BADFMT; break;
    default: return I_ERR_BADFMT;
    }
    // Only numbers in the format text can be checked here, as '*' values are not known yet. Blocks
    // are exempt because their width is an element count.
    if (dir == Dir::Write && !block && ((s.width_kind == Count::Fixed && s.width > kMaxWidth) ||
                                        (s.prec_kind == Count::Fixed && s.prec > kMaxWidth)))
        return I_ERR_BADFMT;
    if (block && s.prec_kind != Count::None) return I_ERR_BADFMT;
    // A block needs a count, except a suppressed read of b or B. y needs one even then: bare
    // binary carries no length of its own.
    if (block && s.width_kind == Count::None && !(dir == Dir::Read && s.suppress && c != 'y'))
        return I_ERR_BADFMT;
    return 0;
}

}  // namespace

// Expects p just behind the '%' and leaves it behind the conversion; after an error it stands
// somewhere inside the directive. For writing, "%08.3lf" gives zero, width 8, prec 3, size 'l' and
// conv 'f'.
int parse_directive(const char *&p, Dir dir, Directive &s) {
    s = Directive{};
    if (*p == '%') {
        s.conv = '%';
        ++p;
        return 0;
    }
    bool had_order = false;
    if (dir == Dir::Write) {
        for (;; ++p) {
            if (*p == '-') s.minus = true;
            else if (*p == '+') s.plus = true;
            else if (*p == ' ') s.space = true;
            else if (*p == '#') s.alt = true;
            else if (*p == '0') s.zero = true;
            else if (*p == '@' || *p == '!') {
                if (!parse_extra(p, dir, s, had_order)) return I_ERR_BADFMT;
                // parse_extra already stands behind the modifier, so this step back makes up for
                // the loop's own ++p.
                --p;
            } else break;
        }
        if (*p == '*') {
            s.width_kind = Count::Value;
            ++p;
        } else if (digit(*p)) {
            s.width_kind = Count::Fixed;
            if (!parse_number(p, s.width)) return I_ERR_BADFMT;
        }
    } else {
        // In a read '*' means suppress, whereas in a write the same character is a width taken
        // from an argument.
        if (*p == '*') {
            s.suppress = true;
            ++p;
        }
        if (!parse_extra(p, dir, s, had_order)) return I_ERR_BADFMT;
        if (*p == '#') {
            s.width_kind = Count::InOut;
            ++p;
        } else if (digit(*p)) {
            s.width_kind = Count::Fixed;
            if (!parse_number(p, s.width)) return I_ERR_BADFMT;
        }
    }
    if (*p == ',') {
        ++p;
        s.array = true;
        if (digit(*p)) {
            s.array_kind = Count::Fixed;
            if (!parse_number(p, s.array_count)) return I_ERR_BADFMT;
        } else if (*p == '#' || (*p == '*' && dir == Dir::Write)) {
            // For writing, '#' and '*' both mean an int argument before the data; for reading, '#'
            // is capacity in and amount out.
            s.array_kind = dir == Dir::Write ? Count::Value : Count::InOut;
            ++p;
        }
    }
    if (*p == '.') {
        if (dir != Dir::Write) return I_ERR_BADFMT;
        ++p;
        if (*p == '*') {
            s.prec_kind = Count::Value;
            ++p;
        } else {
            s.prec_kind = Count::Fixed;
            if (!parse_number(p, s.prec)) return I_ERR_BADFMT;
        }
    }
    // Modifiers may also follow the counts: "%10!oly" has width 10 and little-endian order.
    if (!parse_extra(p, dir, s, had_order)) return I_ERR_BADFMT;
    if (*p == 'h') {
        s.size = 'h';
        ++p;
    } else if (*p == 'l') {
        s.size = 'l';
        if (*++p == 'l') {
            // 'q' is the internal mark for "ll", which keeps size a single character.
            s.size = 'q';
            ++p;
        }
    } else if (*p == 'L' || *p == 'z' || *p == 'Z') {
        s.size = *p++;
    }
    const char c = *p;
    if (!c) return I_ERR_BADFMT;
    ++p;
    const bool write_conv = std::strchr("diouxXeEfgGcsbBy", c) != nullptr;
    const bool read_conv = write_conv || c == 't' || c == 'T' || c == '[';
    if (!(dir == Dir::Write ? write_conv : read_conv)) return I_ERR_BADFMT;
    s.conv = c;
    if (c == 'B') s.little = true;
    // The flag loop has already taken '#' as alt; for a block it is the count argument, so "%#b"
    // ends up like "%*b".
    if (dir == Dir::Write && (c == 'b' || c == 'B' || c == 'y') && s.alt) s.width_kind = Count::Value;
    if (c == '[') {
        if (*p == '^') {
            s.set_negated = true;
            ++p;
        }
        const char *begin = p;
        if (*p == ']') ++p;  // a ']' first belongs to the set
        while (*p && *p != ']') ++p;
        if (!*p) return I_ERR_BADFMT;
        // The set points into the format text and is not copied, so the format must outlive the
        // Directive. For "%[]a]" it is "]a" with length 2.
        s.set = begin;
        s.set_len = static_cast<std::size_t>(p - begin);
        ++p;
    }
    if (c != '[' && (s.minus || s.plus || s.space || s.zero) && !(is_int_conv(c) || is_float_conv(c) || c == 'c' || c == 's'))
        return I_ERR_BADFMT;
    return check(s, dir, had_order);
}

// Must not be called at the terminating zero, since it would step past it. A backslash that ends
// the format is returned as it is.
char format_char(const char *&p) {
    if (*p != '\\' || !p[1]) return *p++;
    const char e = p[1];
    switch (e) {
    case 'n': p += 2; return '\n';
    case 'r': p += 2; return '\r';
    case 't': p += 2; return '\t';
    case '"': p += 2; return '"';
    case '\\': p += 2; return '\\';
    default: break;
    }
    if (e >= '0' && e <= '7') {
        int v = 0;
        ++p;
        // At most three octal digits are taken: "\101" gives 65, and "\1012" gives 65 followed by
        // an ordinary '2'.
        for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; ++i) v = v * 8 + (*p++ - '0');
        return static_cast<char>(v & 0xFF);
    }
    // Only the backslash is consumed, so in "\%d" the '%' still starts a directive.
    return *p++;  // any other backslash stands for itself
}

// Walks the whole format and stops at the first error; a null format is I_ERR_PARAM, an empty one
// is valid.
int validate_format(const char *format, Dir dir) {
    if (!format) return I_ERR_PARAM;
    const char *p = format;
    Directive s;
    while (*p) {
        if (*p != '%') {
            format_char(p);
            continue;
        }
        ++p;
        if (int e = parse_directive(p, dir, s)) return e;
    }
    return 0;
}

bool in_set(const Directive &s, unsigned char c) {
    bool hit = false;
    for (std::size_t i = 0; i < s.set_len && !hit; ++i) {
        const unsigned char a = static_cast<unsigned char>(s.set[i]);
        // A '-' makes a range only with a character on both sides, so first or last in the set it
        // is literal. In "a-f0" the range uses three characters and the loop goes on at '0'. A
        // reversed range such as "f-a" matches nothing.
        if (i + 2 < s.set_len && s.set[i + 1] == '-') {
            const unsigned char b = static_cast<unsigned char>(s.set[i + 2]);
            hit = c >= a && c <= b;
            i += 2;
        } else {
            hit = c == a;
        }
    }
    // Comparing with set_negated inverts the result for "[^...]" sets.
    return hit != s.set_negated;
}

}  // namespace tovl::fmt

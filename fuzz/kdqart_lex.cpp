// SCPI program-message text through the run time's lexer and the
// parameter converters: any bytes, as one message.  Every token keeps its
// record's bounds, and the loop reaches the message's end.
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "kdqart.h"

namespace {

const qarto_unit UNITS[] = {{"V", -128}, {"ZHM", 6}, {"ZH", -128}, {"CES", -128}, {nullptr, 0}};
const char *const KEYWORDS[] = {"VOLT\0age", "CURR\0ent", "ON\0", nullptr};
const qarto_enum_table ENUMS{KEYWORDS, nullptr};

void check_token(int code, const qarto_token &t) {
    if (code == QARTO_TOK_DECIMAL) {
        FUZZ_CHECK(t.number.suffix_length >= 0 && t.number.suffix_length <= 13, "suffix length %d",
                   t.number.suffix_length);
        for (uint8_t d : t.number.digits) FUZZ_CHECK(d <= 9, "digit %d", d);
    } else if (code >= QARTO_TOK_MNEMONIC) {
        FUZZ_CHECK(t.mnemonic.length >= 1 && t.mnemonic.length <= 12, "mnemonic length %d", t.mnemonic.length);
        FUZZ_CHECK(t.mnemonic.text[t.mnemonic.length] == '\0', "mnemonic not ended");
    } else if (code == QARTO_TOK_STRING) {
        FUZZ_CHECK(t.string.length >= 0 && t.string.length <= 254, "string length %d", t.string.length);
        FUZZ_CHECK(t.string.text[t.string.length] == '\0', "string not ended");
    }
}

// Runs the converters a parser might choose for the token.
void convert(int code, qarto_token &t, qarto_stream *s, qarto_mem_region *pm, int turn) {
    alignas(8) char value[32];
    if (code == QARTO_TOK_DECIMAL) {
        qarto_token copy = t;
        param_int16(&copy, nullptr, value, UNITS);
        copy = t;
        param_uint32(&copy, nullptr, value, UNITS);
        copy = t;
        param_float64(&copy, nullptr, value, UNITS);
        copy = t;
        param_float32_pers(&copy, nullptr, value, UNITS);
        param_bool_nrf(&t, nullptr, value, nullptr);
    } else if (code >= QARTO_TOK_MNEMONIC) {
        param_enum(&t, nullptr, value, &ENUMS);
        param_bool_char(&t, nullptr, value, nullptr);
        param_char(&t, nullptr, value, nullptr);
    } else if (code == QARTO_TOK_STRING) {
        param_string(&t, nullptr, value);
    } else if (code == QARTO_TOK_BLOCK) {
        (turn & 1 ? param_short2_block : param_short_block)(&t, nullptr, value, 0, s, pm, nullptr);
    } else if (code == QARTO_TOK_OPEN) {
        if (turn & 1)
            param_channel_list(nullptr, value, 0, s, pm);
        else
            param_simple_expr(nullptr, value, 0, s, pm);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The text in a block of its own, so that reading past it is seen.
    std::vector<char> text(data, data + size);
    qarto_string_stream s;
    string_open(&s, text.data(), static_cast<int>(size));
    alignas(8) static char memory[64000];
    qarto_mem_region *pm;
    mem_init(memory, sizeof memory, &pm);
    void *mark = mem_mark(pm);
    // Every token reads at least one character, so the message ends within
    // its length in tokens.
    size_t limit = 2 * size + 8;
    int turn = 0;
    for (size_t n = 0;; ++n) {
        FUZZ_CHECK(n < limit, "no end after %zu tokens", n);
        qarto_token t;
        std::memset(&t, 0, sizeof t);
        int code = lex(&s.base, &t, pm);
        if (code == QARTO_TOK_TERMINATOR && string_status(&s.base) == 0) break;
        if (code > 0) check_token(code, t);
        convert(code, t, &s.base, pm, turn++);
        mem_release(mark, pm);
    }
    return 0;
}

// Texts, keywords and arbitrary ASCII.
#include "form_io.h"

using namespace qarto::form;

extern "C" {

// Writes texts as they stand, in double quotes, or picked from a keyword table by value.
// form_arb_ascii writes counted bytes and returns QARTO_INDEFINITE, which ends Qformatter's walk.
int form_string(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    const char *text = field_as<const char *>(f);
    return text ? put_text(s, text) : 0;
}

int form_str_quoted(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    const char *text = field_as<const char *>(f);
    Staging out(s);
    out.add('"');
    // A null text is written as an empty pair of quotes.
    for (const char *p = text ? text : ""; *p; ++p) {
        // A quote inside the text is doubled, so that it does not end the string.
        if (*p == '"') out.add('"');
        out.add(*p);
    }
    out.add('"');
    return 0;
}

int form_enum(qarto_stream *s, void *f, void *user, qarto_exec_context *) {
    auto *table = static_cast<const qarto_enum_table *>(user);
    if (!table || !table->keywords) return QARTO_NO_ENUM_TABLE;
    int16_t value = field_as<int16_t>(f);
    for (int i = 0; table->keywords[i]; ++i) {
        // Without a values list the keyword's position is its value; among duplicate values the
        // first keyword wins.
        int16_t v = table->values ? table->values[i] : static_cast<int16_t>(i);
        if (v == value) return put_text(s, table->keywords[i]);  // the short form ends at its NUL
    }
    return QARTO_NOT_REPRESENTABLE;
}

int form_arb_ascii(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    Span<uint16_t> a = span_of<uint16_t>(f);
    if (a.data) put(s, a.data, a.length);
    return QARTO_INDEFINITE;
}

}  // extern "C"

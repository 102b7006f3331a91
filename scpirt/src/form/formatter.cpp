// Qformatter and form_generic: walking a response descriptor.
#include "form_io.h"

extern "C" {

// Walks a descriptor up to the entry without a formatter, writing the context's response fields
// with commas between them and stopping at the first non-zero result. form_generic instead takes
// its formatter from the field's first eight bytes.
int Qformatter(qarto_stream *stream, const qarto_response_entry *descriptor, qarto_exec_context *context) {
    if (!stream || !descriptor || !context) return 0;
    auto *field = static_cast<char *>(context->response);
    for (const qarto_response_entry *e = descriptor; e->formatter; ++e) {
        if (int result = e->formatter(stream, field, e->user, context)) return result;
        if (e[1].formatter) qarto::form::put_char(stream, ',');
        // Each field starts on an 8-byte boundary: a size of 10 advances (10 + 7) & ~7 = 16 bytes.
        field += (e->size + 7) & ~7;
    }
    return 0;
}

int form_generic(qarto_stream *stream, void *field, void *user, qarto_exec_context *context) {
    auto formatter = qarto::form::field_as<qarto_formatter>(field);
    return formatter ? formatter(stream, static_cast<char *>(field) + 8, user, context) : 0;
}

}  // extern "C"

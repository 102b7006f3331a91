/*
 * Plays a fixed list of integer codes back as an input stream, so that bytes and values above 255
 * arrive in a chosen order. The constructor fills the list and installs the ops table; single
 * reads, block reads and step-backs then share one position.
 */
#include "code_stream.h"

namespace qartotest {
namespace {

CodeStream *self(qarto_stream *s) { return reinterpret_cast<CodeStream *>(s); }

void kind() {}

int get(qarto_stream *s) {
    CodeStream *c = self(s);
    // Past the end the last code repeats without moving the position.
    if (c->position >= c->codes.size()) return c->codes.empty() ? QARTO_CODE_END : c->codes.back();
    return c->codes[c->position++];
}

int unget(qarto_stream *s) {
    if (self(s)->position > 0) --self(s)->position;
    return 0;
}

int get_block(qarto_stream *s, char *buf, int n) {
    CodeStream *c = self(s);
    int k = 0;
    // A code above 255 ends the block and stays for get to deliver.
    while (k < n && c->position < c->codes.size() && c->codes[c->position] <= 255)
        buf[k++] = static_cast<char>(c->codes[c->position++]);
    return k;
}

const qarto_stream_ops OPS = {
    kind,           qarto::slot::none,     get,
    unget,          get_block,             qarto::slot::none_code,
    qarto::slot::none_put, qarto::slot::none_put, qarto::slot::none_call,
    qarto::slot::none, qarto::slot::none_control, qarto::slot::none,
    qarto::slot::none_code, qarto::slot::none_code, qarto::slot::none,
    qarto::slot::none_code, qarto::slot::none,
};

}  // namespace

CodeStream::CodeStream(const std::string &text, std::vector<int> tail) {
    base.get = get;
    base.ops = &OPS;
    for (unsigned char ch : text) codes.push_back(ch);
    codes.insert(codes.end(), tail.begin(), tail.end());
}

}  // namespace qartotest

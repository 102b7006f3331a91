#include "message_loop.h"

namespace qarto {

// The parser has no command tree to run messages against yet: the input
// is consumed to its end and nothing is answered.
int run_message_loop(const MessageLoop &loop) {
    for (int code = loop.input->get(loop.input); code != QARTO_CODE_EOI; code = loop.input->get(loop.input)) {
    }
    return 0;
}

}  // namespace qarto

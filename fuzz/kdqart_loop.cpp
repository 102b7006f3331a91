// SCPI program messages through the run time's message loop against the
// test driver's command tree: any bytes, as one message, with macros on.
// The loop reaches the end of the input, the reply stays inside its buffer
// and NUL-terminated, and the macro area keeps its regions in bounds.
#include <cstring>
#include <vector>

#include "buffer_stream.h"
#include "fuzz_util.h"
#include "kdqart.h"
#include "macro.h"
#include "status/status.h"
#include "test_driver.h"

namespace {

struct Instrument {
    qarto_hook_record hooks{};
    qarto_status_set *status = nullptr;
    Instrument() {
        qarto_stream *stb = qarto::status_byte_make(nullptr);
        if (!stb || status_open(&status, 3, 30, qartotest::test_status_table, &hooks) != 0) std::abort();
        status_register_init(status, 0, 0, 0, 0, 0, stb);
        status_register_init(status, 1, 0xFFFF, 0, 0, 32, stb);
        status_register_init(status, 2, 0xFFFF, 0, 0, 8, stb);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Instrument in;
    alignas(8) static char macro_area[8192];
    alignas(8) static char memory[64000];
    static char reply[4097];
    qartotest::driver() = qartotest::TestDriver{};
    std::vector<char> text(data, data + size);
    qarto_macro_handle *macro = macro_open(macro_area, sizeof macro_area, 1, qartotest::test_root);
    FUZZ_CHECK(macro != nullptr, "no macro area");
    qarto_buffer_stream input, output;
    qarto_buffer_input_open(&input, text.data(), static_cast<int>(size));
    reply[sizeof reply - 1] = 'x';
    qarto_buffer_output_open(&output, reply, sizeof reply - 1);
    int rc = kdsl(&input.base, &output.base, memory, sizeof memory, qartotest::test_root, qartotest::test_common,
                  in.status, macro, &in.hooks);
    FUZZ_CHECK(rc == -1, "loop ended with %d", rc);
    FUZZ_CHECK(reply[sizeof reply - 1] == 'x' && std::memchr(reply, '\0', sizeof reply - 1), "reply overran");
    FUZZ_CHECK(macro->memory->free >= macro->base && macro->memory->free <= macro->memory->last + 1,
               "macro memory out of its area");
    for (auto *r = static_cast<qarto::Region *>(macro->definitions); r; r = r->next)
        FUZZ_CHECK(reinterpret_cast<char *>(r) >= macro->base && r->end <= macro->memory->free, "definition outside");
    int n = 0;
    do status_queue_read(in.status, &n);
    while (n != 0);
    status_cls(in.status);
    return 0;
}

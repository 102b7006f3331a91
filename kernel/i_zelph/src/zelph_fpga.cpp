// The FPGA's configuration load and the card's register and buffer tests.
#include "i_zelph/zelph.h"
#include "ierrno.h"

namespace {

constexpr int kReadyReads = 10;
constexpr int kDoneReads = 60;
constexpr unsigned short kMs = 1000;  // pil_short_delay's 1 ms

}  // namespace

// Returns 0 only once the FPGA reports itself configured; configured stays 0 on each failing path,
// the check of the arguments included.
int zelph::xilinx_boot(const uint8_t *image, uint32_t length, int16_t &configured) {
    configured = 0;
    if (!image || length == 0) return fail(I_ERR_INTERNAL, 116);
    // The program pulse.
    static constexpr uint8_t kPulse[] = {0, ZELPH_CONFIG_PROGRAM, 0};
    for (uint8_t v : kPulse) {
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, v);
        pil_short_delay(kMs);
    }
    auto ready = [&] { return (in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG) & ZELPH_FPGA_READY) != 0; };
    for (uint32_t i = 0; i < length; ++i) {
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_FPGA_DATA, image[i]);
        bool ok = false;
        // Ten reads without a delay keep the load quick; only a byte still not taken after them
        // costs a 1 ms wait and one last look.
        for (int n = 0; n < kReadyReads && !ok; ++n) ok = ready();
        if (!ok) {
            pil_short_delay(kMs);
            ok = ready();
        }
        if (!ok) {
            log_line(1, ": setup, Xilinx busy bit tout");
            return fail(I_ERR_TIMEOUT, 117);
        }
    }
    // A 1 ms pause after each read bounds this wait at about 60 ms.
    for (int n = 0; n < kDoneReads; ++n) {
        if (in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG) & ZELPH_FPGA_CONFIGURED) {
            configured = 1;
            return 0;
        }
        pil_short_delay(kMs);
    }
    log_line(1, ": setup, Xilinx done bit tout");
    return fail(I_ERR_TIMEOUT, 118);
}

// Borrows the counter's low register as scratch storage. A mismatch is only logged, so the caller
// learns nothing of it. The register is left holding 0x5A, which does no harm because
// program_counter writes it again before a buffered chunk.
void zelph::scratch_test() {
    static constexpr struct {
        uint16_t value;
        const char *text;
    } kPatterns[] = {{0x00, ": card failure, val should be 0, is "},
                     {0xFF, ": card failure, val should be 0xff, is "},
                     {0xA5, ": card failure, val should be 0xa5, is "},
                     {0x5A, ": card failure, val should be 0x5a, is "}};
    for (const auto &p : kPatterns) {
        out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, p.value);
        const uint16_t got = in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW);
        if (got != p.value) pil_log << char(1) << name << p.text << static_cast<unsigned long>(got) << '\n';
    }
}

int zelph::buffer_test() {
    // Counts units of four bytes. Each unit holds its own index, low half first, so unit 5 is
    // written as 5 and then 0, and data that lands in the wrong place shows up as well as data
    // that changes.
    const uint32_t words = static_cast<uint32_t>(buffer_size) / 4;
    for (uint32_t i = 0; i < words; ++i) {
        out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, static_cast<uint16_t>(i));
        out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, static_cast<uint16_t>(i >> 16));
    }
    out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_READ_OUT);
    uint32_t matched = 0;
    // Stops at the first mismatch, which leaves matched as the index of the bad unit: 3 means that
    // bytes 12 to 15 differ.
    while (matched < words) {
        const uint32_t low = in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA);
        const uint32_t high = in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA);
        if ((high << 16 | low) != matched) break;
        ++matched;
    }
    // Comes before the result is looked at, so that a failed test does not leave the engine in
    // read-out mode either.
    out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    if (matched == words) return 0;
    pil_log << char(2) << name << ": buftst failed on " << static_cast<unsigned long>(matched) << '\n';
    return fail(I_ERR_INTERNAL, 119);
}

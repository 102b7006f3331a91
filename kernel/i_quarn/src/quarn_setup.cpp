// The PCI card's set-up: found, its FPGA loaded when it reports
// unconfigured, its registers and its transfer buffer tested.
#include "i_quarn/quarn.h"
#include "ierrno.h"

// The first four arguments are the vendor, device, subsystem word and serial number to look for; a
// non-zero hwarg4 makes the card system controller. Any failing step ends the set-up with its
// code, except the scratch test, which only logs.
int quarn::card_setup(session &s, int, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2, int32_t hwarg3,
                      int32_t hwarg4) {
    if (int r = find_pnp(s, static_cast<uint32_t>(hwarg0), static_cast<uint32_t>(hwarg1),
                         static_cast<uint32_t>(hwarg2), static_cast<uint32_t>(hwarg3)))
        return r;
    card_type = 6;
    // Has to follow find_pnp, which reads irq from the card's configuration space.
    intr_level = pil_getintr(6, irq);
    if (!(fpga_status() & QUARN_FPGA_CONFIGURED))
        if (int r = config_pcipnp()) return r;

    // Control, events and interrupts are off and the engine is idle before the counter is used as
    // a scratch register.
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, 0);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_EVENT_ENABLE, 0);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, 0);
    out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    scratch_test();

    card_control = hwarg4 ? ZELPH_CONTROL_SYSTEM_CONTROLLER : 0;
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, card_control);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_CHIP);
    // Status bits left from before are acknowledged before the next write turns interrupts on.
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, 0xFF);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, card_control | ZELPH_CONTROL_INTERRUPTS_ON);
    wait_kind = ZELPH_WAIT_NONE;
    has_stream = 0;
    has_buffer = 1;
    buffer_size = static_cast<int32_t>(QUARN_MAX_CHUNK);
    end_seen = 0;
    // The buffer address is back at 0 and the engine idle before the processor fills the card's
    // memory.
    out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
    out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    pil_short_delay(1);
    if (int r = buffer_test()) return r;

    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, card_control | ZELPH_CONTROL_INTERRUPTS_ON);
    int16_t system_controller = 0;
    card_busstatus(4, system_controller);
    pil_log << char(2) << name << (system_controller ? ": sys-ctrlr" : ": non-sys-ctrlr") << ", type = "
            << card_type << '\n';
    return 0;
}

// A mismatch is logged and set-up goes on. All four patterns fit within the counter's 15 bits, so
// they can be read back whole.
void quarn::scratch_test() {
    static constexpr struct {
        uint16_t value;
        const char *text;
    } kPatterns[] = {{0x00, ":cardfl2,should=0,"},
                     {0xFF, ":cardfail,should=0xff,"},
                     {0xA5, ":cardfail,should=0xa5,"},
                     {0x5A, ":cardfail,should=0x5a,"}};
    for (const auto &p : kPatterns) {
        out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, p.value);
        const uint16_t got = in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW);
        if (got != p.value) pil_log << char(1) << name << p.text << static_cast<unsigned long>(got) << '\n';
    }
}

// Fills the whole buffer before reading any of it back, and so destroys its contents. Each byte
// holds the low 8 bits of its address: 0x1FF holds 0xFF and 0x200 holds 0. The first wrong byte is
// logged and fails the set-up.
int quarn::buffer_test() {
    const uintptr_t base = window_port[QUARN_WINDOW_BUFFER];
    for (uint32_t i = 0; i < QUARN_BUFFER_BYTES; ++i)
        WRITE_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(base + i), static_cast<uint8_t>(i));
    for (uint32_t i = 0; i < QUARN_BUFFER_BYTES; ++i) {
        const uint8_t got = READ_REGISTER_UCHAR(reinterpret_cast<PUCHAR>(base + i));
        if (got != static_cast<uint8_t>(i)) {
            pil_log << char(2) << name << ": buftst fail on " << static_cast<long>(i) << ","
                    << static_cast<unsigned long>(got) << '\n';
            return fail(I_ERR_INTERNAL, 127);
        }
    }
    return 0;
}

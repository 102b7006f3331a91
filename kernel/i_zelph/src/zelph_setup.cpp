// The card's set-up: its windows, its type, its FPGA, its registers and
// interrupt line, the chip's reset and the interrupt's connection.
#include "chip_regs.h"
#include "fpga_images.h"
#include "i_pnp/pnp.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

namespace {

// The bus's map space of ISA I/O ports.
constexpr int32_t kIsaPorts = 0x3000000;

}  // namespace

// Takes a card from its I/O base to a connected interrupt. card_setup maps the windows, lets
// identify settle card_type, loads the FPGA where that type needs it and programs the card's
// registers; hw_setup then resets the chip and installs the interrupt notice last. The order
// matters: identification reads through the mapped windows, and the reset asks the card's control
// register whether it is system controller. The configured flag travels from identification to the
// buffer test.
int zelph::hw_setup(int location, int, int, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2, int32_t hwarg3,
                    int32_t hwarg4, int32_t) {
    // The set-up's own session: no timeout, and nothing it does may wait.
    session s;
    s.may_block = 0;
    s.mode &= ~KDIB_MODE_MAYWAIT;
    int0_latch = 0;
    t1_ns = 800;
    wait_polled = wait_slept = 0;
    if (int r = card_setup(s, location, hwarg0, hwarg1, hwarg2, hwarg3, hwarg4)) return r;

    int16_t system_controller = 0;
    if (int r = card_busstatus(4, system_controller)) return r;
    // Set before the reset, which therefore finds cic already 1 when it pulses IFC and sends no
    // interface notice during set-up.
    cic = system_controller;
    if (int r = hw_reset(s, 1, 1)) return r;
    aux(system_controller ? AUX_RQC : AUX_RLC);

    {
        // Drops what the reset and the command after it left in the latch, at raised level because
        // the interrupt service shares it.
        kdib_raised masked(intr_level);
        int0_latch = 0;
    }
    if (!parent) return fail(I_ERR_INTERNAL, 112);
    return parent->notify_install(this, irq, location, 0, 0, 0, this);
}

// Fills window_port in window order; the register accesses that follow depend on it.
int zelph::map_windows(session &s, uint32_t base) {
    if (!parent) return fail(I_ERR_INTERNAL, 112);
    for (unsigned i = 0; i < ZELPH_WINDOWS; ++i) {
        void *address = nullptr;
        int r = parent->bmap(s, address, kIsaPorts, zelph_window_port(base, i), ZELPH_WINDOW_PORTS, this, 0);
        if (r != 0) {
            log_line(1, ": setup, bmap() failed");
            for (unsigned j = 0; j < i; ++j) window_port[j] = 0;
            return r;
        }
        window_port[i] = reinterpret_cast<uintptr_t>(address);
    }
    return 0;
}

// The Plug and Play card of identifier and serial, found and configured:
// card_type 5 and 0, or the failure.
int zelph::pnp_card_type(session &s, int32_t identifier, int32_t serial, int32_t hwarg0, int16_t &configured) {
    // Leaves the card's number in pnp_number, which config_pnp needs.
    if (int r = find_pnp(s, static_cast<uint32_t>(identifier), static_cast<uint32_t>(serial))) return r;
    card_type = ZELPH_TYPE_PLUG_AND_PLAY;
    // The irq member must already be set, because the card receives its line here and not through
    // ZELPH_CARD_CONFIG.
    if (int r = config_pnp(s, card_type, hwarg0, irq)) return r;
    // The configuration saw the FPGA configured: the buffer test runs.
    configured = 1;
    return 0;
}

// A base that belongs to no module gives a negative instance, and the hardware is then not asked
// at all.
int zelph::embedded_card_type(uint32_t base) {
    // The expansion module of an embedded controller answers at the base
    // of its instance.
    const int instance = zelph_module_instance(base);
    unsigned short hardware = 0;
    if (instance < 0 || !is_qbx(hardware)) return ZELPH_TYPE_NONE;
    return ovu_zelph_found(instance) ? ZELPH_TYPE_STREAM : ZELPH_TYPE_NONE;
}

// The card's type into card_type: 0, or a failure of the Plug and Play
// card's search and configuration.
int zelph::identify(session &s, uint32_t base, int32_t hwarg0, int32_t hwarg3, int32_t hwarg4, int16_t &configured) {
    // Finding no card is not a failure here: the answer is 0 with ZELPH_TYPE_NONE, which the
    // caller must check.
    card_type = ZELPH_TYPE_NONE;
    // Both the identifier and a serial other than 0 are needed. Once this path is taken, a failure
    // is final and the identification bytes are not tried.
    if (static_cast<uint32_t>(hwarg3) == ZELPH_PNP_ID && hwarg4 != 0)
        return pnp_card_type(s, hwarg3, hwarg4, hwarg0, configured);
    // The assignment is intended: a type other than 0 ends the identification.
    if ((card_type = embedded_card_type(base))) return 0;
    // Two bytes come from the stream window and two from the buffer window, read in the order
    // written.
    const uint8_t id[4] = {in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_ID0), in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_ID1),
                           in8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ID2), in8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ID3)};
    if (zelph_id_matches(ZELPH_TYPE_BUFFER, id))
        card_type = ZELPH_TYPE_BUFFER;
    else if (zelph_id_matches(ZELPH_TYPE_STREAM_ROM, id))
        card_type = ZELPH_TYPE_STREAM_ROM;
    else if (base != ZELPH_NO_TYPE2_BASE && zelph_id_matches(ZELPH_TYPE_STREAM, id))
        card_type = ZELPH_TYPE_STREAM;
    return 0;
}

int zelph::card_setup(session &s, int, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2, int32_t hwarg3,
                      int32_t hwarg4) {
    // Both are set before anything else, since config_pnp writes irq to the card and intr_level
    // sets the masking level.
    irq = hwarg2;
    intr_level = pil_getintr(2, irq);
    const uint32_t base = zelph_io_base(static_cast<uint32_t>(hwarg0));
    if (int r = map_windows(s, base)) return r;

    int16_t configured = 0;
    if (int r = identify(s, base, hwarg0, hwarg3, hwarg4, configured)) return r;
    if (card_type == ZELPH_TYPE_NONE) {
        log_line(1, ": setup, no card found");
        return fail(I_ERR_INTERNAL, 113);
    }

    // Images A and B are loaded here. The Plug and Play card already got image C in config_pnp.
    const int image = zelph_fpga_kind_of_type(card_type);
    if (image == ZELPH_FPGA_A || image == ZELPH_FPGA_B)
        if (int r = xilinx_boot(zelph_fpga_image_bytes(image), zelph_fpga_length(image), configured)) return r;

    // Control, events and interrupt mask are all zeroed first, so the card stays quiet while it is
    // being set up.
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, 0);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_EVENT_ENABLE, 0);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, 0);
    out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    scratch_test();

    // Kept in a member so that interrupts can be switched on below without losing the system
    // controller bit.
    card_control = hwarg1 ? ZELPH_CONTROL_SYSTEM_CONTROLLER : 0;
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, card_control);

    // The Plug and Play card has its line from its configuration registers, so only the others
    // need an irq code.
    if (card_type != ZELPH_TYPE_PLUG_AND_PLAY) {
        // A negative line is refused before the cast, which would make it a huge unsigned number.
        const int code = hwarg2 < 0 ? -1 : zelph_irq_code(static_cast<unsigned>(hwarg2));
        if (code < 0) {
            log_line(1, ": setup, illegal irq");
            return fail(I_ERR_PARAM, 114);
        }
        // The higher codes are refused when the card reports an 8-bit slot.
        if (code > ZELPH_IRQ_8BIT_MAX_CODE && (in8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL) & ZELPH_CONTROL_8BIT_SLOT)) {
            log_line(1, ": setup, illegal 8-bit irq");
            return fail(I_ERR_PARAM, 115);
        }
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONFIG, static_cast<uint8_t>(code));
    }

    // The source is chosen and the status written before the interrupts are turned on in the
    // control register.
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, ZELPH_INT_CHIP);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, 0xFF);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, card_control | ZELPH_CONTROL_INTERRUPTS_ON);

    // A card has either the stream or the buffer, never both, and the transfer size stays 0
    // without a buffer.
    const bool buffered = card_type == ZELPH_TYPE_BUFFER || card_type == ZELPH_TYPE_PLUG_AND_PLAY;
    has_stream = !buffered;
    has_buffer = buffered;
    buffer_size = buffered ? static_cast<int32_t>(ZELPH_BUFFER_BYTES) : 0;
    wait_kind = 0;
    end_seen = 0;

    if (buffered) {
        out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
        out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
        if (configured)
            if (int r = buffer_test()) return r;
    }

    int16_t system_controller = 0;
    // The result needs no check, because request 4 has no failing path.
    card_busstatus(4, system_controller);
    pil_log << char(2) << name << (system_controller ? ": sys-ctrlr" : ": non-sys-ctrlr") << ", type = "
            << card_type << '\n';
    return 0;
}

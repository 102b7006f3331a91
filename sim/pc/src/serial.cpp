// The machine's standard serial ports, held by the system's serial driver:
// COM1 at 0x3F8 with line 4 and COM2 at 0x2F8 with line 3, each a UART's
// eight registers at rest (nothing received, the transmitter empty, no
// interrupt pending), so that a probe reading them sees a device there.
#include <cstdio>

#include "pc_state.h"
#include "winhost/logs.h"

using namespace kdsim_pc_impl;

namespace {

// The registers of one UART, offsets 0-7 from its base: receive/transmit
// (or the divisor's low byte while bit 7 of the line control register is
// set), interrupt enable (or the divisor's high byte), interrupt
// identification, line control, modem control, line status, modem status,
// scratch.
struct Uart {
    std::mutex mutex;
    uint8_t divisor_low = 0x0C, divisor_high = 0x00;  // 9600 baud
    uint8_t interrupt_enable = 0, line_control = 0x03, modem_control = 0, scratch = 0;
};

constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint8_t kNoInterruptPending = 0x01;
constexpr uint8_t kTransmitterEmpty = 0x60;

struct Port {
    uint32_t base;
    unsigned line;
    Uart uart;
    bool installed = false;  // its ports reach the UART (one PC per process)
};

Port com_ports[] = {{0x3F8, 4, {}, false}, {0x2F8, 3, {}, false}};

uint32_t uart_read(void *context, uint32_t port, int) {
    Port &p = *static_cast<Port *>(context);
    std::lock_guard lock(p.uart.mutex);
    const bool latch = p.uart.line_control & kDivisorLatch;
    switch (port - p.base) {
    case 0: return latch ? p.uart.divisor_low : 0x00;
    case 1: return latch ? p.uart.divisor_high : p.uart.interrupt_enable;
    case 2: return kNoInterruptPending;
    case 3: return p.uart.line_control;
    case 4: return p.uart.modem_control;
    case 5: return kTransmitterEmpty;
    case 6: return 0x00;
    default: return p.uart.scratch;
    }
}

void uart_write(void *context, uint32_t port, int, uint32_t value) {
    Port &p = *static_cast<Port *>(context);
    std::lock_guard lock(p.uart.mutex);
    const auto v = static_cast<uint8_t>(value);
    const bool latch = p.uart.line_control & kDivisorLatch;
    switch (port - p.base) {
    case 0:
        if (latch) p.uart.divisor_low = v;  // a byte sent goes nowhere
        break;
    case 1: (latch ? p.uart.divisor_high : p.uart.interrupt_enable) = v; break;
    case 3: p.uart.line_control = v; break;
    case 4: p.uart.modem_control = v; break;
    case 7: p.uart.scratch = v; break;
    default: break;
    }
}

}  // namespace

namespace kdsim_pc_impl {

void install_serial(kdsim_pc *pc) {
    std::lock_guard lock(pc->map_mutex);
    for (Port &p : com_ports) {
        {
            std::lock_guard uart(p.uart.mutex);
            p.uart.divisor_low = 0x0C;
            p.uart.divisor_high = 0;
            p.uart.interrupt_enable = p.uart.modem_control = p.uart.scratch = 0;
            p.uart.line_control = 0x03;
        }
        if (map_add(pc, KDSIM_PC_PORTS, p.base, p.base + 7, kSerialOwner, true, false) != KDSIM_PC_OK ||
            map_add(pc, KDSIM_PC_LINE, p.line, p.line, kSerialOwner, true, false) != KDSIM_PC_OK) {
            map_remove(pc, KDSIM_PC_PORTS, p.base, kSerialOwner);
            char text[80];
            std::snprintf(text, sizeof text, "the serial port at 0x%X or its line %u is taken; left out", p.base,
                          p.line);
            log_line(EVENTLOG_WARNING_TYPE, text);
            continue;
        }
        candidates_close(pc, p.base, 8);
        const kh_port_model model{&p, uart_read, uart_write};
        p.installed = kh_add_ports(p.base, 8, &model);
    }
}

void uninstall_serial(kdsim_pc *) {
    for (Port &p : com_ports)
        if (p.installed) {
            kh_remove_ports(p.base);
            p.installed = false;
        }
}

}  // namespace kdsim_pc_impl

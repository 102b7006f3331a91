// The GPIO interface driver: construction, set-up, the sessions' interrupt
// wishes and the defaults of the hardware slots that are not pure.
#include "i_gpio/gpiointf.h"
#include "ierrno.h"

// The command table (gpio_commands.cpp).
extern const docmd_entry gpio_commands[];

gpiointf::gpiointf(const char *name, int16_t modnum, int32_t lu) : intf(name, modnum, 4, lu) {
    session_updates = 1;
    commands = gpio_commands;
}

gpiointf::~gpiointf() {
    if (bounce) pil_freemem(bounce, GPIO_BOUNCE_BYTES);
}

int gpiointf::setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
                    int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) {
    // Mend: the bounce buffer is had before the card is set up; had after,
    // a failure would leave the card's interrupt connected to an interface
    // the bus then deletes.
    if (!bounce) bounce = pil_getmem(GPIO_BOUNCE_BYTES);
    if (!bounce) return fail(I_ERR_OS, 10);
    return hw_setup(location, location2, busaddr, hwarg0, hwarg1, hwarg2, hwarg3, hwarg4, hwarg5);
}

int gpiointf::notify_install(driver *, int, int32_t, int, uint32_t, uint32_t, driver *) { return 0; }

void gpiointf::session_update(int32_t masks[32], int16_t srq) {
    hw_setintr(GPIO_INTR_EXTERNAL, (masks[GPIO_INTR_EXTERNAL] || srq) ? 1 : 0);
    hw_setintr(GPIO_INTR_READY, masks[GPIO_INTR_READY] ? 1 : 0);
}

// A card without transfers moves nothing.
int gpiointf::cwrite(session &, void *, uint32_t &count) {
    count = 0;
    return 0;
}

int gpiointf::cread(session &, void *, uint32_t &count, int &reason) {
    count = 0;
    reason = 0;
    return 0;
}

int gpiointf::hw_gethints(uint16_t &hints) {
    hints = 0;
    return 0;
}

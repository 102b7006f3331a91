// The run time's status table: the row of every code -1..-62.
#include "status.h"

namespace qarto {
namespace {

// The argument is a bit position, and the register is always 1, the one set_error_class writes to.
constexpr qarto_status_row event(int bit) { return {QARTO_STATUS_EVENT, 1, static_cast<int16_t>(bit)}; }
constexpr qarto_status_row queue(int number) { return {QARTO_STATUS_QUEUE, static_cast<int16_t>(number), 0}; }
constexpr qarto_status_row none() { return {QARTO_STATUS_NONE, 0, 0}; }

// Row k - 1 is the row of code -k.
constexpr qarto_status_row ROWS[62] = {
    event(5),    event(4),    event(3),    event(2),    queue(-321), queue(-102), queue(-100), queue(-200),
    queue(-138), queue(-400), queue(-222), queue(-420), queue(-410), queue(-430), queue(-440), queue(-112),
    queue(-121), queue(-161), queue(-101), queue(-121), queue(-151), queue(-150), queue(-124), queue(-170),
    queue(-171), queue(-171), queue(-224), queue(-310), none(),      queue(-181), queue(-131), queue(-113),
    queue(-113), queue(-277), queue(-273), queue(-278), queue(-109), queue(-108), queue(-101), queue(-310),
    queue(-183), queue(-276), queue(-103), queue(-272), queue(-123), queue(-128), queue(-148), queue(-158),
    queue(-168), queue(-178), queue(-104), queue(-223), queue(-134), queue(-105), queue(-120), queue(-310),
    queue(-224), none(),      none(),      none(),      none(),      none(),
};

}  // namespace

// Code -5 gives ROWS[4], which queues -321. Zero, positive codes and codes below -62 give null, so
// callers must test the result.
const qarto_status_row *runtime_row(int code) { return code <= -1 && code >= -62 ? &ROWS[-code - 1] : nullptr; }

// Code -16 queues -112 and gives true; code -5 queues -321 and gives false. Code -1 is false too,
// although it sets the same event bit as a command error, because its row is an event and queues
// nothing.
bool command_error(int code) {
    const qarto_status_row *row = runtime_row(code);
    return row && row->kind == QARTO_STATUS_QUEUE && row->target <= -100 && row->target >= -199;
}

}  // namespace qarto

/*
 * Looks up each step of the data-available machine in two tables, both indexed by input first and
 * then state.
 */
#include "dav_machine.h"

namespace rsport {
namespace {

// State 0 on DAV_RXCHAR goes to 4 and announces; further DAV_RXCHAR then do nothing until a read
// begins.
constexpr int32_t NEXT[5][8] = {
    {4, 1, 3, 3, 4, 5, 7, 7},
    {1, 1, 2, 3, 5, 5, 6, 7},
    {0, 2, 2, 3, 4, 6, 6, 7},
    {0, 1, 0, 4, 4, 5, 0, 4},
    {0, 1, 4, 4, 4, 5, 4, 4},
};
constexpr int ACTION[5][8] = {
    {3, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 0, 0, 1, 0, 0},
    {0, 0, 0, 3, 0, 0, 0, 2},
    {0, 0, 3, 3, 0, 0, 2, 2},
};

}  // namespace

DavStep dav_step(int32_t state, DavInput input) {
    if (state < 0 || state > 7) state = 0;
    int in = static_cast<int>(input);
    if (in < 0 || in > 4) return {state, DAV_NOTHING};
    return {NEXT[in][state], static_cast<DavAction>(ACTION[in][state])};
}

}  // namespace rsport

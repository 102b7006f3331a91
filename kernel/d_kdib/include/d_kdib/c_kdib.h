/* The GPIB commander driver: the card acting as a device of another
 * controller (primary address -2), one per interface while it has
 * selections.  Its transfers and commands are interface calls with the
 * commander bit (mode 0x800) set in the caller's session and in the
 * temporary session that carries the caller's settings.
 *
 * Numbers, contexts and locks as d_kdib.h; notify from the card's
 * interrupt path (any context). */
#ifndef D_KDIB_C_KDIB_H
#define D_KDIB_C_KDIB_H

#include <stdint.h>

#include "x_backbo/backbone.h"

class kdibintf;

class c_kdib : public dev {
  public:
    /* "kdib commander driver", module 1540, kind 6, interface type 1. */
    c_kdib(kdibintf &interface, int32_t lu);

    /* The key (location) getdev computed: above 9999 answers 3. */
    int setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
              int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    /* The interface's transfer, no addressing; count 0 answers at once. */
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
    int bfread(session &s, void *buffer, uint32_t &count, int &reason) override;
    /* A commander event to the sessions that want it: 1. */
    int16_t notify(int which, int32_t value) override;
    /* Tells the interface whether a session wants commander events
     * (reasons 4, 5, 17, 18, 20, 21). */
    void session_update(int32_t masks[32], int16_t srq) override;

    int docmd_ppollconfig(session &s, int length, void *data);
    int docmd_ppollresp(session &s, int length, void *data);
    int docmd_setstb(session &s, int length, void *data);

    int32_t address = -2;
    int32_t secondary = -1;

  private:
    kdibintf &iface() const;
    int commander_call(session &s, int32_t command, int length, void *data);
    int transfer(session &s, bool write, void *buffer, uint32_t &count, int *reason);
};

#endif

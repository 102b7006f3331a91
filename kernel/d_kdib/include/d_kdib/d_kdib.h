/* The GPIB device driver: one per instrument address on an interface
 * (kdibintf, its parent), made and shared by the interface's getdev.  It
 * holds no hardware: every operation addresses the instrument with
 * command bytes and then calls the interface with a temporary session
 * that carries the caller's settings and owner.
 *
 * Numbers: ierrno answers, 0 for success; the interface's errors pass on
 * unchanged; 9 when no temporary session can be had; 3 for transfers and
 * addressed commands to primary 31, whose listen and talk addresses are
 * UNL and UNT.
 *
 * Contexts and locks: request thread under the card driver's mutex;
 * notify from the interface's SRQ fan-out (any context). */
#ifndef D_KDIB_D_KDIB_H
#define D_KDIB_D_KDIB_H

#include <stdint.h>

#include "x_backbo/backbone.h"

class kdibintf;

class d_kdib : public dev {
  public:
    /* "kdib device driver", module 1538, kind 0, interface type 1; the
     * interface becomes its parent. */
    d_kdib(kdibintf &interface, int32_t lu);

    /* From the device key (location): primary and secondary; asks the
     * interface for its own address (busstatus 8, a temporary session
     * that may not wait); builds the prefixes. */
    int setup(int location, int location2, int busaddr, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2,
              int32_t hwarg3, int32_t hwarg4, int32_t hwarg5) override;
    /* The instrument as talker (write) or listener (read), then the
     * interface's transfer; count 0 answers at once (a read reason 1). */
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
    int bfread(session &s, void *buffer, uint32_t &count, int &reason) override;
    /* SRQ to the sessions that want it: 1. */
    int16_t notify(int which, int32_t value) override;
    /* Tells the interface whether a session wants SRQ. */
    void session_update(int32_t masks[32], int16_t srq) override;
    /* checksrq for the leaving session, then the list. */
    int del_session(session *s) override;

    /* The SRQ acknowledgement: clears s.srq_pending (raised to the
     * interface's level) and asks the interface to look at SRQ again. */
    int checksrq(session &s);

    int docmd_clear(session &s, int length, void *data);
    int docmd_readstb(session &s, int length, void *data);
    int docmd_trigger(session &s, int length, void *data);
    int docmd_devstatus(session &s, int length, void *data);
    int docmd_devaddr(session &s, int length, void *data);
    int docmd_kdibppollconfig(session &s, int length, void *data);
    int docmd_local(session &s, int length, void *data);
    int docmd_remote(session &s, int length, void *data);
    int docmd_gethints(session &s, int length, void *data);
    int docmd_buffersize(session &s, int length, void *data);

    int32_t primary = 0;
    int32_t secondary = -1;
    int32_t intf_address = 0;
    /* UNL, MLA, TAD, [SAD], with room for SPE. */
    uint8_t listen_prefix[6] = {};
    int32_t listen_length = 0;
    /* MTA, UNL, LAD, [SAD]. */
    uint8_t talk_prefix[6] = {};
    int32_t talk_length = 0;

  private:
    kdibintf &iface() const;
    /* 3 (with a record) for primary 31, else 0. */
    int refuse_no_address() const;
    /* The listen and talk prefixes for the interface at bus address
     * address (kept in intf_address) and this device. */
    void build_prefixes(int32_t address);
    int transfer(session &s, bool write, void *buffer, uint32_t &count, int *reason);
    int addressed(session &s, const uint8_t *tail, int n);
    int pass_on(session &s, int32_t command, int length, void *data);
};

#endif

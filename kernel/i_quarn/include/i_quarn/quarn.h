/* The chip layer of the PCI GPIB card ("", module 2062): the ISA card's
 * chip layer zelph (i_zelph/zelph.h), whose slots, codes, messages and
 * cids it keeps, with the PCI card's differences:
 *  - every register goes to the memory-mapped register block
 *    (i_quarn/quarn_card.h), and the transfer buffer is card memory;
 *  - the card is found by its PCI identifiers, its subsystem word and the
 *    serial number in its serial EEPROM, and its FPGA is loaded when it
 *    reports unconfigured (hw_setup's card part);
 *  - transfers other than polled ones run through the 32 KB buffer with
 *    the 15-bit counter, in chunks of up to 32766 bytes;
 *  - the interrupt line is shared: the service answers 0 when its card
 *    has nothing pending.
 * Contexts and locks as zelph's. */
#ifndef I_QUARN_QUARN_H
#define I_QUARN_QUARN_H

#include "i_quarn/quarn_card.h"
#include "i_zelph/zelph.h"

class quarn : public zelph {
  public:
    /* The name "", module 2062, the logical unit; no card yet. */
    explicit quarn(int32_t lu);

    /* An even size from 2 to 32766 becomes buffer_size; another 5 (cid
     * 106).  No card-type condition. */
    int hw_buffersize(uint16_t size) override;
    /* Space ZELPH_MAP_SPACE_WINDOWS, first = the window index 0-3 in
     * mapping order (register block, buffer memory, FPGA status, bridge):
     * the window's kernel address.  Another index 19 (cid 200), another
     * space 19 (cid 201); a client's map request of any window but the
     * buffer memory 19 (cid 212). */
    int bmap(session &s, void *&address, int32_t space, uint32_t first, uint32_t count, driver *requester,
             int32_t flags) override;
    /* The interrupt service (interrupt level): 0 without touching any
     * state when the card has nothing pending (another device of the
     * shared line interrupted), else zelph's service and 1. */
    int16_t notify(int which, int32_t value) override;

    /* The n-th card (n = 0, 1, ...) with vendor and device whose
     * configuration word 0x2C is subsystem and whose EEPROM holds serial,
     * its four windows mapped into window_port, pci_bus, pci_slot and irq
     * set.  0; 9 when no card is left; the bus's mapping errors after
     * ": setup, quarn bmap() failed" or ": setup, quarn bunmap() failed".
     * A card with another serial is unmapped again. */
    int find_pnp(session &s, uint32_t vendor, uint32_t device, uint32_t subsystem, uint32_t serial);
    /* Loads the FPGA image: 0; 15 (cid 125) after ": cfg_pnp, X-busy-tout,
     * i=<index in hex>" and ": Try new BaseAddr"; 15 (cid 126) after
     * ": cfg_pnp, X-done-tout". */
    int config_pcipnp();

    int pci_bus = 0, pci_slot = 0;  // the card's position, after find_pnp

  protected:
    uint8_t in8(unsigned window, unsigned offset) const override;
    uint16_t in16(unsigned window, unsigned offset) const override;
    void out8(unsigned window, unsigned offset, uint8_t value) const override;
    void out16(unsigned window, unsigned offset, uint16_t value) const override;

    uint32_t chunk_start(uint32_t n) const override;
    void program_counter(uint32_t start) override;
    uint32_t counter_moved(uint32_t start, bool finished, bool low12, uint32_t limit) override;
    void load_buffer(const uint8_t *bytes, uint32_t n) override;
    void read_out_buffer(uint8_t *bytes, uint32_t n) override;
    bool has_fast_handshake() const override { return true; }

    /* hwarg0 vendor, hwarg1 device, hwarg2 subsystem, hwarg3 serial,
     * hwarg4 system controller: find_pnp, the FPGA load when needed, the
     * card's registers, the scratch and buffer tests (128, cid 127, after
     * ": buftst fail on <address>,<byte in hex>"). */
    int card_setup(session &s, int location, int32_t hwarg0, int32_t hwarg1, int32_t hwarg2, int32_t hwarg3,
                   int32_t hwarg4) override;

  private:
    /* The register block's offset of a zelph window register; -1 for one
     * this card has not. */
    static int reg_offset(unsigned window, unsigned offset);
    uint8_t fpga_status() const;
    void bridge(uint32_t word) const;
    uint32_t read_serial();
    int map_card(session &s, const uint8_t *config);
    int unmap_card(session &s);
    void scratch_test();
    int buffer_test();
};

#endif

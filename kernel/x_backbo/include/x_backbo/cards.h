/* The card table: the cards of this driver as its service key lists them,
 * filled once at start by the card shell (PilGetConfigInfo) and read by
 * kselect and the buses.  A LogicalUnit of -1 marks a free entry and ends
 * the table for every reader.  Written only before the first request;
 * read under the driver mutex. */
#ifndef X_BACKBO_CARDS_H
#define X_BACKBO_CARDS_H

#include <stdint.h>

class intf;

/* A card factory: a new interface driver for the logical unit, or null. */
typedef intf *(*pil_card_factory)(int lu);

#define PIL_CARD_ENTRIES 32
#define PIL_CARD_NAME 40

struct pil_card_entry {
    int32_t LogicalUnit;
    char symname[PIL_CARD_NAME];      // NUL-terminated, at most 39 characters
    char driver_name[PIL_CARD_NAME];  // this build's device prefix
    int32_t bus_type;                 // 2 EISA/ISA (1 is accepted too), 6 PCI
    int32_t IntfType;                 // read, not used
    pil_card_factory init;
    int32_t Location;   // slot 0..15
    int32_t location2;  // always 0
    int32_t BusAddr;
    int32_t HwArg[6];
};

/* Every entry free until the card shell fills it. */
extern pil_card_entry pil_cards[PIL_CARD_ENTRIES];

/* Frees every entry (LogicalUnit -1, the rest 0). */
void pil_cards_clear();

#endif

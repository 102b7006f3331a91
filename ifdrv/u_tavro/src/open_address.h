// What an open asks for: the session kind, and for a device session the
// card set and the SCPI driver library that accepts it.
#pragma once

#include <string>
#include <vector>

#include "driver.h"

namespace orbel {

struct OpenRequest {
    int kind = KIND_INTERFACE;
    int first_la = -1;
    std::string library;        // the SCPI driver library that qualified
    std::string address;        // the card address text ("VXI::24", "VXI::(24,25)")
    std::vector<uint8_t> cards; // the cards' logical addresses
};

// Card access of the search, replaceable by tests: probes whether a
// device answers at "<symbol>::<la>" (VISA).  Returns true when it opened.
struct Probe {
    // 0 or the VISA error of opening the default resource manager; the
    // session goes to *rm.
    int (*open_rm)(uint32_t *rm);
    bool (*answers)(uint32_t rm, const char *resource);
    void (*close_rm)(uint32_t rm);
};
void set_probe(const Probe *probe);  // null: VISA's

// Resolves primary, bracket (the driver name) and remote (the card
// address text) as open's steps 3 and the driver search do.  0 or the
// ierrno, with its line given.
int resolve_address(int32_t primary, const char *bracket, const char *remote, const vorba_info *info,
                    OpenRequest *out);

// Parses a card address text "symbol,la" or "symbol,(la,la,...)" (the
// symbol letters, digits, '_' and '-', a leading digit making it a logical
// unit 1-32767; addresses decimal, at most 255): 0 with its parts, or
// I_ERR_SYNTAX / I_ERR_INVLADDR with the line given (info may be null).
int parse_card_address(const char *text, const vorba_info *info, std::string *symbol, std::vector<uint8_t> *cards,
                       bool *listed);

// The address text of a card list: "VXI::24" for one card, "VXI::(24,25)"
// for more; symbol upper-cased, leading blanks dropped.
std::string card_address_text(const std::string &symbol, const std::vector<uint8_t> &cards);

// The libraries of folder matching "<pattern>.dll" as "lib<pattern>.so",
// without case, in directory order; only those others cannot write.
std::vector<std::string> matching_libraries(const std::string &folder, const std::string &pattern);

}  // namespace orbel

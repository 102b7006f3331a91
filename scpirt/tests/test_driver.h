// A test SCPI driver: its header function records each request with its
// arguments and answers as the test sets it up; with its description
// record, status event table and a small command tree.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "kdqart.h"

namespace qartotest {

struct Request {
    int code;
    int args[3];         // the int arguments of 1, 6 and 22
    void *driver_record; // of 1 and 22
};

struct TestDriver {
    std::vector<Request> requests;
    std::set<int> refused;            // answered with 1
    std::map<int, int> results;       // returned instead of 0 (the answer still written)
    int16_t accept = 1;               // the accepted flag of requests 1 and 22
    int32_t registers = 4;
    int32_t parse_bytes = 15000;
    int32_t record_bytes = 256;
    int startups = 0;
    void *startup_record = nullptr;
    int dcl_calls = 0;

    // The tree's recording handlers: each call with its node's tag, form
    // and parameter block (the first 64 bytes).
    struct Call {
        int tag;
        int form;
        std::vector<char> block;
        int16_t word(int offset) const;  // the int16 at offset
    };
    std::vector<Call> calls;
    int result = 0;       // what RES returns
    int trg_result = 0;   // what _TRG returns
    int triggers = 0;
    int16_t volt = 0;     // the last VOLT value, VOLT? answers it
    const char *learn = "VOLT?;MEAS?;";  // *LRN?'s query text and prefix
    const char *learn_prefix = "*RST;";

    std::vector<int> codes() const;
    std::vector<int> tags() const;
};

// The driver the header function serves (one per test process).
TestDriver &driver();
int test_header_fn(int code, void *answer, ...);

extern const qarto_description test_description;
extern const qarto_status_row test_status_table[];
extern const qarto_tree_level *const test_root;
extern const qarto_tree_level *const test_common;

// Tags of the recording handlers.
enum Tag { TAG_AB = 1, TAG_AC, TAG_C, TAG_CHAN, TAG_DC, TAG_QONL, TAG_RES, TAG_VOLT, TAG_X, TAG_DIG, TAG_ABC };

}  // namespace qartotest

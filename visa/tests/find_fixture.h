// Stores for the search tests and the search benchmark, with resources made
// by the search tests' resource-class library.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "visa.h"

namespace kdvisa {
struct FindTree;
}

namespace findtest {

// Links the library into the VISA library folder as the driver "fdtest".
void installFindLib();

// The names searchStore() configures, in the manager's order.
extern const std::vector<std::string> kSearchNames;
// GPIB0::22::INSTR, GPIB0::5::INSTR, VXI0::MEMACC, VXI0::24::INSTR,
// ASRL1::INSTR, A, AB, ABAB, ABB and (a GPIB-VXI interface, made last)
// GPIB-VXI0::8::INSTR.
void searchStore();

// n resources on GPIB interfaces of 30 each: the names, in the manager's
// order, of which every third is an interface resource and the rest INSTR.
std::vector<std::string> manyStore(int n);

// A search that is to fail: its status; *cleared tells whether the list
// handle and the count came back 0.
ViStatus failedSearch(ViSession rm, const char *expr, bool *cleared);

// A random expression of up to 24 pieces: special characters, operators,
// attribute names and values, and pieces of resource names.
std::string randomExpression(std::mt19937 &random);

// A bound on the match steps of a tree against a text of the given length
// (without a resource; with one, comparisons match their patterns against
// up to 255 characters more): each memoised node is evaluated once per
// position, a repeat walks the text once from there, and each walk along
// a sequence passes its simple nodes once.
unsigned long stepBound(const kdvisa::FindTree &tree, size_t length);

}  // namespace findtest

// The registry store's tree and its text form (REGEDIT4 syntax).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "text_util.h"
#include "winhost/wintypes.h"

namespace winhost::reg {

struct Value {
    std::string name;  // "" is the unnamed default value
    DWORD type = 0;
    std::string data;  // the stored bytes
};

struct Key {
    std::string name;  // as first written
    std::vector<Value> values;  // in the order first written
    std::map<std::string, std::unique_ptr<Key>, ILess> subkeys;

    Value *find_value(const std::string &n);
    Key *find_subkey(const std::string &n);
};

constexpr int kRootCount = 6;  // index = low bits of the predefined handle
const char *root_name(int root);  // nullptr for an index without a root

struct Tree {
    Key roots[kRootCount];
    Tree();
};

// Parses a store file; false when the text is not a well-formed store.
bool parse(const std::string &text, Tree &tree, std::string &why);
std::string serialize(const Tree &tree);

}  // namespace winhost::reg

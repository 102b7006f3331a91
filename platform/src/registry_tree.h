// The registry store's tree and its text form (REGEDIT4 syntax).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text_util.h"
#include "winhost/registry.h"

namespace winhost::reg {

constexpr size_t kMaxDepth = KDH_REG_MAX_DEPTH;
constexpr size_t kMaxKeyName = KDH_REG_MAX_KEY_NAME;

struct Value {
    std::string name;  // "" is the unnamed default value
    DWORD type = 0;
    std::string data;  // the stored bytes
    mutable std::string line;  // its line in the store file, once written ("" until then)
};

struct Key {
    std::string name;  // as first written
    std::map<std::string, std::unique_ptr<Key>, ILess> subkeys;

    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    // Frees the subtree without recursing, whatever its depth.
    ~Key();

    const std::vector<Value> &values() const { return values_; }
    Value *find_value(std::string_view n);
    // Sets a value (a new one goes last); true when anything changed.
    bool set_value(std::string_view n, DWORD type, std::string data);
    // false when there is no such value.
    bool erase_value(std::string_view n);

    Key *find_subkey(std::string_view n);
    // The subkey, made when missing; created tells which.
    Key *make_subkey(std::string_view n, bool &created);

private:
    std::vector<Value> values_;  // in the order first written
    std::unordered_map<std::string, size_t, IHash, IEqual> value_index_;  // name -> place in values_
};

constexpr int kRootCount = 6;  // index = low bits of the predefined handle
const char *root_name(int root);  // nullptr for an index without a root

struct Tree {
    Key roots[kRootCount];
    Tree();
};

// Parses a store file; false when the text is not a well-formed store
// (why tells the reason and the line).
bool parse(std::string_view text, Tree &tree, std::string &why);
// size_hint: about how long the text will be (the last one's length).
std::string serialize(const Tree &tree, size_t size_hint = 0);

}  // namespace winhost::reg

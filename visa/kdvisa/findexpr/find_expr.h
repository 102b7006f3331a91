// Find expressions: the pattern language of viFindRsrc, compiled into a
// small tree of nodes and matched against resource names.
//
// An expression is a sequence of nodes linked by `next`; groups, the left
// side of "|", the repeated element and the pattern of a text comparison
// are sequences of their own.  An empty sequence is a null pointer.
//
// Matching is memoised per node and text position, so its time stays
// polynomial in the lengths of the text and the expression whatever the
// caller writes: the result of a node depends only on where it starts.
// Everything here runs under the caller's locks and takes none itself.
#pragma once

#include <cstddef>
#include <vector>

#include "visa.h"

class Resource;

namespace kdvisa {

class MatchRun;

enum NodeKind : int {
    NODE_STR = 0,
    NODE_ANY = 1,
    NODE_REPEAT = 2,
    NODE_BRACKET = 3,
    NODE_OR = 4,
    NODE_PAREN = 5,
    NODE_ATTR_COMPARE = 6,
    NODE_ATTR_AND_OR = 7,
};

// The root class of the pattern nodes.  A node owns the sequences it holds;
// the nodes of a sequence go together, through deleteSequence.
class FrNode {
  public:
    FrNode() = default;
    FrNode(const FrNode &) = delete;
    FrNode &operator=(const FrNode &) = delete;
    virtual ~FrNode() = default;

    virtual int nodeKind() const = 0;
    // Checks this node and what it holds (not the nodes after it).
    virtual ViStatus verifySelf() const = 0;

    // Nodes that consume a fixed part of the text are matched in a loop
    // along the sequence; the others (groups, repeats, alternatives and
    // comparisons) match the nodes after them themselves and are
    // memoised.  consume: the position after this node's part, or -1.
    virtual bool isSimple() const { return false; }
    virtual int consume(const MatchRun &run, int pos) const { return -1; }
    // The position where this node and the nodes after it end, or -1.
    virtual int matchRest(MatchRun &run, int pos) const { return -1; }

    FrNode *next = nullptr;
    // Index among the memoised nodes of the tree, given by the compiler;
    // -1 for simple nodes.
    int memoSlot = -1;
};

// Deletes a sequence, the nodes after the first included, without
// recursing along it.
void deleteSequence(FrNode *first);

// Checks every node of a sequence: VI_SUCCESS or the first failure.
ViStatus verifySequence(const FrNode *first);

// A compiled expression.
struct FindTree {
    FrNode *first = nullptr;
    // How many memoised nodes the tree holds, and how many nodes in all.
    int memoNodes = 0;
    int nodes = 0;
};

// Parses and verifies an upper-cased, zero-terminated expression.  A
// failure is logged with its message and returned (VI_ERROR_INV_EXPR, or
// VI_ERROR_ALLOC); the tree is then empty.  The caller deletes a compiled
// tree with deleteSequence(tree->first).
ViStatus compileFindExpr(const char *expression, FindTree *tree);

// At most this many groups, repeats, alternatives and comparisons in one
// expression: matching recurses once per such node.
inline constexpr int MAX_FIND_OPERATORS = 256;

// One match of a tree against one text.  The memo table is the caller's,
// so that a search reuses it from name to name.
class MatchRun {
  public:
    // resource: the resource whose name the text is, or null for text that
    // is not a resource name (comparisons then never match).  parent: the
    // run that counts this one's steps.
    MatchRun(const FindTree &tree, const char *text, Resource *resource, std::vector<int> &memo,
             MatchRun *parent = nullptr);

    // Whether the tree matches the whole text.
    bool matches();
    // Whether a sequence of the tree matches the whole text.
    bool matchesWhole(const FrNode *first);

    // The position where a sequence ends when matched from pos, or -1.
    int sequence(const FrNode *first, int pos);

    const char *text() const { return text_; }
    int length() const { return length_; }
    Resource *resource() const { return resource_; }
    const FindTree &tree() const { return tree_; }
    // Node visits so far, memo hits included (this run's and its nested
    // runs').
    unsigned long steps() const { return *steps_; }
    void countStep();

  private:
    const FindTree &tree_;
    const char *text_;
    int length_;
    Resource *resource_;
    std::vector<int> &memo_;
    unsigned long ownSteps_ = 0;
    unsigned long *steps_;
};

// The attribute names that comparisons accept.  size: bits, negative for
// signed, 0 for text.
struct FindAttribute {
    const char *name;
    ViAttr attribute;
    int size;
};
// The entry of a name, or null.
const FindAttribute *lookupFindAttribute(const char *name);
// The value of a symbolic name; false when there is none.
bool lookupFindAttributeValue(const char *name, ViUInt32 *value);

}  // namespace kdvisa

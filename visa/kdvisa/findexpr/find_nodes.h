// The node classes of find expressions.
#pragma once

#include "find_expr.h"

namespace kdvisa {

// A run of ordinary characters, backslashes removed.  Matches exactly that
// text; an empty text consumes nothing.
class StrNode : public FrNode {
  public:
    // text: n characters, not zero-terminated; a copy that cannot be made
    // leaves the text missing, which verify reports.
    StrNode(const char *text, int n);
    ~StrNode() override;
    int nodeKind() const override { return NODE_STR; }
    ViStatus verifySelf() const override;
    bool isSimple() const override { return true; }
    int consume(const MatchRun &run, int pos) const override;

    // Takes the last character off: the element of a following repeat.
    char takeLast() { return text[--length]; }

    char *text;
    int length;
};

// "?": any one character.
class AnyCharNode : public FrNode {
  public:
    int nodeKind() const override { return NODE_ANY; }
    ViStatus verifySelf() const override { return VI_SUCCESS; }
    bool isSimple() const override { return true; }
    int consume(const MatchRun &run, int pos) const override;
};

// "[set]" or "[^set]": one character of the set (ranges "a-b"), or not.
class BracketNode : public FrNode {
  public:
    BracketNode(const char *set, int n, bool negated);
    ~BracketNode() override;
    int nodeKind() const override { return NODE_BRACKET; }
    ViStatus verifySelf() const override;
    bool isSimple() const override { return true; }
    int consume(const MatchRun &run, int pos) const override;

    char *set;
    int length;
    bool negated;
};

// "*" (zero or more) or "+" (one or more) repetitions of an element, greedy.
class RepeatNode : public FrNode {
  public:
    RepeatNode(FrNode *element, bool oneOrMore) : element(element), oneOrMore(oneOrMore) {}
    ~RepeatNode() override;
    int nodeKind() const override { return NODE_REPEAT; }
    ViStatus verifySelf() const override;
    int matchRest(MatchRun &run, int pos) const override;

    FrNode *element;
    bool oneOrMore;
    // The fewest characters the nodes after the repeat consume when they
    // match: no position closer to the end needs trying.
    int restMin = 0;
};

// "|": the sequence before it, or else the sequence after it.
class OrNode : public FrNode {
  public:
    explicit OrNode(FrNode *left) : left(left) {}
    ~OrNode() override;
    int nodeKind() const override { return NODE_OR; }
    ViStatus verifySelf() const override;
    int matchRest(MatchRun &run, int pos) const override;

    FrNode *left;
};

// "( ... )": a group.
class ParenNode : public FrNode {
  public:
    explicit ParenNode(FrNode *inner) : inner(inner) {}
    ~ParenNode() override;
    int nodeKind() const override { return NODE_PAREN; }
    ViStatus verifySelf() const override;
    int matchRest(MatchRun &run, int pos) const override;

    FrNode *inner;  // null: "()", which matches the empty text
};

enum CompareOp { CMP_EQ, CMP_NE, CMP_LT, CMP_LE, CMP_GT, CMP_GE };

// "name op value": an attribute of the resource compared with a number, or
// (text attributes) matched against a pattern.  Only at the end of a name.
class AttrCompareNode : public FrNode {
  public:
    AttrCompareNode(const FindAttribute *attr, CompareOp op) : attr(attr), op(op) {}
    ~AttrCompareNode() override;
    int nodeKind() const override { return NODE_ATTR_COMPARE; }
    ViStatus verifySelf() const override;
    int matchRest(MatchRun &run, int pos) const override;

    const FindAttribute *attr;
    CompareOp op;
    ViUInt32 value = 0;
    FrNode *pattern = nullptr;  // text attributes

  private:
    bool compare(MatchRun &run) const;
};

// "&&" or "||" between a comparison and the rest of its sequence.
class AttrAndOrNode : public FrNode {
  public:
    AttrAndOrNode(FrNode *left, bool isAnd) : left(left), isAnd(isAnd) {}
    ~AttrAndOrNode() override;
    int nodeKind() const override { return NODE_ATTR_AND_OR; }
    ViStatus verifySelf() const override;
    int matchRest(MatchRun &run, int pos) const override;

    FrNode *left;
    bool isAnd;
};

// Notes in every repeat of a checked sequence how few characters the
// nodes after it consume; returns that for the whole sequence.
int prepareSequence(FrNode *first);

}  // namespace kdvisa

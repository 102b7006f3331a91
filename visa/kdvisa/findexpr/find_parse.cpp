// Compiling a find expression: the parser and the final check.
//
// Special characters are ! & ( ) * + < = > ? [ ] |; every other character,
// spaces and braces included, is ordinary.  The parser reads the text once,
// never past its terminating zero.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "find_nodes.h"
#include "kdvisa/errlog.h"

namespace kdvisa {

namespace {

// Turns the text of a find expression into a tree of nodes in one pass. Parser::sequence picks a
// handler by the character at p; the handler consumes its text and appends a node to the current
// Seq. Operators rework what is already there: a repeat, a comparison and && or || take the last
// node, while | takes the whole sequence so far. Groups and text patterns call sequence again with
// a Seq of their own. The first error ends the parse, and the Seq destructors free the partial
// tree. compileFindExpr hands the nodes over only after verifySequence accepts them.
bool isSpecial(char c) { return c != '\0' && std::strchr("!&()*+<=>?[]|", c) != nullptr; }

// A sequence under construction; what it still holds is deleted with it.
struct Seq {
    // Both pointers are null or both are set, and the last node's next is null. An appended node
    // must therefore arrive with a null next.
    FrNode *head = nullptr;
    FrNode *tail = nullptr;

    Seq() = default;
    Seq(const Seq &) = delete;
    Seq &operator=(const Seq &) = delete;
    ~Seq() { deleteSequence(head); }

    void append(FrNode *n) {
        if (tail) tail->next = n;
        else head = n;
        tail = n;
    }
    // Unlinks the last node.
    FrNode *takeTail() {
        // The list has no back links, so the new tail is found by walking from the head. The
        // caller owns the returned node, whose next is null because it was last; an empty sequence
        // gives null.
        FrNode *t = tail;
        if (head == t) {
            head = tail = nullptr;
            return t;
        }
        FrNode *p = head;
        while (p->next != t) p = p->next;
        p->next = nullptr;
        tail = p;
        return t;
    }
    // Passes ownership to the caller; with both pointers cleared the destructor has nothing to
    // delete.
    FrNode *release() {
        FrNode *h = head;
        head = tail = nullptr;
        return h;
    }
};

// A C integer literal as the 32-bit strtoul reads it: decimal, "0x"
// hexadecimal or "0" octal, an optional sign, saturated at 0xFFFFFFFF.
// end: where the literal ends; equal to text when no digits were read.
ViUInt32 readLiteral(const char *text, const char **end) {
    char *e = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    unsigned long long v = std::strtoull(text, &e, 0);
    *end = e;
    if (e == text) return 0;
    // strtoull skips white space before the sign, so the same characters are skipped here to find
    // it.
    const char *sign = text;
    while (*sign == ' ' || (*sign >= '\t' && *sign <= '\r')) ++sign;
    bool negative = *sign == '-';
    // strtoull returns a negative literal already wrapped. For "-5" this undoes the wrap to get 5,
    // which fits in 32 bits, and the last line negates it again to 0xFFFFFFFB.
    unsigned long long magnitude = negative ? 0ULL - v : v;
    // The errno test is needed beside the range test: an overflowing negative literal returns the
    // largest value, whose magnitude computed above would be just 1.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFULL) return 0xFFFFFFFFu;
    ViUInt32 m = static_cast<ViUInt32>(magnitude);
    return negative ? 0u - m : m;
}

class Parser {
  public:
    Parser(const char *expression, FindTree *tree) : expr(expression), p(expression), tree(tree) {}

    // Parses until the end of the text or an unmatched ")" (not consumed).
    ViStatus sequence(Seq &seq);

  private:
    // The start of the text, kept for error messages; p is the position that moves.
    const char *const expr;
    const char *p;
    FindTree *tree;

    // A new node, counted; memoised nodes get their slot.  On failure the
    // arguments stay the caller's.
    template <class T, class... Args>
    ViStatus make(T **out, Args... args);

    ViStatus string(Seq &seq);
    ViStatus repeat(Seq &seq);
    ViStatus bracket(Seq &seq);
    ViStatus group(Seq &seq);
    ViStatus alternative(Seq &seq);
    ViStatus andOr(Seq &seq);
    ViStatus compare(Seq &seq);
};

template <class T, class... Args>
ViStatus Parser::make(T **out, Args... args) {
    constexpr bool simple =
        std::is_same_v<T, StrNode> || std::is_same_v<T, AnyCharNode> || std::is_same_v<T, BracketNode>;
    *out = nullptr;
    // Tested before the allocation, so slots run from 0 to MAX_FIND_OPERATORS - 1. Strings, "?"
    // and brackets take no slot and do not count towards the limit.
    if (!simple && tree->memoNodes >= MAX_FIND_OPERATORS)
        return errLog(VI_ERROR_INV_EXPR, "Find::Find, more than %d groups, repeats and comparisons in '%s'",
                      MAX_FIND_OPERATORS, expr);
    T *n = new (std::nothrow) T(args...);
    if (!n) return errLog(VI_ERROR_ALLOC, "Find::Find, Can't allocate memory for expression '%s'", expr);
    if (!simple) n->memoSlot = tree->memoNodes++;
    ++tree->nodes;
    *out = n;
    return VI_SUCCESS;
}

ViStatus Parser::sequence(Seq &seq) {
    // A handler that reports success must have moved p forward, or this loop would not end.
    for (;;) {
        ViStatus s = VI_SUCCESS;
        switch (*p) {
        case '\0':
        case ')':
            return VI_SUCCESS;
        case '?': {
            AnyCharNode *n;
            s = make(&n);
            if (s == VI_SUCCESS) {
                seq.append(n);
                ++p;
            }
            break;
        }
        case '*':
        case '+':
            s = repeat(seq);
            break;
        case '[':
            s = bracket(seq);
            break;
        case ']':
            s = errLog(VI_ERROR_INV_EXPR, "BracketNode::makeNode -- no matching [");
            break;
        case '(':
            s = group(seq);
            break;
        case '|':
            // Looking at p[1] stays inside the text, since *p is not the terminating zero.
            if (p[1] == '|') s = andOr(seq);
            else if (seq.tail && seq.tail->nodeKind() == NODE_ATTR_COMPARE)
                s = errLog(VI_ERROR_INV_EXPR, "AttrAndOrNode::makeNode: Got |, expected ||");
            else s = alternative(seq);
            break;
        case '&':
            if (p[1] == '&') s = andOr(seq);
            else s = errLog(VI_ERROR_INV_EXPR, "AttrAndOrNode::makeNode: Got &, expected &&");
            break;
        case '=':
        case '!':
        case '<':
        case '>':
            s = compare(seq);
            break;
        default:
            s = string(seq);
            break;
        }
        if (s != VI_SUCCESS) return s;
    }
}

// Called on an ordinary character, so the run holds at least one. It may also turn out to be an
// attribute name, which compare finds out when it reaches the operator.
ViStatus Parser::string(Seq &seq) {
    const char *start = p;
    while (*p && !isSpecial(*p)) ++p;
    StrNode *n;
    ViStatus s = make(&n, start, static_cast<int>(p - start));
    if (s == VI_SUCCESS) seq.append(n);
    return s;
}

// After a string only its last character is repeated.
ViStatus Parser::repeat(Seq &seq) {
    bool plus = *p == '+';
    if (!seq.tail) return errLog(VI_ERROR_INV_EXPR, "RepeatNode::makeNode -- nothing to repeat");
    FrNode *element = nullptr;
    StrNode *str = seq.tail->nodeKind() == NODE_STR ? static_cast<StrNode *>(seq.tail) : nullptr;
    // A string whose copy failed takes the other branch and becomes the element as it is;
    // verifySelf reports the missing text later.
    if (str && str->text) {
        // A string of backslashes alone has no character to repeat.
        if (str->length == 0) return errLog(VI_ERROR_INV_EXPR, "RepeatNode::makeNode -- nothing to repeat");
        char last = str->text[str->length - 1];
        StrNode *one;
        ViStatus s = make(&one, &last, 1);
        if (s != VI_SUCCESS) return s;
        // Shortened only once the copy exists. "ASRL*" leaves "ASR" and repeats "L"; "A*" leaves
        // an empty string node, which consumes nothing.
        str->takeLast();
        element = one;
    } else {
        element = seq.takeTail();
    }
    RepeatNode *n;
    ViStatus s = make(&n, element, plus);
    if (s != VI_SUCCESS) {
        // The element is in no Seq at this point, so nothing else would free it.
        deleteSequence(element);
        return s;
    }
    seq.append(n);
    ++p;
    return VI_SUCCESS;
}

ViStatus Parser::bracket(Seq &seq) {
    // The first ] closes the set, so a set cannot contain one; other special characters are plain
    // members. "[^0-9]" gives the set "0-9", length 3, negated. "[]" gives length 0, which
    // verifySelf refuses.
    const char *close = std::strchr(p + 1, ']');
    if (!close) return errLog(VI_ERROR_INV_EXPR, "BracketNode::makeNode -- no matching ]");
    const char *set = p + 1;
    bool negated = *set == '^';
    if (negated) ++set;
    BracketNode *n;
    ViStatus s = make(&n, set, static_cast<int>(close - set), negated);
    if (s != VI_SUCCESS) return s;
    seq.append(n);
    p = close + 1;
    return VI_SUCCESS;
}

ViStatus Parser::group(Seq &seq) {
    ParenNode *n;
    ViStatus s = make(&n, static_cast<FrNode *>(nullptr));
    if (s != VI_SUCCESS) return s;
    // Appended before its content is parsed, so every early return below leaves the node owned by
    // seq.
    seq.append(n);
    ++p;
    Seq inner;
    s = sequence(inner);
    // Attached before the status is tested, so a partly parsed content is freed with the group.
    n->inner = inner.release();
    if (s != VI_SUCCESS) return s;
    if (*p != ')') return errLog(VI_ERROR_INV_EXPR, "ParenNode::createTree, no matching )");
    ++p;
    return VI_SUCCESS;
}

// "|": everything before it in this sequence is the left side, the rest of
// the sequence the right side.
ViStatus Parser::alternative(Seq &seq) {
    if (!seq.head) return errLog(VI_ERROR_INV_EXPR, "OrNode::makeNode: No character before |");
    OrNode *n;
    ViStatus s = make(&n, static_cast<FrNode *>(nullptr));
    if (s != VI_SUCCESS) return s;
    // Taken after make succeeded, so a failure leaves the sequence whole. "A|B|C" nests to the
    // left: the second | takes the first OrNode and B together as its left side. Inside a group
    // only the group's own sequence is taken.
    n->left = seq.release();
    seq.append(n);
    ++p;
    return VI_SUCCESS;
}

// "&&" or "||": the node before it is the left side.
ViStatus Parser::andOr(Seq &seq) {
    if (!seq.tail) return errLog(VI_ERROR_INV_EXPR, "AttrAndOrNode::makeNode: No character before && or ||");
    AttrAndOrNode *n;
    ViStatus s = make(&n, static_cast<FrNode *>(nullptr), *p == '&');
    if (s != VI_SUCCESS) return s;
    // Only the last node moves, and what follows becomes the right side. && and || thus have equal
    // rank and nest to the right: X==1&&Y==2||Z==3 is built as X==1 && (Y==2 || Z==3).
    n->left = seq.takeTail();
    seq.append(n);
    p += 2;
    return VI_SUCCESS;
}

// "name op value": the string before the operator names the attribute.
ViStatus Parser::compare(Seq &seq) {
    CompareOp op;
    switch (*p) {
    case '=':
        if (p[1] != '=')
            return errLog(VI_ERROR_INV_EXPR, "RepeatNode::makeNode: = is not valid here, must specify ==");
        op = CMP_EQ;
        p += 2;
        break;
    case '!':
        if (p[1] != '=')
            return errLog(VI_ERROR_INV_EXPR, "RepeatNode::makeNode: ! is not valid here, must specify !=");
        op = CMP_NE;
        p += 2;
        break;
    case '<':
        op = p[1] == '=' ? CMP_LE : CMP_LT;
        p += p[1] == '=' ? 2 : 1;
        break;
    default:
        op = p[1] == '=' ? CMP_GE : CMP_GT;
        p += p[1] == '=' ? 2 : 1;
        break;
    }
    if (!seq.tail || seq.tail->nodeKind() != NODE_STR)
        return errLog(VI_ERROR_INV_EXPR, "RepeatNode::makeNode: lhs of comparision must be a string");
    // The whole string has to be the name, so "VI_ATTR_SLOT ==3" fails on the space before the
    // operator. A space before the number is skipped by readLiteral.
    StrNode *lhs = static_cast<StrNode *>(seq.tail);
    const FindAttribute *attr = lookupFindAttribute(lhs->text ? lhs->text : "");
    if (!attr)
        return errLog(VI_ERROR_INV_EXPR, "lookupAttribute: Invalid attribute name (%s)", lhs->text ? lhs->text : "");
    AttrCompareNode *n;
    ViStatus s = make(&n, attr, op);
    if (s != VI_SUCCESS) return s;
    // The name has served its purpose: attr points into the constant table, not into this string.
    // The count drops with it, while memoNodes stays, as strings take no slot.
    delete seq.takeTail();
    --tree->nodes;
    seq.append(n);
    if (attr->size == 0) {
        // The rest of the sequence is the pattern for the attribute's text.
        Seq pattern;
        // Runs to the end of the text or to the ) of the enclosing group, so a && after a text
        // comparison becomes part of the pattern. Parentheses around the comparison end it
        // earlier.
        s = sequence(pattern);
        n->pattern = pattern.release();
        return s;
    }
    const char *end = nullptr;
    n->value = readLiteral(p, &end);
    // A literal takes precedence; the symbolic names are tried only when no digits were read.
    if (end != p) {
        p = end;
        return VI_SUCCESS;
    }
    const char *start = p;
    while (*p && !isSpecial(*p)) ++p;
    std::string name(start, static_cast<size_t>(p - start));
    if (!lookupFindAttributeValue(name.c_str(), &n->value))
        return errLog(VI_ERROR_INV_EXPR, "lookupAttributeValue: Invalid attribute value (%s)", name.c_str());
    return VI_SUCCESS;
}

}  // namespace

ViStatus compileFindExpr(const char *expression, FindTree *tree) {
    *tree = FindTree{};
    Seq top;
    Parser parser(expression, tree);
    ViStatus s = parser.sequence(top);
    if (s == VI_SUCCESS && !top.head) s = errLog(VI_ERROR_INV_EXPR, "Find::Find, no expression in '%s'", expression);
    // Checked after the whole parse, because the right side of |, && and || is whatever was
    // appended after the node.
    if (s == VI_SUCCESS) s = verifySequence(top.head);
    if (s != VI_SUCCESS) {
        *tree = FindTree{};
        return s;
    }
    // From here the tree owns the nodes; on the error paths above, top still held them and deleted
    // them on return.
    tree->first = top.release();
    // Needs the finished sequence, since each repeat records the minimum length of what follows
    // it.
    prepareSequence(tree->first);
    return VI_SUCCESS;
}

}  // namespace kdvisa

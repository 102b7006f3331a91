// The dump of a find list with its parse tree.  Under the VISA lock.
#include <cstdlib>

#include "find_nodes.h"
#include "kdvisa/dumpdev.h"
#include "kdvisa/find.h"

namespace {

using namespace kdvisa;

// The switch has no default; a value outside the enumerators falls through to the question mark.
const char *operatorText(CompareOp op) {
    switch (op) {
    case CMP_EQ: return "==";
    case CMP_NE: return "!=";
    case CMP_LE: return "<=";
    case CMP_GE: return ">=";
    case CMP_LT: return "<";
    case CMP_GT: return ">";
    }
    return "?";
}

// Declared ahead because dumpSides and dumpSequence call each other.
void dumpSequence(DumpDev *dev, const FrNode *node);

// A node of two sides: the title, the left side, the word between them and
// the right side.
void dumpSides(DumpDev *dev, const char *title, const FrNode *left, const char *between, const FrNode *right) {
    dev->printf("%s", title);
    // The steps 6, -3, 3 and -6 add up to zero. From level 0, the title is written at 0, both
    // sides at 6 and the word between them at 3.
    dev->indent(6);
    dumpSequence(dev, left);
    dev->indent(-3);
    dev->printf("%s", between);
    dev->indent(3);
    dumpSequence(dev, right);
    dev->indent(-6);
}

// A sequence, node after node.  The alternatives of "|", "&&" and "||" are
// the nodes after them, written as their right side.  Nesting follows the
// groups of the expression, at most MAX_FIND_OPERATORS deep.
void dumpSequence(DumpDev *dev, const FrNode *node) {
    // A null sequence writes nothing, so an empty group or side leaves just its heading.
    for (; node; node = node->next) {
        switch (node->nodeKind()) {
        case NODE_STR: {
            auto *n = static_cast<const StrNode *>(node);
            // The precision limits the output to the node's length, so the text needs no
            // terminator there. Null text is written as an empty string.
            dev->printf("String: \"%.*s\"", n->text ? n->length : 0, n->text ? n->text : "");
            break;
        }
        case NODE_ANY:
            dev->printf("Compare: '?'");
            break;
        case NODE_REPEAT: {
            auto *n = static_cast<const RepeatNode *>(node);
            dev->printf(n->oneOrMore ? "One or More Matches (+) consisting of:"
                                     : "Zero or More Matches (*) consisting of:");
            dev->indent(3);
            dumpSequence(dev, n->element);
            dev->indent(-3);
            break;
        }
        case NODE_BRACKET: {
            auto *n = static_cast<const BracketNode *>(node);
            int len = n->set ? n->length : 0;
            const char *set = n->set ? n->set : "";
            if (n->negated) dev->printf("Multiple NOT-Match: [^%.*s]", len, set);
            else dev->printf("Multiple Match: [%.*s]", len, set);
            break;
        }
        case NODE_OR:
            dumpSides(dev, "One or the other (|):", static_cast<const OrNode *>(node)->left, "OR:", node->next);
            // Returns instead of breaking: dumpSides has already written every node after this one
            // as the right side, and going on would write them twice.
            return;
        case NODE_PAREN:
            dev->printf("Parenthetical Expression:");
            dev->indent(3);
            dumpSequence(dev, static_cast<const ParenNode *>(node)->inner);
            dev->indent(-3);
            break;
        case NODE_ATTR_COMPARE: {
            auto *n = static_cast<const AttrCompareNode *>(node);
            // A size other than 0 marks a comparison with a number, and 0 one with a pattern. The
            // sign is dropped and the size divided by 8 for display, so both 16 and -16 show as 2.
            if (n->attr->size != 0) {
                dev->printf("Attribute Compare: %s %s 0x%lx (size=%d)", n->attr->name, operatorText(n->op),
                            static_cast<unsigned long>(n->value), std::abs(n->attr->size) / 8);
                break;
            }
            dev->printf("Attribute Compare: %s %s <regular expression>", n->attr->name, operatorText(n->op));
            dev->indent(3);
            dev->printf("Regular Expression:");
            dev->indent(3);
            dumpSequence(dev, n->pattern);
            // Takes back both steps of 3 at once.
            dev->indent(-6);
            break;
        }
        case NODE_ATTR_AND_OR: {
            auto *n = static_cast<const AttrAndOrNode *>(node);
            dumpSides(dev, n->isAnd ? "Both Attributes (&&):" : "One or the other Attributes (||):", n->left,
                      n->isAnd ? "AND:" : "OR:", node->next);
            return;
        }
        default:
            break;
        }
    }
}

}  // namespace

// Writes the expression, the base object's part, the parse tree and the names found so far. It
// also works during filling, when no name is marked, and after a failed construction, whose status
// is then shown. The indent steps must balance, since the writer carries its level on to whatever
// is dumped next.
void Find::dump(DumpDev *dev) {
    dev->printf("#Find: \"%s\"%s", expression ? expression : "", filling ? " (Filling)" : "");
    dev->indent(3);
    Object::dump(dev);
    dev->printf("Parent Session: %p", static_cast<void *>(parent));
    dev->printf("Parse Tree:");
    dev->indent(3);
    dumpSequence(dev, tree);
    dev->indent(-3);
    if (constructionStatus != VI_SUCCESS) dev->printf("Constructor Error:  %ld", static_cast<long>(constructionStatus));
    dev->printf("Matching Resources");
    // The name findNext gives next is marked; a copy walks the names.
    const void *upNext = filling ? nullptr : matches.current();
    // Walking the list itself would move the cursor that findNext relies on, and a dump would then
    // change the caller's search.
    List names(matches);
    names.reset();
    // The mark compares addresses, not text, so of two equal names only the one that is next gets
    // the arrow. Entries here are non-null, so a null upNext marks none.
    while (void *e = names.next())
        dev->printf("%s\"%s\"", e == upNext ? " ->" : "   ", static_cast<const char *>(e));
    dev->indent(-3);
}

// Printed and emitted text of expressions must read back as the same tree. Two small
// readers stand for the two readers of that text: the score grammar (its operator levels
// and associativity) and C++. Each enumerated tree is printed, read back and compared;
// for trees of operators alone, every pair of parentheses in the text must also be
// needed: without it the text reads as another tree or does not read at all.
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/TabAccess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>

using namespace et;

namespace {

using Tree = std::unique_ptr<Expression>;

// binop_of() searches this list, and the tests combine its thirteen entries in pairs, so an
// operator added here also changes the count expected in PrefixOperatorsInsideInfixOnes.
const std::vector<e_binop> all_binops = {BINOP_PLUS, BINOP_MINUS, BINOP_MULT, BINOP_DIV, BINOP_MOD,
                                         BINOP_LT,   BINOP_LE,    BINOP_EQ,   BINOP_NE,  BINOP_GT,
                                         BINOP_GE,   BINOP_AND,   BINOP_OR};

// A higher level binds tighter. When left_associative is false, two operators of that level cannot
// follow each other without parentheses.
struct Level {
    int level;
    bool left_associative;
};

// The score grammar's levels, loosest first.
const std::map<std::string, Level> score_levels = {
    {"||", {1, true}},  {"&&", {2, true}}, {"==", {3, true}},  {"!=", {4, true}}, {"<", {5, false}},
    {"<=", {6, false}}, {">", {7, false}}, {">=", {8, false}}, {"+", {9, true}},  {"-", {9, true}},
    {"%", {10, true}},  {"*", {11, true}}, {"/", {12, false}},
};

// The usual C++ precedence, where the four order comparisons share a level, as do "*", "/" and
// "%". In the score table these each have their own, so the same tree can need parentheses in one
// text and not in the other.
const std::map<std::string, Level> cxx_levels = {
    {"||", {1, true}}, {"&&", {2, true}}, {"==", {3, true}}, {"!=", {3, true}}, {"<", {4, true}},
    {"<=", {4, true}}, {">", {4, true}},  {">=", {4, true}}, {"+", {5, true}},  {"-", {5, true}},
    {"%", {6, true}},  {"*", {6, true}},  {"/", {6, true}},
};

// expr() passes only texts it has found in a level table; the final return merely gives the
// function a value for a text that matches none.
e_binop binop_of(const std::string& text) {
    for (e_binop op : all_binops)
        if (text == binop_to_string(op)) return op;
    return BINOP_PLUS;
}

// A precedence-climbing reader: the constructor cuts the text into tokens, then expr(), prefix(),
// postfix() and primary() call each other from the loosest binding to the tightest. Each returns a
// raw tree that its caller must attach or delete, or null once the text is known not to read. The
// position only moves forward, so a Reader serves for one read().
class Reader {
public:
    Reader(const std::string& text, bool cxx)
        : cxx_(cxx), levels_(cxx ? cxx_levels : score_levels) {
        tokenize(text);
    }

    // The tree, or null when the text does not read.
    Tree read() {
        // Owned at once, so that a valid expression followed by leftover tokens, as in "$a $b", is
        // freed when null is returned.
        Tree e(expr(1));
        if (failed_ || pos_ != tokens_.size()) return nullptr;
        return e;
    }

private:
    struct Token {
        char kind; // 'n' name, 'i' integer, 'o' operator, or the punctuation itself
        std::string text;
    };

    void tokenize(const std::string& s) {
        static const char* two[] = {"<=", ">=", "==", "!=", "&&", "||"};
        for (std::size_t i = 0; i < s.size();) {
            const char c = s[i];
            if (c == ' ') {
                ++i;
            } else if (c == '$' || std::isalpha(static_cast<unsigned char>(c))) {
                std::size_t j = i + 1;
                while (j < s.size() &&
                       (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                    ++j;
                tokens_.push_back({'n', s.substr(i, j - i)});
                i = j;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                std::size_t j = i;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                    ++j;
                tokens_.push_back({'i', s.substr(i, j - i)});
                i = j;
            } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == ',') {
                tokens_.push_back({c, std::string(1, c)});
                ++i;
            } else {
                // Two characters are tried before one is accepted, otherwise "<=" would become "<"
                // and "=". An unexpected character also becomes an operator; as no level table
                // knows it, expr() stops there and the text does not read. "--" is not in the list
                // and gives two separate minus signs.
                std::string op(1, c);
                for (const char* t : two)
                    if (s.compare(i, 2, t) == 0) op = t;
                tokens_.push_back({'o', op});
                i += op.size();
            }
        }
    }

    // False past the last token, so the callers need no bounds check of their own.
    bool at(char kind, const char* text = nullptr) const {
        return pos_ < tokens_.size() && tokens_[pos_].kind == kind &&
               (!text || tokens_[pos_].text == text);
    }

    // Frees what was built so far, which may be null, and marks the whole read as failed, so that
    // a caller can write return fail(lhs).
    Expression* fail(Expression* partial = nullptr) {
        delete partial;
        failed_ = true;
        return nullptr;
    }

    // Reads operators of min_level or tighter and leaves looser ones to the caller. In "$a + $b *
    // $c" the right side of "+" is read at level 10, so it takes in "*", which is 11.
    Expression* expr(int min_level) {
        Expression* lhs = prefix();
        while (lhs && at('o')) {
            auto it = levels_.find(tokens_[pos_].text);
            if (it == levels_.end() || it->second.level < min_level) break;
            const Level level = it->second;
            const std::string op = tokens_[pos_++].text;
            // One level higher, so an operator of the same level is not swallowed on the right: in
            // "$a - $b - $c" the second "-" comes back to this loop and takes ($a - $b) as its
            // left side.
            Expression* rhs = expr(level.level + 1);
            if (!rhs) return fail(lhs);
            lhs = new BinaryExpression(noloc, binop_of(op), lhs, rhs);
            // "$a < $b < $c" is refused here. "$a < $b <= $c" does read, as $a < ($b <= $c),
            // because "<=" is one level tighter and was already taken into the right side.
            if (!level.left_associative && at('o')) {
                auto next = levels_.find(tokens_[pos_].text);
                if (next != levels_.end() && next->second.level == level.level) return fail(lhs);
            }
        }
        return lhs;
    }

    // A prefix operator takes only another prefix or postfix form: "-$a * $b" multiplies (-$a),
    // while "-$a[$b]" negates the access.
    Expression* prefix() {
        if (at('o', "-")) {
            ++pos_;
            Expression* operand = prefix();
            // Integer tokens carry no sign, so a negative number arrives here too, as "-" followed
            // by its digits.
            return operand ? make_neg(operand) : fail();
        }
        if (at('o', "!")) {
            ++pos_;
            Expression* operand = prefix();
            return operand ? new UnaryExpression(noloc, UNOP_NOT, operand) : fail();
        }
        return postfix();
    }

    Expression* postfix() {
        Expression* e = primary();
        // Each further bracket wraps what was read so far: "$a[$b][$c]" is an access to an access,
        // whereas "$a[$b, $c]" is one access with two indices.
        while (e && at('[')) {
            ++pos_;
            std::vector<Expression*> indices;
            while (true) {
                Expression* i = expr(1);
                if (!i) {
                    // Until a TabAccess is built nothing else holds the indices read so far, so
                    // each failing exit has to free them as well as the head.
                    for (Expression* x : indices)
                        delete x;
                    return fail(e);
                }
                indices.push_back(i);
                if (!at(',')) break;
                ++pos_;
            }
            if (!at(']')) {
                for (Expression* x : indices)
                    delete x;
                return fail(e);
            }
            ++pos_;
            // In C++ an access is a call (below).
            if (cxx_) {
                for (Expression* x : indices)
                    delete x;
                return fail(e);
            }
            e = new TabAccess(e, indices, noloc);
            parenthesised_ = false;
        }
        return e;
    }

    Expression* primary() {
        parenthesised_ = false;
        if (at('(')) {
            ++pos_;
            // Parentheses leave no node behind: "($a)" and "$a" give the same tree, which is what
            // lets a text with and without a pair be compared.
            Expression* e = expr(1);
            if (!e || !at(')')) return fail(e);
            ++pos_;
            parenthesised_ = true;
            return e;
        }
        if (at('n')) {
            std::string name = tokens_[pos_++].text;
            // C++ names are printed without their "$", so it is put back for the variable to
            // compare equal to the one in the tree.
            if (cxx_ && name == "corvala_tab_at") return checked_access();
            return var(cxx_ ? "$" + name : name);
        }
        if (at('i')) return lit(std::stol(tokens_[pos_++].text));
        return fail();
    }

    // corvala_tab_at(head, index), the C++ text of an access.
    Expression* checked_access() {
        if (!at('(')) return fail();
        ++pos_;
        // A comma is a token of its own and not an operator, so reading the head at the loosest
        // level still stops in front of it.
        Expression* head = expr(1);
        if (!head || !at(',')) return fail(head);
        ++pos_;
        Expression* index = expr(1);
        if (!index || !at(')')) {
            delete index;
            return fail(head);
        }
        ++pos_;
        // One index per call: an access with two indices is emitted as two nested calls and reads
        // back as two nested accesses.
        return new TabAccess(head, {index}, noloc);
    }

    bool cxx_;
    const std::map<std::string, Level>& levels_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    bool parenthesised_ = false;
};

std::string score_text(const Expression& e) {
    return printed(e);
}

std::string cxx_text(const Expression& e) {
    // A fresh environment for each text, so that none depends on the trees emitted before it.
    TypEnv env;
    std::ostringstream os;
    e.compil(os, env, Tabulation(), 0);
    return os.str();
}

// The same tree, or the text of what was read instead.
::testing::AssertionResult reads_back(const Expression& tree, const std::string& text, bool cxx) {
    Tree read = Reader(text, cxx).read();
    if (!read) return ::testing::AssertionFailure() << "'" << text << "' does not read";
    // Comparing trees rather than texts catches the case where the text is valid but groups the
    // operands differently.
    if (tree.compare(*read) != 0)
        return ::testing::AssertionFailure()
               << "'" << text << "' reads as '" << printed(*read) << "'";
    return ::testing::AssertionSuccess();
}

// Every pair of parentheses is needed.
::testing::AssertionResult fewest_parentheses(const Expression& tree, const std::string& text,
                                              bool cxx) {
    // Positions of the parentheses still open; a closing one pairs with the last of them.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') open.push_back(i);
        if (text[i] != ')') continue;
        const std::size_t o = open.back();
        open.pop_back();
        std::string without = text;
        // The closing one goes first: it lies further on, so erasing it does not shift the
        // position of the opening one.
        without.erase(i, 1);
        without.erase(o, 1);
        Tree read = Reader(without, cxx).read();
        if (read && tree.compare(*read) == 0)
            return ::testing::AssertionFailure()
                   << "'" << text << "' also reads as '" << without << "'";
    }
    return ::testing::AssertionSuccess();
}

// A new node at each call, because each tree deletes its own leaves and none may be shared.
Expression* a() {
    return var("$a");
}
Expression* b() {
    return var("$b");
}
Expression* c() {
    return var("$c");
}

std::vector<Tree> two_operator_trees() {
    std::vector<Tree> trees;
    for (e_binop inner : all_binops)
        for (e_binop outer : all_binops) {
            // Both groupings of each ordered pair, (a inner b) outer c and a outer (b inner c),
            // which makes 2 * 13 * 13 = 338 trees.
            trees.emplace_back(bin(outer, bin(inner, a(), b()), c()));
            trees.emplace_back(bin(outer, a(), bin(inner, b(), c())));
        }
    return trees;
}

} // namespace

TEST(PrintRoundTrip, OperatorTreesReadBackWithTheFewestParentheses) {
    for (const Tree& t : two_operator_trees()) {
        // False stands for the score text and true for the C++ text.
        for (bool cxx : {false, true}) {
            const std::string text = cxx ? cxx_text(*t) : score_text(*t);
            EXPECT_TRUE(reads_back(*t, text, cxx));
            EXPECT_TRUE(fewest_parentheses(*t, text, cxx));
        }
    }
}

// Only the reading back is checked here, since the printer may put parentheses after a prefix
// operator that the reader could do without, as in "-($a)".
TEST(PrintRoundTrip, PrefixOperatorsInsideInfixOnes) {
    int checked = 0;
    for (e_monop u : {UNOP_NOT, UNOP_MINUS})
        for (e_binop inner : all_binops)
            for (e_binop outer : all_binops) {
                std::vector<Tree> trees;
                trees.emplace_back(bin(outer, un(u, bin(inner, a(), b())), c()));
                trees.emplace_back(bin(outer, a(), un(u, bin(inner, b(), c()))));
                // A prefix operator over an infix one whose left operand has a prefix of its own,
                // so both places where signs can meet are covered.
                trees.emplace_back(un(u, bin(outer, un(u, a()), bin(inner, b(), c()))));
                for (const Tree& t : trees) {
                    EXPECT_TRUE(reads_back(*t, score_text(*t), false));
                    EXPECT_TRUE(reads_back(*t, cxx_text(*t), true));
                    ++checked;
                }
            }
    // 1014 trees; it would fail if the loops were shortened or skipped some of them.
    EXPECT_EQ(checked, 2 * 13 * 13 * 3);
}

TEST(PrintRoundTrip, NegativeNumbersAndDoubleNegations) {
    std::vector<Tree> trees;
    for (e_binop op : all_binops) {
        trees.emplace_back(bin(op, a(), lit(-3L)));
        trees.emplace_back(bin(op, lit(-3L), a()));
    }
    trees.emplace_back(un(UNOP_MINUS, un(UNOP_MINUS, a())));
    trees.emplace_back(bin(BINOP_MINUS, a(), un(UNOP_MINUS, un(UNOP_MINUS, b()))));
    trees.emplace_back(un(UNOP_NOT, un(UNOP_MINUS, a())));
    for (const Tree& t : trees) {
        EXPECT_TRUE(reads_back(*t, score_text(*t), false));
        const std::string cxx = cxx_text(*t);
        // The reader sees two minus signs in "--" and would accept it, but a C++ compiler takes it
        // as a decrement. Reading back alone would therefore not notice it.
        EXPECT_EQ(cxx.find("--"), std::string::npos) << cxx;
        EXPECT_TRUE(reads_back(*t, cxx, true));
    }
}

TEST(PrintRoundTrip, HeadsOfAccesses) {
    std::vector<Tree> trees;
    for (e_binop op : all_binops) {
        // In the score the head needs parentheses, as "$a + $b[$c]" would index only $b. In C++
        // the head is an argument of a call and needs none.
        trees.emplace_back(new TabAccess(bin(op, a(), b()), {c()}, noloc));
        trees.emplace_back(bin(op, new TabAccess(a(), {b()}, noloc), c()));
        trees.emplace_back(new TabAccess(a(), {bin(op, b(), c())}, noloc));
    }
    for (e_monop u : {UNOP_NOT, UNOP_MINUS}) {
        // Without parentheses around the head, the score text would read as the tree of the next
        // line, the negated access.
        trees.emplace_back(new TabAccess(un(u, a()), {c()}, noloc));
        trees.emplace_back(un(u, new TabAccess(a(), {c()}, noloc)));
    }
    trees.emplace_back(new TabAccess(new TabAccess(a(), {b()}, noloc), {c()}, noloc));
    for (const Tree& t : trees) {
        EXPECT_TRUE(reads_back(*t, score_text(*t), false));
        EXPECT_TRUE(reads_back(*t, cxx_text(*t), true));
    }
    // Score text only: the C++ text of two indices reads back as nested accesses, which is another
    // tree than this one.
    Tree two(new TabAccess(a(), {b(), c()}, noloc));
    EXPECT_TRUE(reads_back(*two, score_text(*two), false));
}

// The texts themselves, for the cases a reader of the listings meets most.
TEST(PrintRoundTrip, PrintedTexts) {
    struct Case {
        Tree tree;
        const char* score;
        const char* cxx;
    };
    // Pairs such as $a * ($b / $c) show the two grammars apart: the score prints no parentheses,
    // since "/" is tighter than "*", while C++ needs them because both share a level and group
    // from the left.
    Case cases[] = {
        {Tree(bin(BINOP_MINUS, bin(BINOP_PLUS, a(), b()), c())), "$a + $b - $c", "a + b - c"},
        {Tree(bin(BINOP_MINUS, a(), bin(BINOP_PLUS, b(), c()))), "$a - ($b + $c)", "a - (b + c)"},
        {Tree(bin(BINOP_PLUS, bin(BINOP_PLUS, a(), b()), c())), "$a + $b + $c", "a + b + c"},
        {Tree(bin(BINOP_MINUS, a(), bin(BINOP_MINUS, b(), c()))), "$a - ($b - $c)", "a - (b - c)"},
        {Tree(bin(BINOP_DIV, bin(BINOP_MULT, a(), b()), c())), "($a * $b) / $c", "a * b / c"},
        {Tree(bin(BINOP_MULT, a(), bin(BINOP_DIV, b(), c()))), "$a * $b / $c", "a * (b / c)"},
        {Tree(bin(BINOP_MOD, a(), bin(BINOP_MULT, b(), c()))), "$a % $b * $c", "a % (b * c)"},
        {Tree(bin(BINOP_LT, bin(BINOP_LT, a(), b()), c())), "($a < $b) < $c", "a < b < c"},
        {Tree(bin(BINOP_LT, a(), bin(BINOP_LE, b(), c()))), "$a < $b <= $c", "a < (b <= c)"},
        {Tree(bin(BINOP_OR, bin(BINOP_AND, a(), b()), c())), "$a && $b || $c", "a && b || c"},
        {Tree(un(UNOP_MINUS, a())), "-($a)", "-(a)"},
        {Tree(bin(BINOP_MULT, un(UNOP_MINUS, bin(BINOP_PLUS, a(), b())), c())), "-($a + $b) * $c",
         "-(a + b) * c"},
        {Tree(new TabAccess(bin(BINOP_PLUS, a(), b()), {lit(1L)}, noloc)), "($a + $b)[1]",
         "corvala_tab_at(a + b, 1)"},
        {Tree(new TabAccess(a(), {b(), c()}, noloc)), "$a[$b, $c]",
         "corvala_tab_at(corvala_tab_at(a, b), c)"},
    };
    // By reference, since a Case owns its tree and cannot be copied.
    for (const Case& c : cases) {
        EXPECT_EQ(score_text(*c.tree), c.score);
        EXPECT_EQ(cxx_text(*c.tree), c.cxx);
    }
}

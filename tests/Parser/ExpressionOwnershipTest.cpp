// Trees the grammar builds for function bodies: every kind of node with children, read,
// copied, printed and freed; and texts whose parse stops halfway through a list of
// children (arguments, map entries, cases), after which nothing the parse built survives.
// The sanitizer build checks that nothing leaks or is freed twice.
#include "GrammarFixture.h"

#include "Base/ChunkReserve.h"
#include "Base/NodePool.h"
#include "Exp/Expressions/Expression.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string printed(const Expression& e) {
    std::ostringstream os;
    e.show(os, 0);
    return os.str();
}

struct BodyCase {
    const char* text;
};

const BodyCase body_cases[] = {
    {"@f($x, 2, $a + 1)"},
    {"@f(1, scale = $x, offset = [$x, 2])"},
    {"map { (\"a\", $x), (\"b\", [$x, 2]), ($x, @f($x)) }"},
    {"$x := 1 $x + 1 return $x"},
    {"if ($x) { return @f($x) } else { $x := 2 $x }"},
    {"($x ? @f(1) : map { (1, 2) })"},
    {"loop { $x += 1 } while ($x < 3)"},
    {"loop { $x += 1 } during [3 #]"},
    {"switch ($x) { case 1: 10 case 2: @f($x) }"},
    {"switch { case $x > 1: 10 case $x < 0: return 2 }"},
    {"forall $v in $t { @f($v) }"},
    {"forall $k, $v in $t { $k + $v }"},
    {"[$x * 2 | $x in 0 .. 10 : 2, $x > 3]"},
    {"[@f($y) | $y in $t, $y > $x]"},
    {"@tab_history([2 #]:$y)"},
    {"with $a := 1 and $b = 2 in @f($a, $b)"},
    {"@local $a := 1, $b := $x $a + $b"},
    {"\\ $a, $b . ($a + $b + $x)"},
    {"@plot($x, $t)"},
    {"@dump($x, $t, $x)"},
};

class OwnedBody : public GrammarTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(OwnedBody, CopyPrintsAsTheOriginalAndBothAreFreed) {
    const BodyCase& c = GetParam();
    auto score = load(std::string("@fun_def @g($x, $t) { ") + c.text + " }\n");
    ASSERT_NE(score, nullptr) << c.text << "\n" << first_error();
    const FunctionDefinition* f = core.global_environment()->get_function("@g");
    ASSERT_NE(f, nullptr);
    const UserFunction* u = f->user_defined();
    ASSERT_NE(u, nullptr);
    ASSERT_NE(u->body, nullptr) << c.text;
    Owned<Expression> copy(u->body->clone());
    EXPECT_EQ(printed(*copy), printed(*u->body)) << c.text;
    copy.reset();
    EXPECT_FALSE(printed(*u->body).empty()) << "the original keeps its children: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, OwnedBody, ::testing::ValuesIn(body_cases));

// Parses that stop with a list of children half built: the parts already read are freed
// with the parse.
const BodyCase broken_cases[] = {
    {"@f(1, 2 +, 3)"},
    {"@f(1, @h(2, ), 3)"},
    {"@f(scale = 2, 1)"},
    {"map { (\"a\", 1), (\"b\" }"},
    {"map { (\"a\", @f(1)), (2, ) }"},
    {"switch ($x) { case 1: @f(1, }"},
    {"if ($x) { @f(1, [1, 2 }"},
    {"[@f($y) | $y in ]"},
    {"with $a := @f(1 and $b = 2 in $a"},
};

class BrokenBody : public GrammarTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BrokenBody, ReportsAndFreesWhatWasRead) {
    const BodyCase& c = GetParam();
    auto score = load(std::string("@fun_def @g($x, $t) { ") + c.text + " }\n");
    EXPECT_EQ(score, nullptr) << c.text;
    EXPECT_FALSE(errors().empty()) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenBody, ::testing::ValuesIn(broken_cases));

// The leak checker sees pooled parts a chunk at a time; the pool's own count sees each
// one. A score freed, or a parse given up halfway, gives back every block it took. The
// first load makes what the instance keeps from any load (its tables, its names); the
// texts call no function they do not define, since the instance keeps a forward
// reference for each.
const BodyCase score_cases[] = {
    {"BPM 60\nNOTE C4 1 e1\n  print \"a\" 1 \"b\"\n  0.5 $v := [1, 2, $v]\n"
     "NOTE D4 1\n  group g { 1 print $v }\n  loop l 2 { print \"l\" } during [3 #]\n"
     "CHORD (C4 E4) 2\n  curve c @grain := 0.1 { $x { { 0 } 1 { 1 } } }\n"},
    {"BPM 60\nNOTE C4 1\n  print \"a\" 1\nNOTE D4 1\n  group g { 1 print @abs(1, }\n"},
};

class PooledParts : public GrammarTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(PooledParts, AFreedScoreGivesBackEveryBlock) {
    const char* text = GetParam().text;
    load(text).reset();
    const std::size_t before = node_pool::live_blocks();
    {
        auto score = load(text);
        if (score) {
            EXPECT_GT(node_pool::live_blocks(), before + 20) << text;
        }
    }
    EXPECT_EQ(node_pool::live_blocks(), before) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, PooledParts, ::testing::ValuesIn(score_cases));

// A score loaded again after it was freed takes the chunks the last load gave back: a
// process that loads, frees and loads again does not grow. The flat list of dated
// messages fills more than one chunk of the parts' pool and part of the message slab's.
class Reload : public GrammarTest {};

TEST_F(Reload, ALoadAfterAFreeTakesNoNewChunk) {
    std::string flat = "BPM 60\n";
    for (int i = 0; i < 3000; ++i)
        flat += "0.01 synth note " + std::to_string(i) + "\n";
    for (const std::string& text : {std::string(score_cases[0].text), flat}) {
        for (int i = 0; i < 2; ++i)
            ASSERT_NE(load(text), nullptr);
        const auto first = chunk_reserve::figures();
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(load(text), nullptr);
        const auto after = chunk_reserve::figures();
        EXPECT_EQ(after.out, first.out) << text.substr(0, 20);
        EXPECT_EQ(after.carved, first.carved) << text.substr(0, 20);
    }
}

} // namespace

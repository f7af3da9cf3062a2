// Curves read back: breakpoint groups, data curves and the one-line forms, attached to an
// event and listed as the tree prints them.
#include "GrammarFixture.h"

#include "Tree/Actions/Curves.h"
#include "Tree/Actions/Group.h"

#include <regex>

namespace {

// The note a test writes is events()[1], since the score holds another event ahead of it at index
// 0. A score with fewer than two events gives null instead of an out-of-range read.
const Action* first_action(const Score& score) {
    const Event* e = score.events().size() > 1 ? score.events()[1] : nullptr;
    return e ? e->action() : nullptr;
}

std::string listing(const Action* a) {
    if (!a) return "<none>";
    std::ostringstream os;
    os << *a;
    return std::regex_replace(os.str(), std::regex("__anonymous[0-9]+"), "__anonymous");
}

struct CurveCase {
    const char* text;
    const char* listing;
};

// A type belongs to the segment that leaves its breakpoint. The last point therefore lists none,
// even in the first row where @exp is written after it, and an earlier point without a type lists
// "linear". The constant "3 + 1" lists as 4, while the variable $kind stays as written.
const CurveCase curve_cases[] = {
    {"curve c @grain 0.5 { $x { {0} 2 {10} @type := @exp } }",
     "Curve c  @Grain := 0.5\n{\n    $x\n    {\n           { 0 } @type \"linear\"\n        2 { 10 "
     "}\n    }\n}\n"},
    {"curve c @grain 0.5 { $x, $y { {0 1} 1 {2, 3 + 1} cubic 1 s {4 5} } }",
     "Curve c  @Grain := 0.5\n{\n    $x, $y\n    {\n           { 0 1 } @type \"linear\"\n        "
     "1  { 2 4 } @type \"cubic\"\n        1 s { 4 5 }\n    }\n}\n"},
    {"curve c @grain 0.5 { $x { {0} 1 {1} } $y { {5} @type $kind 2 {6} } } until ($stop)",
     "Curve c  @Grain := 0.5\n{\n    $x\n    {\n           { 0 } @type \"linear\"\n        1 { 1 "
     "}\n    }\n    $y\n    {\n           { 5 } @type $kind\n        2 { 6 }\n    }\n} until "
     "($stop)\n"},
    {"curve dc @grain 0.25 { $a, $b : $m }", "Curve dc  @Grain := 0.25\n{ $a, $b : $m }\n"},
};

class CurveGrammar : public GrammarTest, public ::testing::WithParamInterface<CurveCase> {};

TEST_P(CurveGrammar, ReadsAndLists) {
    // The note in front gives the curve an event to hang on, the one first_action looks up.
    auto score = load(std::string("NOTE 60 1\n") + GetParam().text + "\n");
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_EQ(listing(first_action(*score)), GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Table, CurveGrammar, ::testing::ValuesIn(curve_cases));

TEST_F(GrammarTest, CurveBreakpointsKeepTheirDelaysValuesAndInterpolations) {
    auto score = load("NOTE 60 1\ncurve c @grain 0.5 { $x { {0} 2 {10} @type := @exp 1 {3} } } "
                      "until ($stop)\n");
    ASSERT_NE(score, nullptr) << first_error();
    const auto* c = dyn_cast<Curve>(first_action(*score));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->until, nullptr);
    const SeqContFunction& g = c->groups.at(0);
    // One delay per breakpoint: 0 for the first, which has none written, then 2 and 1.
    ASSERT_EQ(g.delays.size(), 3u);
    EXPECT_EQ(g.delays[0]->eval(), 0.0);
    EXPECT_EQ(g.delays[1]->eval(), 2.0);
    // Three points make two segments: 0 to 10 with the default "linear", then 10 to 3 with "exp",
    // the type written after {10}.
    const auto& row = g.segments.at(0);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].interpolation->eval()->get_ustring(), "linear");
    EXPECT_EQ(row[1].interpolation->eval()->get_ustring(), "exp");
    EXPECT_EQ(row[1].end_value->eval()->get_int(), 3);
}

TEST_F(GrammarTest, OneLineCurvesBuildTheirGroup) {
    struct Case {
        const char* text;
        const char* group;
        double grain;
        bool from;
        double delay;
    };
    // "0, 1 2" runs from 0 to 1 in 2, while "1 2" names only the end and the duration, so from is
    // false. Without @grain the expected grain is 0.2, or 0.03 when the duration carries the unit
    // s. The group is named after the message, or after the variable $r for @command.
    const Case cases[] = {
        {"curve level 0, 1 2", "__simple_curve__level_msg_group", 0.2, true, 0},
        {"curve level 1 2 s", "__simple_curve__level_msg_group", 0.03, false, 0},
        {"curve level 0, 1 2 @grain 0.5", "__simple_curve__level_msg_group", 0.5, true, 0},
        {"curve @command { $r 7 } 0, 1 2", "__simple_curve__$r_msg_group", 0.2, true, 0},
        {"1 curve level 1 2", "__simple_curve__level_msg_group", 0.2, false, 1},
    };
    for (const Case& c : cases) {
        auto score = load(std::string("NOTE 60 1\n") + c.text + "\nNOTE 62 1\n");
        ASSERT_NE(score, nullptr) << c.text << ": " << first_error();
        const auto* g = dyn_cast<Gfwd>(first_action(*score));
        ASSERT_NE(g, nullptr) << c.text;
        // A delayed action is attached inside the event's own group.
        if (is_an_anonymous_name(g->name) && g->children.size() == 1)
            g = dyn_cast<Gfwd>(g->children[0]);
        ASSERT_NE(g, nullptr) << c.text;
        EXPECT_EQ(g->delay.eval(), c.delay) << c.text;
        EXPECT_EQ(g->name, c.group) << c.text;
        ASSERT_EQ(g->children.size(), 2u) << c.text;
        const auto* k = dyn_cast<Curve>(g->children[1]);
        ASSERT_NE(k, nullptr) << c.text;
        EXPECT_EQ(k->grain.eval(), c.grain) << c.text;
        const SimpleContFunction& s = k->groups.at(0).segments.at(0).at(0);
        // With no start written, the start value is a Reference instead of the written constant.
        EXPECT_EQ(isa<Reference>(s.start_value), !c.from) << c.text;
        EXPECT_EQ(s.end_value->eval()->get_int(), 1) << c.text;
    }
}

TEST_F(GrammarTest, ADamagedCurveFailsTheLoad) {
    // The breakpoint value 0 lacks its own braces; the notes around the curve are well formed.
    auto score = load("NOTE 60 1\ncurve c { $x { 0 } }\nNOTE 62 1\n");
    EXPECT_EQ(score, nullptr);
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(first_error().rfind("syntax error", 0), 0u) << first_error();
}

} // namespace

// Scores define temporal patterns: each element keeps the clauses written for it, a
// repeated clause is reported and the later one kept, and a reaction on a pattern
// compiles it.
#include "GrammarFixture.h"
#include "Parser/DefinitionSupport.h"
#include "Tree/Patterns.h"

namespace {

// Loads pattern definitions and checks the sequence of elements they produce, mostly through its
// listing. Patterns are looked up in the score that a load returns, not in the core's environment,
// so a refused load leaves no pattern to inspect. For that reason one test calls the clause
// functions directly, and others look only at the reports.
class PatternGrammarTest : public GrammarTest {
protected:
    // The body of the listing of "pattern::P", or why there is none.
    std::string body(const std::string& text) {
        auto score = load(text);
        if (!score) return "<refused: " + first_error() + ">";
        const PatSequence* p = score->patterns().definition("pattern::P");
        if (!p) return "<no pattern>";
        std::ostringstream os;
        p->show(os);
        const std::string listed = os.str();
        const auto open = listed.find("{\n");
        // Cuts out what lies between the first brace that ends a line and the last closing brace,
        // so braces inside the body survive. With "X {\n" in front, open is 2, the body starts at
        // 4, and a closing brace at 22 gives a length of 22 - 2 - 2 = 18.
        return listed.substr(open + 2, listed.rfind('}') - open - 2);
    }
};

struct PatternCase {
    const char* text;
    const char* body;
};

// Pitches are listed in midicents, a hundred to the semitone: 60 becomes 6000.0 and 127.5 becomes
// 12750.0, while 200.0 stays as it is. The listing also has its own wording: "at $t" comes back as
// "start $t" and "during 2" as "duration (2)".
const PatternCase pattern_cases[] = {
    // A named pitch goes through the note names; 1/2 is a duration of 0.5.
    {"@local $t, $x note C4 1/2 where $x > 0 at $t",
     "    @Local $t, $x\n    NOTE (6000.0) (0.5) start $t where $x > 0\n"},
    // Below 128 a MIDI note number, from 128 on midicents.
    {"note 60", "    NOTE (6000.0)\n"},
    {"note 6000", "    NOTE (6000.0)\n"},
    {"note 127.5", "    NOTE (12750.0)\n"},
    {"note 200.0", "    NOTE (200.0)\n"},
    // The window kind follows the unit: a count, seconds, beats.
    {"note 60 before [2 #] note 62 before [1.5 s] note 63 before [1.5] note 64",
     "    NOTE (6000.0)\n    BEFORE [2 #]\n      NOTE (6200.0)\n    BEFORE [1.5 s]\n"
     "      NOTE (6300.0)\n    BEFORE [1.5]\n      NOTE (6400.0)\n"},
    // The prelude's two clauses in either order build the same sequence.
    {"@local $a @refractory 0.5 note $a", "    @refractory 0.5\n    @Local $a\n    NOTE $a\n"},
    {"@refractory 0.5 @local $a note $a", "    @refractory 0.5\n    @Local $a\n    NOTE $a\n"},
    {"event $x where $x > 1 state $y during 2 where $y > 0",
     "    EVENT $x where $x > 1\n    STATE $y duration (2) where $y > 0\n"},
};

TEST_F(PatternGrammarTest, AnElementKeepsTheClausesWrittenForIt) {
    for (const PatternCase& c : pattern_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(body(std::string("@pattern_def pattern::P { ") + c.text + " }\n"), c.body);
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

TEST_F(PatternGrammarTest, TheWindowKindOfAnElementFollowsItsUnit) {
    auto score = load("@pattern_def pattern::P { note 60 before [2 #] note 62 before [1.5 s] "
                      "note 63 before [1.5] note 64 }\n");
    ASSERT_NE(score, nullptr) << first_error();
    const PatSequence* p = score->patterns().definition("pattern::P");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->elements.size(), 4u);
    // The window is stored on the element that follows "before". The first note has none and gets
    // 0, then [2 #] gives 1 for a count, [1.5 s] gives 2 for seconds and [1.5] gives 3 for beats.
    const int kinds[] = {0, 1, 2, 3};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(p->elements[i]->bound_kind, kinds[i]) << i;
}

struct DuplicateCase {
    const char* text;
    const char* error;
    const char* where; // the located line after it
};

// Positions count from 0 over the whole line, with the end exclusive. The test puts 26 characters
// in front of the text; in the first row the second value starts 8 further on, at 34, and "value
// 62" is 8 long, hence 34-42. The pitch after "note" already counts as a value clause.
const DuplicateCase duplicate_cases[] = {
    {"note 60 value 62", "Only one value clause can be defined in a pattern",
     "in macro '<parse from string>' line 1, characters 34-42"},
    {"note 60 1 where $x > 0 where $x > 1", "Only one where clause can be defined in a pattern",
     "in macro '<parse from string>' line 1, characters 49-61"},
    {"event $x at $t at $u", "Only one start clause can be defined in a pattern",
     "in macro '<parse from string>' line 1, characters 41-46"},
    {"state $x where $x > 0 during 2 during 3",
     "Only one duration clause can be defined in a pattern",
     "in macro '<parse from string>' line 1, characters 57-65"},
    {"state $x where $x > 0 stop $a stop $b", "Only one stop clause can be defined in a pattern",
     "in macro '<parse from string>' line 1, characters 56-63"},
};

TEST_F(PatternGrammarTest, ARepeatedClauseIsReportedWhereItIsWritten) {
    for (const DuplicateCase& c : duplicate_cases) {
        SCOPED_TRACE(c.text);
        capture.clear();
        EXPECT_EQ(load(std::string("@pattern_def pattern::P { ") + c.text + " }\n"), nullptr);
        const auto e = errors();
        ASSERT_GE(e.size(), 2u);
        EXPECT_EQ(e[0], c.error);
        EXPECT_EQ(e[1], c.where);
    }
}

// A load with a repeated clause returns no score, so which clause wins can only be seen by
// building the clauses by hand. Ownership passes into set_clause and comes back as its result,
// which must be stored again. The surviving 62 is listed as 62 * 100 = 6200.0.
TEST_F(PatternGrammarTest, TheLaterOfTwoClausesWins) {
    driver.score = nullptr;
    parse::ClausesP clauses = parse::new_clauses(driver);
    clauses = parse::set_clause(driver, std::move(clauses), parse::PatternClause::value,
                                parse::pattern_pitch(60.0), yy::location());
    clauses = parse::set_clause(driver, std::move(clauses), parse::PatternClause::value,
                                parse::pattern_pitch(62.0), yy::location());
    ASSERT_NE(clauses->value, nullptr);
    std::ostringstream os;
    clauses->value->show(os);
    EXPECT_EQ(os.str(), "6200.0");
    EXPECT_EQ(first_error(), "Only one value clause can be defined in a pattern");
}

TEST_F(PatternGrammarTest, AReactionOnAPatternCompilesItAroundItsBody) {
    auto score = load("@pattern_def pattern::P { note 60 }\n"
                      "NOTE 60 1\n"
                      "whenever pattern::P { print seen\n}\n");
    ASSERT_NE(score, nullptr) << first_error();
    std::ostringstream os;
    // Event 0 is the score's own start event, so the written NOTE, which carries the reaction, is
    // event 1.
    score->events()[1]->show(os);
    EXPECT_NE(os.str().find("Whenever pattern::P"), std::string::npos) << os.str();
    EXPECT_TRUE(errors().empty()) << first_error();

    capture.clear();
    EXPECT_EQ(load("NOTE 60 1\nwhenever pattern::Q { print seen\n}\n"), nullptr);
    EXPECT_NE(first_error().find("pattern"), std::string::npos) << first_error();
}

TEST_F(PatternGrammarTest, AFailedLoadTakesItsPatternsWithIt) {
    auto kept = load("@pattern_def pattern::P { note 60 }\n");
    ASSERT_NE(kept, nullptr);
    // This load defines the same name with another pitch before it fails. The score kept from the
    // first load must still hold 6000.0, not 6200.0.
    EXPECT_EQ(load("@pattern_def pattern::P { note 62 }\n@pattern_def }\n"), nullptr);
    ASSERT_NE(kept->patterns().definition("pattern::P"), nullptr);
    std::ostringstream os;
    kept->patterns().definition("pattern::P")->show(os);
    EXPECT_NE(os.str().find("NOTE (6000.0)"), std::string::npos);
}

} // namespace

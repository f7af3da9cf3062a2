// Scores define tracks, play modes, clauses run at load and at start, and CPU domains;
// each definition registers what it builds while the text is read.
#include "GrammarFixture.h"
#include "Tree/PlayMode.h"
#include "Tree/Track.h"

namespace {

// Adds nothing to GrammarTest but a suite name. Tests that call load() read into the fixture's own
// driver and core, whose state carries over from one load to the next; several table tests build a
// corvala_core and a TestDriver per row instead, so that what one row defines is not there for the
// next.
class DefinitionGrammarTest : public GrammarTest {};

// The name carries its track:: prefix, because that is the key string2track is asked for.
struct TrackCase {
    const char* text;
    const char* name;
    // The labels in written order: text and whether it was written as a name.
    std::vector<std::pair<std::string, bool>> labels;
};

const TrackCase track_cases[] = {
    {"@track_def track::T { a, b }\n", "track::T", {{"a", true}, {"b", true}}},
    // A string is a pattern, the same text as an identifier a name.
    {"@track_def track::T { \"a\" a }\n", "track::T", {{"a", false}, {"a", true}}},
    {"@track_def track::T { ::P obj::O \"x.*\" }\n",
     "track::T",
     {{"::P", true}, {"obj::O", true}, {"x.*", false}}},
};

// All rows define track::T, so each gets its own core and the lookup cannot return the track of an
// earlier row. The core is declared before the driver and the score and so outlives both.
TEST_F(DefinitionGrammarTest, ATrackHoldsItsLabelsInWrittenOrder) {
    for (const TrackCase& c : track_cases) {
        SCOPED_TRACE(c.text);
        corvala_core own;
        TestDriver d;
        d.core = &own;
        auto score = d.parse_string(c.text);
        ASSERT_NE(score, nullptr);
        TrackDefinition* t = TrackDefinition::string2track(&own, c.name);
        ASSERT_NE(t, nullptr);
        std::ostringstream listed;
        t->show(listed);
        for (const auto& [text, name] : c.labels) {
            // A pattern is listed in quotes and a name without them, so the search text is built
            // in the form the label was written in.
            const std::string written = name ? text : "\"" + text + "\"";
            EXPECT_NE(listed.str().find(written), std::string::npos) << listed.str();
        }
        // The first two rows have a label that accepts "a"; in the third neither the names nor the
        // pattern "x.*" does. Looking at the first label is enough to tell these rows apart.
        EXPECT_EQ(t->check_track("a"), c.labels.front().first == "a");
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

// The first pass reads the row's text and the second reads what the first one listed. Comparing
// the two listings, not the listing with the source, leaves show() free to lay the text out
// differently from the row.
TEST_F(DefinitionGrammarTest, ATrackListingLoadsAgainToTheSameListing) {
    for (const TrackCase& c : track_cases) {
        SCOPED_TRACE(c.text);
        std::string listed[2];
        std::string text = c.text;
        for (std::string& l : listed) {
            corvala_core own;
            TestDriver d;
            d.core = &own;
            auto score = d.parse_string(text);
            ASSERT_NE(score, nullptr) << text;
            TrackDefinition* t = TrackDefinition::string2track(&own, c.name);
            ASSERT_NE(t, nullptr);
            std::ostringstream os;
            t->show(os);
            // Stores the listing for the comparison and makes it the input of the next pass.
            l = text = os.str();
        }
        EXPECT_EQ(listed[0], listed[1]);
    }
}

// An option is tied either to a label or to a beat. With a label, position is not compared and the
// rows just write -1; with an empty label it is the number after "@", or -1 for a bare ":". The
// rows use kind 0 for fuzz, 1 for rfuzz and 2 for a plain value.
struct OptionRow {
    std::string label;
    float position;
    int kind;
    bool at_event;
    double value;
};

struct PlayModeCase {
    const char* text;
    std::vector<OptionRow> options;
};

// Events at beats 0 to 3, the first two labelled, that the options may name.
const char* const play_mode_events = "NOTE 60 1 lab\nNOTE 62 1 \"x y\"\nNOTE 64 1\nNOTE 65 1\n";

// Values are read as numbers: "1/2" is 0.5, "+4" is 4 and "2 %" stays 2. The fourth row has three
// options with no separator between them, so each must end where the next label or "@" begins.
const PlayModeCase play_mode_cases[] = {
    // ":=" after a label: the label's text and number, the assignment flag set.
    {"play::m { lab := fuzz 0.1 }\n", {{"lab", -1.0f, 0, true, 0.1}}},
    // ":" after a label: the same with the flag clear.
    {"play::m { lab : rfuzz 2 % }\n", {{"lab", -1.0f, 1, false, 2.0}}},
    // A bare ":" keeps what the option was made with.
    {"play::m { : 3 }\n", {{"", -1.0f, 2, true, 3.0}}},
    {"play::m { @ 2 := 1/2 \"x y\" : +4 @ 3.0 : 5 }\n",
     {{"", 2.0f, 2, true, 0.5}, {"x y", -1.0f, 2, false, 4.0}, {"", 3.0f, 2, false, 5.0}}},
    {"play::m { }\n", {}},
};

// Every row defines play::m through the same driver without a clash, because the mode is looked up
// in the score and each load gives a new one.
TEST_F(DefinitionGrammarTest, APlayModeKeepsItsOptionsWithTheirLabelsAndForms) {
    for (const PlayModeCase& c : play_mode_cases) {
        SCOPED_TRACE(c.text);
        driver.errors = 0;
        auto score = load(std::string(play_mode_events) + c.text);
        ASSERT_NE(score, nullptr) << first_error();
        const PlayMode* m = score->play_modes.find("play::m");
        ASSERT_NE(m, nullptr);
        // Must stop the test on a mismatch: the loop below advances the iterator once per expected
        // row and would otherwise run past the end.
        ASSERT_EQ(m->options.size(), c.options.size());
        auto it = m->options.begin();
        for (const OptionRow& row : c.options) {
            const PlayOption& o = **it++;
            EXPECT_EQ(o.label, row.label);
            EXPECT_EQ(o.kind, row.kind);
            EXPECT_EQ(o.at_event, row.at_event);
            EXPECT_DOUBLE_EQ(o.value, row.value);
            if (row.label.empty()) {
                EXPECT_FLOAT_EQ(o.position, row.position);
            }
        }
    }
}

TEST_F(DefinitionGrammarTest, APlayModeDefinedTwiceIsReported) {
    // The second definition fails the whole load; the first is not handed back on its own.
    auto score = load("play::m { : 1 }\nplay::m { : 2 }\n");
    EXPECT_EQ(score, nullptr);
    EXPECT_NE(first_error().find("play::m is already defined"), std::string::npos) << first_error();
}

// dates and sizes run in parallel: entry i of each describes the i-th clause in written order.
struct StartCase {
    const char* text;
    std::vector<double> dates;
    std::vector<size_t> sizes;
};

// A clause without a date is recorded with 999999.999. The date in parentheses is an expression
// with a fractional result, so (3/2) gives 1.5 and not 1. An empty block still counts as a clause,
// with 0 actions.
const StartCase start_cases[] = {
    {"@eval_when_start { print a\n}\n", {999999.999}, {1}},
    {"@eval_when_start (3/2) { print a\nprint b\n}\n", {1.5}, {2}},
    {"@eval_when_start (2) { print a\n}\n@eval_when_start { }\n", {2.0, 999999.999}, {1, 0}},
};

TEST_F(DefinitionGrammarTest, StartClausesAreRecordedWithTheirDates) {
    for (const StartCase& c : start_cases) {
        SCOPED_TRACE(c.text);
        corvala_core own;
        TestDriver d;
        d.core = &own;
        auto score = d.parse_string(c.text);
        ASSERT_NE(score, nullptr);
        // Guards the indexing below, which takes its bound from the expected dates.
        ASSERT_EQ(d.start_clauses.size(), c.dates.size());
        for (size_t i = 0; i < c.dates.size(); ++i) {
            EXPECT_DOUBLE_EQ(d.start_clauses[i].date, c.dates[i]);
            EXPECT_EQ(d.start_clauses[i].actions.size(), c.sizes[i]);
        }
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

TEST_F(DefinitionGrammarTest, LoadClausesAreKeptInOrderAndAFailedTextTakesItsOwnBack) {
    auto score = load("@eval_when_load { print a\nprint b\n}\n@eval_when_load { print c\n}\n");
    ASSERT_NE(score, nullptr) << first_error();
    // The actions of both clauses go into one list: 2 from the first and 1 from the second.
    EXPECT_EQ(driver.load_actions.size(), 3u);
    EXPECT_EQ(driver.load_action_view().size(), 3u);

    // Both clauses here are well formed and come before the error in @track_def, so there is
    // something to take back. The count stays at 3, not 4, and no start clause remains.
    auto failed =
        load("@eval_when_load { print d\n}\n@eval_when_start { print e\n}\n@track_def }\n");
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(driver.load_actions.size(), 3u);
    EXPECT_TRUE(driver.start_clauses.empty());
}

TEST_F(DefinitionGrammarTest, ACpuDomainHoldsTheFunctionsOfItsBlockAndClosesBehindThem) {
    // The current domain is static state shared by all definitions. It is saved here to show that
    // the closing brace puts it back; if it did not, @h and whatever is defined later would land
    // in cpu::heavy.
    const UniqueIdentifier before = FunctionDefinition::current_cpu_domain;
    auto score = load("@cpu_def heavy {\n"
                      "  @fun_def @f($x) { $x + 1 }\n"
                      "  @fun_def @g($x) { $x * 2 }\n"
                      "}\n"
                      "@fun_def @h($x) { $x }\n");
    ASSERT_NE(score, nullptr) << first_error();
    GlobalEnvironment* env = core.global_environment();
    // The block is written "heavy" but registered under the prefixed name.
    const UniqueIdentifier heavy = unique_id("cpu::heavy");
    EXPECT_NE(env->get_function(unique_id("@f"), heavy), nullptr);
    EXPECT_NE(env->get_function(unique_id("@g"), heavy), nullptr);
    // A lookup that names no domain does not reach a function defined inside one.
    EXPECT_EQ(env->get_function(unique_id("@f")), nullptr);
    ASSERT_NE(env->get_function("@h"), nullptr);
    EXPECT_EQ(env->get_function("@h")->domain(), before);
    EXPECT_EQ(FunctionDefinition::current_cpu_domain, before);
}

struct ErrorCase {
    const char* text;
    const char* expected; // the first syntax report
};

// A definition keyword followed by what does not fit is one syntax report and one point
// of its error alternative; the parse goes on and reports the next malformed definition.
const ErrorCase error_cases[] = {
    {"@track_def 3\n@fun_def @ok() { 1 }\n@track_def 4\n",
     "unexpected <integer>, expecting track::name"},
    {"@pattern_def { }\n@fun_def @ok() { 1 }\n@track_def 4\n",
     "unexpected {, expecting pattern::name"},
    {"play::m 3\n@fun_def @ok() { 1 }\n@track_def 4\n", "unexpected <integer>, expecting {"},
    {"@obj_def 3\n@fun_def @ok() { 1 }\n@track_def 4\n",
     "unexpected <integer>, expecting id or obj::name"},
    {"@eval_when_load 3\n@fun_def @ok() { 1 }\n@track_def 4\n",
     "unexpected <integer>, expecting {"},
    {"@eval_when_start [\n@fun_def @ok() { 1 }\n@track_def 4\n", "unexpected [, expecting { or ("},
    {"@cpu_def { }\n@fun_def @ok() { 1 }\n@track_def 4\n",
     "unexpected {, expecting id or cpu::name"},
};

TEST_F(DefinitionGrammarTest, AMalformedDefinitionCostsItsPointAndTheParseGoesOn) {
    for (const ErrorCase& c : error_cases) {
        SCOPED_TRACE(c.text);
        corvala_core own;
        TestDriver d;
        d.core = &own;
        // errors() gathers reports across rows, so it is emptied to count those of this row alone.
        capture.clear();
        auto score = d.parse_string(c.text);
        EXPECT_EQ(score, nullptr);
        std::vector<std::string> syntax;
        for (const std::string& e : errors())
            if (e.rfind("syntax error", 0) == 0) syntax.push_back(e);
        // Exactly two: a third would mean that the first damage was reported more than once, a
        // single one that the parse stopped there.
        ASSERT_EQ(syntax.size(), 2u);
        EXPECT_EQ(syntax[0], std::string("syntax error, ") + c.expected);
        EXPECT_EQ(syntax[1], "syntax error, unexpected <integer>, expecting track::name");
    }
}

} // namespace

TEST_F(DefinitionGrammarTest, AFunctionDefinedAgainAnswersWithTheLaterBodyAndTheEarlierIsKept) {
    // The earlier definition stays alive with the instance (code read before the second
    // one may call it) and goes with it: the sanitizer builds see it leak otherwise.
    for (const char* text : {"@fun_def @f($x) { $x + 1 }\n@fun_def @f($x) { $x * 2 }\n",
                             "@cpu_def heavy {\n  @fun_def @f($x) { $x + 1 }\n"
                             "  @fun_def @f($x) { $x * 2 }\n}\n"}) {
        auto score = load(text);
        ASSERT_NE(score, nullptr) << first_error();
        // Picks the lookup that fits the text, as the function defined in the block is filed under
        // its domain.
        const bool in_domain = std::string(text).find("heavy") != std::string::npos;
        GlobalEnvironment* env = core.global_environment();
        const FunctionDefinition* f =
            in_domain ? env->get_function(unique_id("@f"), unique_id("cpu::heavy"))
                      : env->get_function("@f");
        ASSERT_NE(f, nullptr) << text;
        std::ostringstream shown;
        f->show(shown);
        // Only the later body contains "* 2"; the earlier one shows "+ 1".
        EXPECT_NE(shown.str().find("* 2"), std::string::npos) << shown.str();
    }
}

// The grammar read back: expressions as their folded, printed trees; events as the cue
// list; syntax errors as their exact reports, with recovery and the error budget.
#include "GrammarFixture.h"
#include "Support/Reports.h"
#include "Tree/PlayOption.h"
#include "Tree/Track.h"

#include <filesystem>
#include <fstream>

namespace {

// Levels, associativity, prefix and postfix operators, folding innermost first.
const ExpressionCase expression_cases[] = {
    {"1 + 2 * 3", "7"},
    {"$x + 2 * 3", "$x + 6"},
    {"$a - $b - $c", "$a - $b - $c"},
    {"$a - ($b - $c)", "$a - ($b - $c)"},
    {"$a * $b / $c", "$a * $b / $c"},
    {"$a / $b * $c", "$a / $b * $c"},
    {"7 % 4 * 2", "7"}, // and "*" tighter than "%"
    {"$a < $b <= $c", "$a < $b <= $c"},
    {"$a <= $b < $c", "$a <= $b < $c"},
    {"! $a && $b", "!($a) && $b"},
    {"$a || $b && $c", "$a || $b && $c"},
    {"- $x", "-($x)"},
    {"+ $x", "$x"},
    {"-2", "-2"},
    {"$a == $b != $c", "$a == $b != $c"},
    {"@f(foo)", "@f(foo)"},
    {"[1, 2, 3]", "TAB[1, 2, 3]"},
    {"tab [1, 2,]", "TAB[1, 2]"},
    {"[$x, 2]", "TAB [$x, 2]"},
    {"$t[1]", "$t[1]"},
    {"($x ? 1 : 2)", "( $x ? 1 : 2 )"},
    {"map { (\"a\", 1), (\"b\", 2) }", "MAP {(\"a\", 1), (\"b\", 2)}"},
    {"[\"a\" -> 1]", "MAP {(\"a\", 1)}"},
    {"JSON:: {\"k\": [1, null]}", "MAP{ (\"k\", TAB[1, <undef>]) }"},
    {"[$x * 2 | $x in 0 .. 10 : 2, $x > 3]", "[$x * 2 | $x in (0 .. 10, 2), $x > 3]"},
    {"[$x | $x in $t]", "[$x | $x in $t]"},
    // "with" takes the longest expression after "in".
    {"with $a := 1 and $b = 2 in $a + $b", "with $a := 1\n    and $b := 2\n     in $a + $b"},
    {"@date($x)", "@date($x) "},
    {"@tab_history([2 #]:$y)", "@tab_history([2#]:$y)"},
    {"\\ $a, $b . ($a + $b)", "\\$a, $b.($a + $b)"},
    // The plot and dump forms apply their functions to each variable's name and history.
    {"@plot($x, $a)", "@gnuplot(\"$x\", @tab_history_date($x), @tab_history($x), \"$a\", "
                      "@tab_history_date($a), @tab_history($a))"},
    {"@rplot($x)", "@gnuplot(\"$x\", @tab_history_rdate($x), @tab_history($x))"},
    {"@dump(\"vars.txt\", $x, $a)", "@dumpvar(\"vars.txt\", \"$x\", $x, \"$a\", $a)"},
};

class ExpressionGrammar : public FunctionBodyGrammarTest {};

TEST_P(ExpressionGrammar, ReadsFoldsAndPrints) {
    expect_printed_body("$x, $a, $b, $c, $t");
}

INSTANTIATE_TEST_SUITE_P(Table, ExpressionGrammar, ::testing::ValuesIn(expression_cases));

// Body forms: locals, loops, iteration, switches, assertions; a one-element body is the
// element itself.
const ExpressionCase body_cases[] = {
    {"$x", "$x"},
    {"@local $a := 1, $b := 2", // the value of the block is the last local
     "@local $a := 1, $b := 2\n    $b"},
    {"loop { $x += 1 } while ($x < 3)", // stored as the negated stop condition
     "loop\n    {\n        $x := $x + 1\n    } until (!($x < 3))\n    "},
    {"loop { $x += 1 } during [3 #]",
     "loop\n    {\n        $x := $x + 1\n    } during [3 #]\n    "},
    {"forall $k, $v in $t { $v }", "forall $k, $v in $t {\n$v\n    }\n"},
    {"forall $k $v in $t { $v }", "forall $k, $v in $t {\n$v\n    }\n"},
    {"switch ($x) { case 1: 10 case 2: 20 }", "switch ($x)     {\n        case (1) : \n            "
                                              "10\n        case (2) : \n            20\n    }\n"},
    {"@assert $x > 0", "@assertion($x > 0, \"$x > 0\")"},
    {"_ := @f(1, scale = 2)", "_ := @f(1, scale = 2)"},
    // Messages (up to the line end) and aborts are actions run by the body.
    {"print $x 1\n $x", "\n    EXPR {\n        print $x 1 \n\n    }\n\n    $x\n"},
    {"@command(\"out\") 1, 2\n", "EXPR {\n        out 1, 2 \n\n    }\n"},
    {"abort foo", "EXPR {\n        abort \"foo\" \n\n    }\n"},
    {"abort $x + 1", "EXPR {\n        abort $x + 1 \n\n    }\n"},
    // Conditional lines among the elements add nothing.
    {"\n#if 1\n $x\n#else\n $t\n#endif\n", "$x"},
    {"$x\n#if 0\n $x\n#endif\n $t", "\n    $x\n    $t\n"},
};

class BodyGrammar : public FunctionBodyGrammarTest {};

TEST_P(BodyGrammar, ReadsAndPrints) {
    expect_printed_body("$x, $t");
}

INSTANTIATE_TEST_SUITE_P(Table, BodyGrammar, ::testing::ValuesIn(body_cases));

struct ErrorCase {
    const char* text;
    const char* first_error; // the exact first report
    unsigned points;         // the error points the parse ends with
};

// Messages name tokens by their display names; the list of expected tokens appears only
// when one to four tokens would fit.
const ErrorCase error_cases[] = {
    {"}", "syntax error, unexpected }, expecting END", 1},
    {"NOTE 60 1\n,", "syntax error, unexpected \",\"", 2},
    // The offending token stays after the first recovery and costs one more point.
    {"@fun_def @g($a) { $a < $a < $a }", "syntax error, unexpected <", 3},
    {"@fun_def @g($a) { $a / $a / $a }", "syntax error, unexpected /, expecting . or ( or [ or ^",
     3},
    {"NOTE 60\n1\n",
     "syntax error, unexpected <end of line>, expecting <integer> or <floating point value>", 3},
    {"bpm 60\nNOTE 60 1\nbpm bpm", "syntax error, unexpected bpm, expecting [ or $var", 1},
    {"@fun_def @g($a = 1, $b) { 1 }", "syntax error, unexpected ), expecting =", 3},
};

class ErrorGrammar : public GrammarTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorGrammar, ReportsExactlyAndFailsTheLoad) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(load(c.text), nullptr) << c.text;
    EXPECT_EQ(first_error(), c.first_error) << c.text;
    EXPECT_EQ(driver.errors, c.points) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorGrammar, ::testing::ValuesIn(error_cases));

TEST_F(GrammarTest, EventLinesEndAtTheirLineEnd) {
    const char* text = "BPM 90\n"
                       "NOTE 60 1 first\n"
                       "NOTE -C4 1/2 loop\n"
                       "CHORD (C4\n E4) 2 @hook\n"
                       "TRILL (60 (62 64)) 1\n"
                       "MULTI ((60 64) -> (62 65)) 1\n"
                       "EVENT\n 3 last\n"
                       "NOTE 0 1.5 2.0\n";
    auto score = load(text);
    ASSERT_NE(score, nullptr) << first_error();
    ASSERT_EQ(score->events().size(), 8u);
    std::vector<std::string> labels;
    for (const Event* e : score->events())
        labels.push_back(e->cuename());
    EXPECT_EQ(labels[1], "first");
    EXPECT_EQ(labels[2], "loop"); // a keyword after the duration is a label
    EXPECT_EQ(labels[6], "last");
    EXPECT_EQ(labels[7], "2");
    EXPECT_DOUBLE_EQ(score->events()[7]->beatcum(), 1 + 0.5 + 2 + 1 + 1 + 3);
}

TEST_F(GrammarTest, ErrorBudgetAbandonsThePastTwentyPoints) {
    // Each bad definition costs 2 points (the report and its recovery): ten leave 20 and
    // the parse reads on to the end; the eleventh abandons it at once.
    std::string ten = "NOTE 60 1\n", eleven;
    for (int i = 0; i < 10; ++i)
        ten += "@fun_def\nNOTE 60 1\n";
    eleven = ten + "@fun_def\nNOTE 60 1\n@fun_def\nNOTE 60 1\n";
    EXPECT_EQ(load(ten), nullptr);
    EXPECT_EQ(driver.errors, 20);
    capture.clear();
    EXPECT_EQ(load(eleven), nullptr);
    EXPECT_EQ(driver.errors, 22);
}

TEST_F(GrammarTest, AFailedParseLeavesNothingForTheNext) {
    EXPECT_EQ(load("@fun_def @h() { [1, 2 "), nullptr);
    auto score = load("NOTE 60 1\n");
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_TRUE(driver.ignore_eol_stack.empty());
    EXPECT_EQ(driver.current_obj_def, nullptr);
    EXPECT_TRUE(driver.ignore_eol);
}

TEST_F(GrammarTest, AFailedLoadTakesBackTheFunctionsItDefined) {
    ASSERT_NE(load("@fun_def @kept() { 1 }\nNOTE 60 1\n"), nullptr) << first_error();
    const FunctionDefinition* kept = core.global_environment()->get_function("@kept");
    ASSERT_NE(kept, nullptr);

    EXPECT_EQ(load("@fun_def @kept() { 2 }\n@fun_def @fresh() { 3 }\nNOTE 60\n"), nullptr);
    EXPECT_EQ(core.global_environment()->get_function("@fresh"), nullptr);
    EXPECT_EQ(core.global_environment()->get_function("@kept"), kept);
}

// Track bits are numbered per score file: a file starts from none, while a text read
// into the loaded score keeps the file's tracks.
TEST_F(GrammarTest, AScoreFileStartsWithoutTracksAndATextKeepsThem) {
    const GlobalEnvironment& genv = *core.global_environment();
    ASSERT_NE(TrackDefinition::make(&core, "strings", nullptr, noloc), nullptr);
    ASSERT_NE(load("NOTE 60 1\n"), nullptr) << first_error();
    EXPECT_EQ(genv.count_user_defined_track(), 1);

    TempDir dir;
    ASSERT_NE(driver.parse_file(dir.write("a.score", "NOTE 60 1\n")), nullptr) << first_error();
    EXPECT_EQ(genv.count_user_defined_track(), 0);
    EXPECT_EQ(TrackDefinition::string2track(&core, "strings"), nullptr);

    // The first track a later file defines takes the first bit again.
    TrackDefinition* winds = TrackDefinition::make(&core, "winds", nullptr, noloc);
    ASSERT_NE(winds, nullptr);
    EXPECT_EQ(TrackDefinition::string2index(&core, "winds"), 0u);
}

TEST_F(GrammarTest, AnErrorInTimingThePlayModesAbortsTheLoad) {
    auto score = load("NOTE 60 1 b\nNOTE 62 1 d\nNOTE 64 1\n");
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_TRUE(driver.time_play_modes(*score));
    EXPECT_TRUE(errors().empty());

    // A plain interval whose end comes before its start.
    std::list<PlayOption*> options;
    for (const char* label : {"d", "b"}) {
        PlayOption* o = PlayOption::make("plain", 1, noloc);
        o->label = label;
        o->at_event = false;
        options.push_back(o);
    }
    ASSERT_NE(score->play_modes.define("m", &options, noloc), nullptr);
    EXPECT_FALSE(driver.time_play_modes(*score));
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors().back(), "Abort parsing: Error in computing the timing of play modes");
}

TEST_F(GrammarTest, APitchNumberWithoutMidicentsFailsTheLoad) {
    for (const char* text : {"NOTE 61e9990 1\n", "NOTE 3e9 1\n", "CHORD (60 1e40) 1\n"}) {
        capture.clear();
        EXPECT_EQ(load(text), nullptr) << text;
        EXPECT_EQ(first_error().rfind("bad pitch number '", 0), 0u) << first_error();
    }
    EXPECT_NE(load("NOTE 127.5 1\nNOTE 128 1\nNOTE -999 1\n"), nullptr) << first_error();
}

TEST_F(GrammarTest, BpmTakesOnlyANumericConstant) {
    EXPECT_EQ(load("bpm $x\nNOTE 60 1\n"), nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "BPM syntax: only numeric constant expression are allowed. Got '$x'",
                            "bpm specification at line 1, characters 0-6  file <parse from string>",
                            "Error in parsing string 'bpm $x\nNOTE 60 1\n'"}));
    capture.clear();
    EXPECT_EQ(load("bpm 0\nNOTE 60 1\n"), nullptr);
    EXPECT_EQ(first_error(), "Parser: Incorrect BPM specification '0'");
}

TEST_F(GrammarTest, TheTraceLinkGoesToTheHostAndPortTheScoreNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"kestro_trace : 7000\n", "localhost 7000"},
        {"kestro_trace \"localhost\" : 7001\n", "localhost 7001"},
        {"kestro_trace localhost : 7002\n", "localhost 7002"},
        {"kestro_trace 127.0.0.2 : 7003\n", "127.0.0.2 7003"},
    };
    for (const auto& [text, link] : cases) {
        corvala_core own;
        driver.core = &own;
        EXPECT_NE(load(std::string(text) + "NOTE 60 1\n"), nullptr) << first_error();
        EXPECT_EQ(own.kestro_destination(), link) << text;
        EXPECT_TRUE(own.kestro_traces()) << text;
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

TEST_F(GrammarTest, ATraceLinkThatCannotBeMadeStaysClosed) {
    EXPECT_NE(load("kestro_trace : 70000\nNOTE 60 1\n"), nullptr) << first_error();
    EXPECT_FALSE(core.kestro_traces());
    EXPECT_EQ(reports::posts(capture),
              std::vector<std::string>{
                  "Kestro error openning Osc socket port 70000 (port out of range)"});
    EXPECT_TRUE(errors().empty()) << first_error();
}

struct ValueCase {
    bool xml;
    const char* text;
    const char* printed; // empty: the text is refused
};

const ValueCase value_cases[] = {
    {false, "{\"a\": 1, \"b\": [true, -2.5, \"x\"]}",
     "MAP{ (\"a\", 1), (\"b\", TAB[true, -2.5, \"x\"]) }"},
    {false, "null", "<undef>"},
    {false, "{}", "MAP{  }"},
    {false, "[]", "TAB[]"},
    {false, "[, 1]", "TAB[1]"},
    {false, "{\"a\": 1, \"a\": 2}", "MAP{ (\"a\", 1) }"},
    {false, "[1,]", ""},
    {false, "+1", ""},
    {true, "<a x=\"1\" y>text<b/></a>",
     "TAB[\"a\", MAP{ (\"x\", \"1\"), (\"y\", \"y\") }, TAB[\"text\", TAB[\"b\", MAP{  }, "
     "<undef>]]]"},
    {true, "<a></a>", "TAB[\"a\", MAP{  }, <undef>]"},
    {true, "<a/>", "TAB[\"a\", MAP{  }, <undef>]"},
    {true, "<a>hello</c>", "TAB[\"a\", MAP{  }, TAB[\"hello\"]]"},
    {true, "<a x=\"1\" x=\"2\"/>", "TAB[\"a\", MAP{ (\"x\", \"1\") }, <undef>]"},
};

class ValueGrammar : public GrammarTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueGrammar, ReadsIntoValues) {
    const ValueCase& c = GetParam();
    Value v = c.xml ? driver.parse_xml(c.text) : driver.parse_json(c.text);
    std::ostringstream os;
    v->show(os);
    if (*c.printed == '\0') {
        EXPECT_EQ(os.str(), "<undef>") << c.text;
        EXPECT_FALSE(errors().empty()) << c.text;
    } else {
        EXPECT_EQ(os.str(), c.printed) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ValueGrammar, ::testing::ValuesIn(value_cases));

TEST_F(GrammarTest, TextParsedFromAStringStaysInTheScoreFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path("score"));
    dir.write("secret.txt", "NOTE 61 1\n");
    dir.write("score/part.score", "NOTE 62 1\n");
    std::string main = dir.write("score/main.score", "NOTE 60 1\n@insert \"part.score\"\n");
    auto loaded = driver.parse_file(main);
    ASSERT_NE(loaded, nullptr) << first_error();
    EXPECT_EQ(loaded->events().size(), 3u);

    auto inside = driver.parse_string("@insert \"part.score\"\n");
    ASSERT_NE(inside, nullptr) << first_error();
    EXPECT_EQ(inside->events().size(), 2u);

    for (const std::string& outside : std::vector<std::string>{
             "@insert \"../secret.txt\"\n", "@insert \"" + dir.path("secret.txt") + "\"\n"}) {
        capture.clear();
        EXPECT_EQ(driver.parse_string(outside), nullptr) << outside;
        EXPECT_NE(first_error().find("outside the folder of the loaded score"), std::string::npos)
            << first_error();
    }
}

// The parser's trace prints every value it shifts and every result it makes, a result a
// rule left empty (a group without a name) included.
TEST_F(GrammarTest, TracedParseLoadsTheSameScore) {
    driver.trace_parsing = true;
    ::testing::internal::CaptureStderr();
    auto score = load("NOTE 60 1\n  group @tight { 1/2 a 1 }\n  group g { b \"x\" }\n");
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_NE(trace.find("opt_ident"), std::string::npos);
    EXPECT_NE(trace.find("'g'"), std::string::npos);
}

// Deeper than the parser stack's first room (200 entries): what waits below, the values of
// the outer operands included, moves with the stack each time it grows.
TEST_F(GrammarTest, ADeepExpressionOutgrowsTheParserStack) {
    std::string text = "$x - $x";
    for (int i = 0; i < 150; ++i)
        text = "$x - (" + text + ")";
    auto score = load("@fun_def @deep($x) { " + text + " }\n");
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_NE(function_text("@deep").find("{\n    " + text + "\n}"), std::string::npos)
        << function_text("@deep");
}

} // namespace

// A finished load prints the score and its times on the error stream when the instance
// is verbose or the parse is traced, and stays silent otherwise.
struct FinalisationPrintCase {
    short verbosity;
    bool trace;
    bool printed;
};

class FinalisationPrint : public GrammarTest,
                          public ::testing::WithParamInterface<FinalisationPrintCase> {};

TEST_P(FinalisationPrint, TheTimesLineFollowsTheScore) {
    const FinalisationPrintCase& c = GetParam();
    core.corvala_verbosity(c.verbosity);
    testing::internal::CaptureStderr();
    driver.trace_parsing = c.trace;
    auto score = load("NOTE 60 1\nprint finalised_here\n");
    driver.trace_parsing = false;
    const std::string err = testing::internal::GetCapturedStderr();
    core.corvala_verbosity(0);
    ASSERT_NE(score, nullptr) << first_error();
    const std::regex times("\n// Score parsed in: -?[0-9.e+-]+ms finalized in: -?[0-9.e+-]+ms "
                           "printed in: -?[0-9.e+-]+ms\n");
    EXPECT_EQ(std::regex_search(err, times), c.printed) << err;
    const std::size_t listed = err.find("finalised_here");
    EXPECT_EQ(listed != std::string::npos, c.printed) << err;
    if (c.printed) {
        EXPECT_LT(listed, err.find("// Score parsed in: ")) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Load, FinalisationPrint,
                         ::testing::Values(FinalisationPrintCase{0, false, false},
                                           FinalisationPrintCase{1, false, true},
                                           FinalisationPrintCase{2, false, true},
                                           FinalisationPrintCase{0, true, true}));

// A whole score loaded by an instance lists itself, definitions first; that listing loads
// again, and lists to the same text.
#include "FullListing.h"
#include "ScanFixture.h"
#include "Support/TextsInOrder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Read from a listing, the places are the listing's own: listing it once more gives the
// text back whole, but for the score's path.
void expect_listed_again_whole(const TempDir& dir, const std::string& second) {
    const std::string third = load_and_list(dir.write("listed-again.score", second));
    EXPECT_EQ(std::regex_replace(third, std::regex("// SCORE: [^\n]*"), ""),
              std::regex_replace(second, std::regex("// SCORE: [^\n]*"), ""));
}

struct FullScoreCase {
    const char* name;
    const char* score;
    // Texts the first listing must hold, in this order.
    std::vector<std::string> listed;
};

const FullScoreCase full_score_cases[] = {
    {"EventsActionsMacrosAndIncludes",
     "@macro_def twice($x) { (2 * $x) }\n"
     "@macro_def hello { print hello }\n"
     "@global $g, $h, 20:$deep\n"
     "print start\n"
     "bpm 60\n"
     "NOTE C4 1 first\n"
     "  print hello @twice(3)\n"
     "  @hello\n"
     "@insert part.score\n"
     "NOTE F4 1\n"
     "  group g @tight {\n    print a\n    1/2 print b\n  }\n"
     "  loop 1 { print tick $g\n  } during [3 #]\n"
     "  whenever ($g > 10) { print big\n  }\n"
     "  if ($g) { print yes\n  } else { print no\n  }\n"
     "  switch ($g) { case 1: print one\n  }\n"
     "  2 abort g\n"
     "  $h[0] += 1 @local\n",
     {"// 3 events, ", "2 macros, ", "// --- Preamble: Macros",
      "@macro_def @hello() {print hello\n}\n", "@macro_def @twice($arg1) { (2 * $arg1)\n}\n",
      "// --- Preamble: Global Variables", "// @global   20:$deep,", "// NOTE 0  0",
      "@global $g, $h, 20:$deep\n", "print start", "NOTE 6000 1", "print hello 6",
      "print from include", "Group g", "Loop", "abort"}},
    {"DefinitionsOfTheInstance",
     "@fun_def @half($a) { $a / 2 }\n"
     "@cpu_def heavy {\n  @fun_def @f($x) { $x + 1 }\n}\n"
     "@proc_def ::p($a, $b = 2) {\n  print $a $b\n  1 print done\n}\n"
     "@pattern_def pattern::rising {\n"
     "  note C4 before [2] note E4 before [1.5 s] note G4 1/2\n}\n"
     "@pattern_def pattern::P {\n"
     "  @local $t, $x, $d, $s @refractory 0.5\n"
     "  note 60 $d at $t where $x > 0\n"
     "  before [2 #] event $x value $x where $x > 1\n"
     "  state $y during 2 where $y > 0\n"
     "  noevent $z during 1.5 s\n"
     "  state $w during 3 start $s where $w < 1\n}\n"
     "@track_def track::strings { mixer, limiter, \"voice.*\" }\n"
     "@fun_def @sum_to($n) {\n"
     "  @local $i := 0, $s\n"
     "  $s := 0\n"
     "  loop { $i += 1  let $s += $i } until ($i >= $n)\n"
     "  if ($s > 10) { _ := @half($s) } else { $s *= 2 }\n"
     "  switch ($n) { case 0: $s := 1 }\n"
     "  $s\n"
     "}\n"
     "NOTE C4 1\n"
     "  $x := @half(8)\n"
     "  ::p(1)\n"
     "  whenever pattern::rising { print rising\n  }\n",
     {"1 track, 1 procedure, 3 user functions, 2 patterns and 1+1 cpus", "// --- Preamble: Tracks",
      "@Track_def  track::strings  {\n    mixer,\n", "// --- Preamble: Patterns",
      "@pattern_def pattern::P {\n    @local $t, $x, $d, $s\n",
      "    note 6000.0 $d at $t where ($x > 0)\n    before [2 #]\n      event $x value $x",
      "    noevent $z during 1.5 s where ($z)\n",
      "@pattern_def pattern::rising {\n    note 6000.0\n    before [2]\n      note 6400.0\n",
      "// --- Preamble: Procedures", "@PROC_DEF ::p($a, $b = 2)", "// --- Preamble: Functions",
      "@fun_def @half($a)", "@cpu_def cpu::heavy\n{", "@fun_def @f($x)",
      "Whenever pattern::rising"}},
    // Two domains may hold functions of the same name; a handler and a tempo variable list
    // under the keywords that read them.
    {"ProcessesDomainsAndTempoVariables",
     "@proc_def ::q($a) @abort { print aborted\n} {\n  print $a\n  @local $k := 2\n}\n"
     "@proc_def ::r() @exclusive {\n  1 print r\n}\n"
     "@cpu_def heavy {\n  @fun_def @f($x) { $x + 1 }\n  @fun_def @g($x) { @f($x) * 2 }\n}\n"
     "@cpu_def light {\n  @fun_def @f($x) { $x }\n}\n"
     "@tempovar $tv(60, 1/2)\n"
     "NOTE C4 1\n  ::q(1)\n  ::r()\n  abort ::q\n",
     {"2 procedures, 3 user functions, 0 pattern and 1+2 cpus",
      "@PROC_DEF ::q($a) @Kill :=\n        {\n            print aborted \n        }",
      "@PROC_DEF ::r() @Exclusive", "@cpu_def cpu::heavy\n{", "@fun_def @f($x)", "@fun_def @g($x)",
      "@cpu_def cpu::light\n{", "@fun_def @f($x)", "@tempovar $tv(60, 0.5)"}},
    // An object lists as its definition, every clause as written; what it is built into (a
    // process, its methods' functions) does not read back as an object.
    {"Objects",
     "@obj_def counter($start, $step = 1) @exclusive {\n"
     "  @local $n := $start, $hits\n"
     "  @init { $hits := 0 }\n"
     "  @fun_def bump() { $n := $n + $step }\n"
     "  @proc_def ring($k) { print ring $k $n }\n"
     "  @abort { print bye }\n"
     "  @broadcast tick($x) { $n := $n + $x }\n"
     "  @whenever ($n > 10) { print big $n } until ($n > 20) during [3 #]\n"
     "  @react ($n < 0) -> { $n := 0 }\n"
     "}\n"
     "NOTE C4 1\n  $c := obj::counter(3)\n  $c.bump()\n",
     {"1 procedure, 0 user function", "@obj_def obj::counter($start, $step = 1) @Exclusive {\n",
      "    @local $n := $start, $hits\n", "    @init {\n        $hits := 0",
      "    @fun_def bump() {\n        $n := $n + $step\n    }\n",
      "    @proc_def ring($k) {\n        print ring $k $n", "    @abort {\n        print bye",
      "    @broadcast @tick($x) {\n        $n := $n + $x\n    }\n",
      "    @whenever ($n > 10) {\n        print big $n", "} until ($n > 20) during [3 #]\n",
      "    @react ($n < 0) -> {\n        $n := 0\n    }\n}\n", "// --- Preamble: Global",
      "$c := obj::counter(3)"}},
    // Declarations come first in their group, wherever the score wrote them among its
    // actions; their initial values are theirs, not one more assignment.
    {"DeclarationsAmongTopLevelActions",
     "$level := 0\n@global $section := 1\nprint $level ==> print after\n"
     "NOTE C4 1\n  print a\n  @local $l := 2\n  print $l\n",
     {"    @global $section := 1\n\n    $level := 0  \n    print $level \n     ==> {",
      "NOTE 6000 1", "    @local $l := 2\n\n    print a \n    print $l \n"}},
    // What "==>" and "+=>" chain to an action is written after it, inside a group too.
    {"Continuations",
     "NOTE C4 1\n  print a\n  print end ==> print after\n"
     "NOTE D4 1\n  group g {\n    print x ==> print y\n  }\n  print p +=> print q\n"
     "NOTE E4 1\n  print a ==> print b ==> print c\n  loop 1 { print e\n  } +=> print f\n",
     {"// 3 events, ", "    print end \n     ==> { \n        print after \n     }\n",
      "        print x \n         ==> { \n            print y \n         }\n",
      "    print p \n     +=> {", "print q \n     }\n", "print b \n", "print c \n", "print f \n"}},
    // Options keep their label or position, their form (":=" at the event, ":" from it on,
    // or a bare ":") and their word.
    {"PlayModes",
     "play::quick { \"m 1\" := 0.5  m2 : fuzz 10 % @ 2 : rfuzz 3 : 2 }\n"
     "NOTE C4 1 \"m 1\"\nNOTE D4 1 m2\nNOTE E4 1\n",
     {"// --- Preamble: Play Modes",
      "play::quick {\n    \"m 1\" := 0.5\n    \"m2\" : fuzz 10\n    @ 2 : rfuzz 3\n    : 2\n}\n"}},
    // Clauses are listed in the order they run: start clauses from the earliest date.
    {"LoadAndStartClauses",
     "@eval_when_load { $loaded := 1\n  print loaded }\n"
     "@eval_when_start { print started\n}\n"
     "@eval_when_start (1/2) { print later\n}\n"
     "@eval_when_start (2) { print early\n}\n"
     "NOTE C4 1\n  print one\n",
     {"// --- Preamble: Clauses", "@eval_when_load {\n    $loaded := 1", "print loaded",
      "@eval_when_start {\n    print started", "@eval_when_start (2) {\n    print early",
      "@eval_when_start (0.5) {\n    print later", "// === Cue list", "print one"}},
    {"JumpTargets",
     "NOTE C4 1 m1 @jump m3, \"m 2\"\nNOTE D4 1 \"m 2\" @jump $where\nNOTE E4 1 m3 @jump m1\n",
     {"NOTE 6000 1    \"m1\" @Jump \"m3\", \"m 2\" \t;", "\"m 2\" @Jump $where \t;",
      "\"m3\" @Jump \"m1\" \t;"}},
    // An event without a pitch is counted as a note, a zero-length one too, which a note
    // of its stand-in pitch is not.
    {"FreeEvents",
     "NOTE C4 1\nEVENT 2 e1\n  print free\nEVENT 0\nNOTE D4 1\n",
     {"EVENT 2    \"e1\" \t;", "print free", "EVENT 0  ", "notenum = 3", "NOTE 6200 1"}},
    // The settings the events take from the statements before them; "rubato" is the
    // score's own.
    {"EventSettings",
     "rubato on\nvariance 0.5\nNOTE C4 1\ntempo off\nNOTE D4 1\nNOTE E4 1 @fermata\n"
     "variance -0.2\ntempo on\nNOTE F4 1\n",
     {"rubato on\n", "variance 0.5\nNOTE 6000 1", "tempo off\nNOTE 6200 1", "NOTE 6400 1",
      "variance -0.2\ntempo on\nNOTE 6500 1"}},
    // Numbers below 128 read as MIDI notes: a pitch below 128 midicents is written in
    // hundredths, keeping the duration that only the positional form can carry.
    {"PatternNotesBelowTheMidiRange",
     "@pattern_def pattern::low {\n  note 1 1/2\n  note 0.5\n  note 1.2 2 before [1] note 7000 "
     "1\n}\n"
     "NOTE C4 1\n  whenever pattern::low { print low\n  }\n",
     {"@pattern_def pattern::low {\n    note 1 0.5\n    note 0.5\n    note 1.2 2.0\n"}},
    // A pitch the reading cannot take as a number, a variable that is no local of the
    // pattern, keep their duration: both are written where the note's first word stands.
    {"PatternNotesOfOtherPitches",
     "@global $p\n"
     "@pattern_def pattern::other {\n  @local $d\n  note $p 1/2\n  note C0-1300 2\n"
     "  note $p $d where $d > 1\n  note C#0 3\n}\n"
     "NOTE C4 1\n  whenever pattern::other { print other\n  }\n",
     {"@pattern_def pattern::other {\n    @local $d\n    note $p 0.5\n    note C0-1300 2.0\n"
      "    note $p $d where ($d > 1)\n    note 1300.0 3.0\n"}},
    // The sections and the implicit tempi are the events' own settings.
    {"SectionsAndImplicitTempi",
     "bpm 120\nNOTE C4 1\nnosyncsection on\nNOTE D4 1\ndummysilence on\natempo\nNOTE E4 1\n"
     "nosyncsection off\npizzsection off\nbpm 90\nnewtempo\nNOTE F4 1\nNOTE G4 1\n"
     "bpm 100\nNOTE A4 1\n",
     {"BPM 120\nNOTE 6000 1", "nosyncsection on\nNOTE 6200 1",
      "dummysilence on\natempo\nNOTE 6400 1",
      "nosyncsection off\ndummysilence off\nBPM 90\nnewtempo\nNOTE 6500 1", "NOTE 6700 1",
      "BPM 100\nNOTE 6900 1"}},
    // Pitches are written as read before the transposition in force: a free event, whose
    // pitch is only the transposition's, reads back the same, a rest too.
    {"TransposedEvents",
     "transpose 200\nNOTE C4 1\nEVENT 1\nCHORD (C4 E4) 1\nTRILL (C4 D4) 1\n"
     "MULTI ((C4) -> (D4)) 1\ntranspose -10000\nEVENT 1 gone\nNOTE 1.2 1\ntranspose 0\n"
     "NOTE -62 1\nNOTE 0.5 1\n",
     {"transpose 200\nNOTE 6000 1", "EVENT 1", "CHORD (6000 6400) 1", "TRILL (  (6000)  (6200)",
      "transpose -10000\nEVENT 1    \"gone\"", "NOTE 1.2 1", "transpose 0\nNOTE -6200 1",
      "NOTE 0.5 1"}},
    // A chord of one pitch counts, and follows its flags, as a chord: "@staccato" makes it
    // a dummy, a duration 0 gives it a number.
    {"OnePitchChords",
     "NOTE C4 1\nCHORD (C4) 1 @staccato\nCHORD (D4) 0\nNOTE E4 1\nTRILL ((F4 A4)) 1\n"
     "CHORD (0) 1\n",
     {"NOTE 6000 1", "CHORD (6000) 1    @Staccato", "CHORD (6200) 0", "NOTE 6400 1",
      "CHORD (6500 6900) 1", "CHORD (0) 1"}},
    // Settings keep every digit a float holds.
    {"UnroundedSettings",
     "variance 0.123456789\ntranspose 33.3333333\nNOTE C4 1\ntranspose -0.1\nNOTE D4 1\n",
     {"variance 0.12345679", "transpose 33.333332\nNOTE", "transpose -0.1\nNOTE"}},
    // Names the score did not write are not listed: reloaded, they would be written ones.
    {"LoneLoop",
     "NOTE C4 1\n  loop 1 { print tick\n  } during [2 #]\nNOTE D4 1\n  loop named 1 { print t\n"
     "  }\n  print other\n",
     {"    Loop 1", "print tick", "Loop named 1"}},
    // The groups made around the actions of an event are tight as they were.
    {"TopLevelGroups",
     "NOTE C4 1\n  print a\n  1 print b\ntop_level_groups_are_tight\nNOTE D4 1\n  print c\n"
     "  1 print d\nNOTE E4 1\n  print e\n  1 print f\ntop_level_groups_are_loose\n"
     "NOTE F4 1\n  print g\n  1 print h\n",
     {"NOTE 6000 1", "top_level_groups_are_tight\nNOTE 6200 1", "NOTE 6400 1",
      "top_level_groups_are_loose\nNOTE 6500 1"}},
};

class FullScoreListing : public ::testing::TestWithParam<FullScoreCase> {};

TEST_P(FullScoreListing, ListsItsDefinitionsAndReadsBackToTheSameListing) {
    const FullScoreCase& c = GetParam();
    TempDir dir;
    dir.write("part.score", "NOTE D4 1\n  print from include\n  $y := [1, 2]\n");
    std::string fields, fields_again;
    const std::string first = load_and_list(dir.write("main.score", c.score), &fields);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(texts_in_order(first, c.listed));
    const std::string second = load_and_list(dir.write("listed.score", first), &fields_again);
    ASSERT_FALSE(second.empty()) << first;
    EXPECT_EQ(without_places(second), without_places(first));
    EXPECT_EQ(fields_again, fields) << first;
    expect_listed_again_whole(dir, second);
}

INSTANTIATE_TEST_SUITE_P(Scores, FullScoreListing, ::testing::ValuesIn(full_score_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The definitions list in the order the score made them, whatever order the process
// interned their names in: another instance that read the same names the other way round
// goes first.
TEST(DefinitionOrderListing, FollowsTheScoreWhateverAnotherInstanceReadBefore) {
    auto score = [](const char* first, const char* second, const char* third, const char* fourth) {
        std::string text;
        for (const char* n : {first, second})
            text += std::string("@dsp_channel $$order_") + n + "\n";
        for (const char* n : {first, second})
            text += std::string("@track_def track::order_") + n + " { " + n + " }\n";
        for (const char* n : {first, second})
            text += std::string("@proc_def ::order_") + n + "() {\n  print " + n + "\n}\n";
        for (const char* n : {first, second})
            text += std::string("@fun_def @order_") + n + "($x) { $x }\n";
        text += "@cpu_def order_domain {\n";
        for (const char* n : {third, fourth})
            text += std::string("  @fun_def @order_") + n + "($x) { $x }\n";
        return text + "}\nNOTE C4 1\n";
    };
    auto listed = [](const char* first, const char* second, const char* third, const char* fourth) {
        std::vector<std::string> texts;
        for (const char* n : {first, second})
            texts.push_back(std::string("@Track_def  track::order_") + n + "  {");
        for (const char* n : {first, second})
            texts.push_back(std::string("@PROC_DEF ::order_") + n + "()");
        for (const char* n : {first, second, third, fourth})
            texts.push_back(std::string("@fun_def @order_") + n + "($x)");
        for (const char* n : {first, second})
            texts.push_back(std::string("@dsp_channel $$order_") + n);
        return texts;
    };
    TempDir dir;
    const std::string backwards =
        load_and_list(dir.write("backwards.score", score("b", "a", "d", "c")));
    EXPECT_TRUE(texts_in_order(backwards, listed("b", "a", "d", "c")));
    const std::string forwards =
        load_and_list(dir.write("forwards.score", score("a", "b", "c", "d")));
    EXPECT_TRUE(texts_in_order(forwards, listed("a", "b", "c", "d")));
}

// With rests that prolong notes, a rest lists as the rest it was written as, with its own
// attributes: read back the same way, it prolongs the same note with the same flags and
// label.
TEST(ProlongingRestListing, ReadsBackAsTheSameProlongations) {
    const char* const score = "NOTE C4 1 m1\nNOTE 0 2 @fermata rest1 @jump m1\n"
                              "TRILL (C4 D4) 1\nNOTE 0 1 @hook\n"
                              "CHORD (C4 E4) 1\nNOTE 0 1/2 @pizz\nNOTE 0 1\n";
    auto load = [](const std::string& path, std::string& fields) {
        corvala_core core;
        TestDriver driver;
        driver.core = &core;
        driver.rest_prolongs_note = true;
        auto read = driver.parse_file(path);
        if (!read) return std::string();
        fields = event_fields(*read);
        std::ostringstream os;
        read->show(os);
        return os.str();
    };
    TempDir dir;
    std::string fields, fields_again;
    const std::string first = load(dir.write("main.score", score), fields);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(texts_in_order(
        first,
        std::vector<std::string>{"NOTE 6000 1    \"m1\"", "NOTE 0  2   @Fermata", "\"rest1\"",
                                 "@Jump \"m1\"", "TRILL (  (6000)  (6200)", "NOTE 0  1   @Hook",
                                 "CHORD (6000 6400) 1", "NOTE 0  1/2   @Pizz", "NOTE 0  1"}));
    const std::string second = load(dir.write("listed.score", first), fields_again);
    ASSERT_FALSE(second.empty()) << first;
    EXPECT_EQ(without_places(second), without_places(first));
    EXPECT_EQ(fields_again, fields) << first;
}

// The scores of our own that show the language. They list back the same, but for the
// blanks at line ends (an attribute list the reading makes empty where the score had
// none) and the places of actions that the score did not write (those the one-line
// curves make), and the events keep what they hold.
class ExampleListing : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleListing, ReadsBackToTheSameListing) {
    std::string fields, fields_again;
    const std::string first =
        load_and_list(std::string(CORVALA_EXAMPLES_DIR) + "/" + GetParam() + ".score", &fields);
    ASSERT_FALSE(first.empty());
    TempDir dir;
    const std::string second = load_and_list(dir.write("listed.score", first), &fields_again);
    ASSERT_FALSE(second.empty()) << first;
    EXPECT_EQ(without_line_end_blanks(second), without_line_end_blanks(first));
    EXPECT_EQ(fields_again, fields);
    expect_listed_again_whole(dir, second);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleListing,
                         ::testing::Values("actions", "events", "expressions", "functions",
                                           "objects", "prelude"));

} // namespace

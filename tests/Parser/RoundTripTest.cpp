// A whole score (events, actions, definitions, macros, includes) lists itself back, and
// the listing loads again to the same listing.
#include "GrammarFixture.h"
#include "Support/EventFields.h"
#include "Support/TextsInOrder.h"

#include "Exp/Functions/ExternalDefinitions.h"
#include "Tree/DefinitionListing.h"
#include "Tree/ScoreOwner.h"

#include <regex>

namespace {

// What a score lists of itself: the functions it defines, the rules, DSP declarations and
// script of the preamble, then each written event with its actions. The start event is the
// score's own and is not written; the comments the listing adds (";" to the line end),
// blanks at line ends and the numbers of hidden names vary from load to load and are left
// out.
std::string listing(const corvala_core& core, const Score& score,
                    const std::vector<std::string>& functions) {
    std::ostringstream os;
    for (const std::string& name : functions) {
        const FunctionDefinition* f = core.global_environment()->get_function(name);
        if (const auto* declared = dynamic_cast<const ScoreExternalFunction*>(f))
            declared->show_declaration(os);
        else if (f)
            f->show(os);
        os << "\n";
    }
    ListingPreamble pre;
    list_environment_definitions(*core.global_environment(), pre);
    for (const auto* section : {&pre.rules, &pre.dsps, &pre.scripts})
        for (const std::string& item : *section)
            os << item << "\n";
    const auto& events = score.events();
    for (std::size_t i = 1; i < events.size(); ++i) {
        if (events[i]->scoretempochange()) os << "BPM " << 60 / events[i]->ScoreTempo() << "\n";
        events[i]->show(os);
    }
    std::string text = std::regex_replace(os.str(), std::regex("[ \t]*(;[^\n]*)?\n"), "\n");
    return std::regex_replace(text, std::regex("__anonymous[0-9]+"), "__anonymous");
}

struct RoundTripCase {
    const char* name;
    const char* main_score;
    std::vector<std::string> functions;
    // Texts the first listing must hold, and texts it must not.
    std::vector<std::string> listed;
    std::vector<std::string> not_listed;
};

const RoundTripCase round_trip_cases[] = {
    {"DefinitionsMacrosIncludesAndActions",
     "@macro_def twice($x) { (2 * $x) }\n"
     "@fun_def @half($a) { $a / 2 }\n"
     "bpm 60\n"
     "NOTE C4 1\n"
     "  print hello @twice(3)\n"
     "  $x := @half(8)\n"
     "  group g @tight {\n    print a\n    1/2 print b\n  }\n"
     "@insert part.score\n"
     "NOTE E4 1/2\n"
     "  loop 1 { print tick $x\n  } during [3 #]\n"
     "  whenever ($x > 10) { print big\n  }\n"
     "  if ($x) { print yes\n  } else { print no\n  }\n"
     "  switch ($x) { case 1: print one\n  }\n"
     "  2 abort g\n"
     "  $y[0] += 1 @local\n",
     {"@half"},
     {"print hello 6", "print from include"},
     {}},
    // A label is listed once, and quoted so that blanks, keywords, numbers and quotes in it
    // read back as the same label.
    {"EventLabels",
     "NOTE C4 1 first\n"
     "  print one\n"
     "CHORD (C4 E4) 1 \"second bar\"\n"
     "NOTE 0 1 rest_label\n"
     "TRILL (C4 D4) 1 \"loop\"\n"
     "MULTI ((C4 D4) -> (E4)) 1 7\n"
     "NOTE D4 1 \"say \\\"hi\\\"\" @hook\n",
     {},
     {"\"first\"", "\"second bar\"", "\"rest_label\"", "\"loop\"", "\"7\"", "\"say \\\"hi\\\"\""},
     {"first   first", "\"first\" first", "first \"first\""}},
    // The index variables are the loop's own; listed, they would be declared twice on reload.
    {"Forall",
     "NOTE C4 1\n"
     "  forall $i in [1, 2, 3] { print $i\n  }\n"
     "  forall $k, $v in [10, 20] {\n    @local $w := $v\n    print $k $w\n  }\n",
     {},
     {"Forall $i", "Forall $k, $v", "@local $w"},
     {"@local $i", "@local $v", "@local $k", "$i := 0", "$k := 0"}},
    // Member and block access, signal channels and interpolated-map literals.
    {"MembersAndMaps",
     // A channel is read after its declaration, which a listing writes after the
     // functions: an event's action reads it.
     "@dsp_channel $$sig\n"
     "@fun_def @m($a, $t) {\n"
     "  [$a.$x + 1, $a.m(1, 2).$y, $t.tempo, g::$z,\n"
     "   nim { 0 0, 1 10 cubic, @2 0 }, nim { 0, 0 1 10, 5 1 0 }, nim { ++, --(2, 3) },\n"
     "   nim { *(1), \\\\(1, 2, 3), = } ]\n"
     "}\n"
     "@external_def @ext(\"int\", \"double\") -> \"double\" = \"return x * 2\"\n"
     "NOTE C4 1\n"
     "  print @m(0, 0)\n"
     "  $s := $$sig\n",
     {"@m", "@ext"},
     {"$t.tempo", "g::$z", "$$sig", "NIM {", "@external_def @ext(\"int\", \"double\")"},
     {}},
    // ODE curves: the derivative, the parameters before the events, every kind of event
    // and both crossing directions read back as written.
    {"OdeCurves",
     "@fun_def @f($t, $x, $p) { -$x }\n"
     "@fun_def @g($t, $x, $p) { $x }\n"
     "@fun_def @r($t, $x, $p) { 0 }\n"
     "NOTE C4 1\n"
     "  curve c @grain 0.1 {\n"
     "    $x = [1.0]\n"
     "    $x' = @f[$RNOW, $x] + implicit::@g[$RNOW, $x]\n"
     "    tolR = 0.001 order = 2 dim = 1 async = 2 impure = false verbose = true\n"
     "    whenever $x =>= 0.5 { $x = @r[$RNOW, $x] }\n"
     "    whenever $x =<= 0.1 { $x' = implicit::@g[$RNOW, $x] }\n"
     "    whenever $x = 0.2 { $x' = @f[$RNOW, $x] $x = @r[$RNOW, $x] }\n"
     "    whenever 0.3 = $x { print crossed\n }\n"
     "  }\n"
     "  curve d @grain 0.1 { $x' = @g[$NOW, $x] $x = [0.0, 1.0] signatures = [\"double\"] }\n",
     {"@f", "@g", "@r"},
     {"$x' = explicit::@f[$RNOW, $x] + implicit::@g[$RNOW, $x]", "tolR = 0.001", "order = 2",
      "dim = 1", "async = 2", "pure = true", "verbose = true",
      "whenever $x =>= 0.5 { $x = @r[$RNOW, $x] }", "whenever $x =<= 0.1 {\n",
      "$x' = implicit::@g[$RNOW, $x]\n", "whenever $x == 0.2 {\n",
      "$x' = explicit::@f[$RNOW, $x]\n", "$x = @r[$RNOW, $x]\n", "print crossed",
      "$x' = explicit::@g[$NOW, $x]", "signatures = "},
     {"=<= 0.5", "=>= 0.1"}},
    // Rules, callbacks, signal declarations and the script come before the events that use
    // them.
    {"RulesDspAndScripts",
     "@fun_def @up($s) { $s + \"!\" }\n"
     "@symbol_def { pi -> 3.14, \"x[0-9]+\" -> @up, tau -> 2 * 3.14 }\n"
     "@message_def out := @up\n"
     "@message_def \"other out\" := tab [1, 2]\n"
     "@dsp_inlet $$in\n@dsp_outlet $$out\n@dsp_cvar $$k\n@dsp_channel $$l\n"
     "@dsp_def dsp::n($$a:2 3, $gain) : (1) := dsp::sum(0.5, \"low\")\n"
     "@script_def { print ready\n  $x := 1\n}\n"
     "@script_def { print set\n}\n"
     "@global $g\n"
     "NOTE C4 1\n"
     "  patch p { }\n"
     "  curve c @grain 0.1 { $$k { {0} 1 {1} } }\n"
     "  print pi x12\n",
     {"@up"},
     {"@symbol_def { pi -> 3.14 }\n@symbol_def { \"x[0-9]+\" -> @up }\n@symbol_def { tau -> 6.28 }",
      "@message_def \"other out\" := TAB[1, 2]\n@message_def \"out\" := @up", "@dsp_channel $$l",
      "@dsp_def dsp::n($$a:2 3, $gain) : (1) := dsp::sum(0.5, \"low\")",
      "@script_def {\n    print ready\n    $x := 1\n    print set\n}", "patch p"},
     {}},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, AScoreListsItselfAndTheListingLoadsToTheSameListing) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    dir.write("part.score", "NOTE D4 1\n  print from include\n  $y := [1, 2]\n");
    const std::string path = dir.write("main.score", c.main_score);

    corvala_core first_core;
    TestDriver first;
    first.core = &first_core;
    auto score = first.parse_file(path);
    ASSERT_NE(score, nullptr);
    const std::string first_listing = listing(first_core, *score, c.functions);
    for (const std::string& text : c.listed)
        EXPECT_NE(first_listing.find(text), std::string::npos) << text << "\n" << first_listing;
    for (const std::string& text : c.not_listed)
        EXPECT_EQ(first_listing.find(text), std::string::npos) << text << "\n" << first_listing;

    corvala_core second_core;
    TestDriver second;
    second.core = &second_core;
    auto again = second.parse_string(first_listing);
    ASSERT_NE(again, nullptr) << first_listing;
    EXPECT_EQ(listing(second_core, *again, c.functions), first_listing);
}

INSTANTIATE_TEST_SUITE_P(Scores, RoundTrip, ::testing::ValuesIn(round_trip_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pattern is listed as a string with the escapes the scanner decodes: reloaded, it
// matches the same symbols.
TEST(RoundTripPreamble, APatternRuleMatchesTheSameSymbolsAfterTheReload) {
    const char* const score = "@fun_def @up($s) { $s + \"!\" }\n"
                              "@symbol_def { \"x[0-9]+\\\\.\\\"y\" -> @up }\n"
                              "NOTE C4 1\n";
    auto value_of = [](const corvala_core& core, const char* symbol) {
        Value v;
        if (!core.global_environment()->eval_symbol(v, symbol)) return std::string("<none>");
        std::ostringstream os;
        v->show(os);
        return os.str();
    };
    corvala_core first_core;
    TestDriver first;
    first.core = &first_core;
    auto score_read = first.parse_string(score);
    ASSERT_NE(score_read, nullptr);
    const std::string first_listing = listing(first_core, *score_read, {"@up"});
    EXPECT_NE(first_listing.find("@symbol_def { \"x[0-9]+\\\\.\\\"y\" -> @up }\n"),
              std::string::npos)
        << first_listing;

    corvala_core second_core;
    TestDriver second;
    second.core = &second_core;
    ASSERT_NE(second.parse_string(first_listing), nullptr) << first_listing;
    for (const char* symbol : {"x12.\"y", "x12x\"y", "x.\"y"})
        EXPECT_EQ(value_of(second_core, symbol), value_of(first_core, symbol)) << symbol;
    EXPECT_EQ(value_of(second_core, "x12.\"y"), "\"x12.\\\"y!\"");
}

// An instance with named inputs: each event listens on the one that "@inlet" named last,
// and the listing names it again where it changes.
TEST(RoundTripSettings, EachEventListensOnTheSameInputAfterTheReload) {
    struct WithInputs : ScoreOwner {
        std::map<std::string, int> inputs{{"flute", 1}, {"violin", 2}};
        const std::map<std::string, int>* inlet_table() const override { return &inputs; }
    } owner;
    const char* const score = "NOTE C4 1\n@inlet violin\nNOTE D4 1\n@inlet unknown\nNOTE E4 1\n"
                              "@inlet flute\nNOTE F4 1\n";
    auto list = [](const Score& read) {
        std::ostringstream os;
        read.show(os);
        return std::regex_replace(os.str(), std::regex("line [0-9]+|l\\.[0-9:-]+"), "");
    };
    corvala_core first_core;
    TestDriver first;
    first.core = &first_core;
    auto read = first.parse_string(score, &owner);
    ASSERT_NE(read, nullptr);
    const std::string listed = list(*read);
    EXPECT_TRUE(texts_in_order(
        listed, std::vector<std::string>{"NOTE 6000 1", "@inlet violin\nNOTE 6200 1", "NOTE 6400 1",
                                         "@inlet flute\nNOTE 6500 1"}));

    corvala_core second_core;
    TestDriver second;
    second.core = &second_core;
    auto again = second.parse_string(listed, &owner);
    ASSERT_NE(again, nullptr) << listed;
    EXPECT_EQ(event_fields(*again), event_fields(*read));
    EXPECT_EQ(list(*again), listed);
}

} // namespace

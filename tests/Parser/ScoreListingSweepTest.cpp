// Every score our suites load lists itself, and the listing loads again, without an
// error, to the same listing and the same events: the snippets below are gathered from
// the grammar, action, definition and round-trip suites, one of a kind, and the parser's
// fuzzing seeds are read from the source tree (the example scores have their own round
// trip).
#include "FullListing.h"
#include "ScanFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Snippet {
    const char* name;
    const char* score;
};

const Snippet snippets[] = {
    {"EventsOfEveryKind", "BPM 60\nNOTE 60 1 first\nCHORD (C4 E4) 1/2 @hook\nTRILL (60 (62 64)) 1\n"
                          "MULTI ((60 64) -> (62 65)) 1\nEVENT 3 last\n"},
    {"OnePitchChords", "NOTE C4 1\nCHORD (C4) 1 @staccato\nCHORD (D4) 0\nTRILL ((F4 A4)) 1\n"
                       "CHORD (0) 1 @pizz\n"},
    {"RestsAndGraceNotes", "NOTE C4 1\nNOTE 0 1 @fermata rest\nNOTE D4 0\nNOTE -62 1\n"
                           "NOTE 0 1/2 @hook @nosync\n"},
    {"OptionalAttributes",
     "NOTE C4 1 @attr::color := \"red\"\nNOTE D4 1 @attr::{ a, b := 2, \"c d\" := [1, 2] }\n"},
    {"MessagesWithStrings", "NOTE C4 1\n  \"q\\\"uote\" 0\n  \"a b\" \"two\\nlines\" \"t\\tab\"\n"
                            "  print \"say \\\"hi\\\"\"\n"},
    {"Floats", "NOTE C4 1\n  print 1e17 1234567.0 0.123456789 2.0 -0.0 1e-7\n"
               "  $x := [0.1, 1.0e+20]\n"},
    {"CurveEndClauses",
     "NOTE 60 1\n"
     "  curve c @grain 0.5 { $x { {0} 2 {10} @type := @exp 1 {3} } } until ($stop)\n"
     "  curve d @grain 0.25 { $a, $b : $m } during [2 #]\n"
     "  curve e @grain 0.1 { $y { {0} 1 {1} } } during [3]\n"},
    {"ForallInAFunction", "@fun_def @main() { @local $r := []\n"
                          " forall $k in [0, 1, 2] { $r := $r.concat([$k]) }\n $r }\n"
                          "@fun_def @two() { forall $k in [1] { $a := $k\n $b := $k } }\n"},
    {"GroupsLoopsAndReactions",
     "NOTE 60 1\n  group g @tight {\n    print a\n    1/2 print b\n  } until ($x > 2)\n"
     "  loop l 1/4 { print tick } during [4 #]\n"
     "  whenever w ($x = 4) { print four } during [1 #]\n"
     "  if ($x) { print yes } else { print no }\n"
     "  switch ($x) { case 0: print zero\n case 1: print one }\n"
     "  forall $i in [1, 2, 3] { print $i }\n  2 abort g\n  kill l\n"},
    {"Attributes", "NOTE 60 1\n  print a @guard $x > 0, @latency := 2\n"
                   "  print b @local @immediate\n  group h @loose @exclusive { print c }\n"},
    {"SynchronisationAndTargets",
     "NOTE 60 1 e1\n  group g @tight := { e1 } { print a }\n"
     "  group h @target [2 #] @sync $x @tempo_min 10 { print b }\n"
     "  group i @target (0.5 %% 4) { print c }\n  group j @target (2) { print d }\n"
     "  loop 1 @coef 0.5 { print e }\n  group k @linear_catch_up { print f }\n"},
    {"TempoVariables", "@tempovar $v(60, 1/2)\nNOTE 60 1\n  let $v.tempo := 90\n"},
    {"OscHandling", "NOTE 60 1\n  oscrecv rx 5000 \"/x\" $a @handling_int64\n"
                    "  oscrecv ry 5001 \"/y\" $b @handling_tab $t\n"},
    {"Osc", "NOTE 60 1\n  oscsend tx localhost : 5000 \"/x\"\n  oscrecv rx 5000 \"/x\" $a, $b\n"
            "  tx 1 2\n"},
    {"Definitions", "@macro_def twice($x) { (2 * $x) }\n@fun_def @half($a) { $a / 2 }\n"
                    "@proc_def ::p($a) { print $a }\n@track_def track::t { print }\n"
                    "NOTE C4 1\n  print @twice(3) @half(5)\n  ::p(1)\n"},
    {"TempoAndSettings", "bpm 72\nvariance 0.2\nNOTE C4 1\nbpm 120 @modulate\ntranspose 100\n"
                         "NOTE D4 1\ntempo off\nNOTE E4 1\n"},
};

// The listing of a score, then of the listing read back: no error, the same text but for
// what changes from one load to the next, the same events.
void expect_round_trip(const std::string& score) {
    TempDir dir;
    dir.write("part.score", "NOTE D4 1\n  print from include\n");
    std::string fields, fields_again;
    const std::string first = load_and_list(dir.write("main.score", score), &fields);
    ASSERT_FALSE(first.empty()) << score;
    const std::string second = load_and_list(dir.write("listed.score", first), &fields_again);
    ASSERT_FALSE(second.empty()) << first;
    EXPECT_EQ(without_line_end_blanks(second), without_line_end_blanks(first));
    EXPECT_EQ(fields_again, fields) << first;
}

class SnippetListing : public ::testing::TestWithParam<Snippet> {};

TEST_P(SnippetListing, ReadsBackToTheSameListingAndEvents) {
    expect_round_trip(GetParam().score);
}

INSTANTIATE_TEST_SUITE_P(Suites, SnippetListing, ::testing::ValuesIn(snippets),
                         [](const auto& info) { return std::string(info.param.name); });

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parser's seeds whose first byte chooses a score text (the fuzzer's road 0) and that
// load: the others are there for their errors.
std::vector<std::string> loading_seeds() {
    std::vector<std::string> seeds;
    const std::filesystem::path folder =
        std::filesystem::path(CORVALA_EXAMPLES_DIR) / ".." / "fuzz" / "corpus" / "parser";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string seed = read_file(entry.path());
        if (seed.empty() || ((static_cast<unsigned char>(seed[0]) ^ '0') % 3) != 0) continue;
        TempDir dir;
        if (!load_and_list(dir.write("seed.score", seed.substr(1))).empty())
            seeds.push_back(seed.substr(1));
    }
    return seeds;
}

TEST(SeedListing, EveryLoadingSeedReadsBackToTheSameListingAndEvents) {
    const std::vector<std::string> seeds = loading_seeds();
    EXPECT_GE(seeds.size(), 3u);
    for (const std::string& seed : seeds) {
        SCOPED_TRACE(seed);
        expect_round_trip(seed);
    }
}

} // namespace

// What a score reports, played by the command-line host on the real object: the texts,
// their order and their kind, the object each goes to, and the scope each names when a
// timed action raises it, whatever the clock.
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../Platform/TempDir.h"
#include "../../Support/TextsInOrder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace corvala_host;

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome play(const std::string& score_text, std::vector<std::string> extra = {}) {
    TempDir dir;
    const std::string score = dir.write("piece.score", score_text);
    std::vector<std::string> args = {"play", score, "--tail", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    const int status = run_host(args, out, err, real);
    return {status, out.str() + err.str()};
}

bool mentions(const std::string& out, const std::string& part) {
    return out.find(part) != std::string::npos;
}

struct ReportCase {
    const char* what;
    std::string score;
    // Output texts, in this order (a line is "<date> <kind> \"<text>\"").
    std::vector<std::string> expected;
    // Texts that must not appear.
    std::vector<std::string> absent;
};

// Reports raised by a timed action name the object (a warning is the object's "warn",
// not a global post) and the scope it runs in, under both clocks.
TEST(ScoreReports, ATimedActionReportsToItsObjectWithItsScope) {
    const std::string score = "$x := 3\n"
                              "$f := 2.5\n"
                              "NOTE C4 1\n"
                              "  GROUP g {\n"
                              "    0.25 oscoff $x\n"
                              "    0.25 abort \"inner\" of $f\n"
                              "    0.25 loop lp 0.25 { abort \"inner\" of $f } during [2 #]\n"
                              "  }\n"
                              "NOTE D4 3\n";
    for (const char* clock : {"--fast", "--realtime"}) {
        SCOPED_TRACE(clock);
        const Outcome r = play(score, {clock});
        EXPECT_TRUE(texts_in_order(
            r.out, std::vector<std::string>{
                       "error \"OscOff: $x: command name must be a string (got a Int)\"",
                       "error \"    current scope: g\"", "error \"    at line 5",
                       "warn \"abort of : cannot abort '2.5'\"",
                       "warn \"    abort of : bad argument at line 6",
                       // The loop's second iteration is a wake-up of its own.
                       "warn \"abort of : cannot abort '2.5'\"",
                       "warn \"    abort of : bad argument at line 7",
                       "warn \"abort of : cannot abort '2.5'\"",
                       "warn \"    abort of : bad argument at line 7"}));
        EXPECT_FALSE(mentions(r.out, "post \"WARNING")) << r.out;
    }
}

TEST(ScoreReports, ScoresReportAsTheirObjectSays) {
    const ReportCase cases[] = {
        {"an abort of a process that is not defined",
         "NOTE C4 1\n  abort ::Nope\nNOTE D4 1\n",
         {"error \"abort: non existant proc :::Nope at line 2"},
         {}},
        {"a tempo of zero",
         "BPM 0\nNOTE C4 1\n",
         {"error \"Parser: Incorrect BPM specification '0'\"",
          "error \"Invalid BPM specification '0.000000'\""},
         {}},
        {"an empty group",
         "NOTE C4 1\n  GROUP e { } ==> said after_empty\nNOTE D4 1\n  said other\n",
         {"recv said other"},
         {"recv said after_empty"}},
        {"a process called twice, verbose",
         "@proc_def ::P() {\n  said p\n}\nNOTE C4 1\n  ::P()\n  ::P()\nNOTE D4 1\n",
         {"recv said p", "recv said p"},
         {"redefining label"}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = play(c.score, {"--verbosity", "1", "--receive", "said"});
        EXPECT_TRUE(texts_in_order(r.out, c.expected));
        for (const std::string& a : c.absent)
            EXPECT_FALSE(mentions(r.out, a)) << a << "\n" << r.out;
    }
}

// The predicted tempo of an eased map starts with a straight piece and is cut where the
// horizon falls: one approximation note per cut, none for the pieces kept whole.
TEST(ScoreReports, AnEasedMusicianTempoIsCutOnceAtTheHorizon) {
    const Outcome r = play("NOTE C4 1\n"
                           "  corvala::musician_tempo (NIM { 0 60, 8 120 \"quad\" })\n"
                           "NOTE D4 1\nNOTE E4 1\n");
    EXPECT_TRUE(mentions(r.out, "post \"Aproximate keep_before in NIM\"")) << r.out;
    EXPECT_FALSE(mentions(r.out, "Aproximate slice")) << r.out;
}

// The host plays what the object accepted: a curve refused once the score is read stays
// in the score, the load succeeds, and the rest of the score plays.
TEST(ScoreReports, ARefusedCurveLeavesTheScoreLoadedAndPlayed) {
    const Outcome r = play("@fun_def @decay($t, $y, $ydot) {\n"
                           "    $ydot[0] := -$y[0]\n"
                           "    0\n"
                           "}\n"
                           "$y := [0.0]\n"
                           "NOTE 60 2\n"
                           "  curve c @grain := 0.25s, @action := { print y $y } {\n"
                           "    $y' = @decay[$RNOW, $y]\n"
                           "    $y = 1.0\n"
                           "  }\n"
                           "  1 said after\n"
                           "NOTE 62 1\n",
                           {"--receive", "said"});
    EXPECT_TRUE(texts_in_order(
        r.out, std::vector<std::string>{"error \"OdeCurve c: initial y value is not a tab\"",
                                        "post \"Score loaded succesfully", "recv said after"}));
    EXPECT_FALSE(mentions(r.out, "did not load")) << r.out;
}

} // namespace

/*
 * Compares the text a score writes about itself, namely the cue list, the anchor tables, the
 * notation export and the listener view, with expected strings, some of them to the character. A
 * score is filled through a Script, in most cases finalised, and then printed. What comes before
 * the cue list is drawn from the owner's listing_preamble(), and with a null owner those fields
 * stay blank. Printing also uses tab, which outlives a single listing, so the tests that hold a
 * listing against fixed text reset it first.
 */
#include "ScoreFixture.h"
#include "Support/TextsInOrder.h"

#include "Base/Tabulation.h"
#include "Tree/Action.h"

#include <sstream>
#include <thread>

using namespace tt;

namespace {

// An action with a fixed beat and a count of 2, so that a total of 2 shows that countActions() was
// asked and not that actions were tallied one by one.
struct Named : Action {
    Named(std::string name, int line_number, double beat)
        : Action(std::move(name), line(line_number)), beat(beat) {}
    double beatpos_in_score() const override { return beat; }
    int countActions() const override { return 2; }
    double beat;
};

// bpm 120, a labelled note, a note, bpm 60, a note.
void two_tempi(Score& score) {
    // The score is left unfinalised: two callers finalise it themselves, while the notation export
    // reads it as it is.
    Script s(score);
    score.parsing_bpm(120);
    s.note(60, 1, attrs({label("m1")}));
    s.note(62, 1);
    score.parsing_bpm(60);
    s.note(64, 1);
}

std::string listing(const Score& score) {
    std::ostringstream os;
    score.show(os);
    return os.str();
}

} // namespace

TEST(ScoreListing, CueListAndAnchors) {
    Score score(nullptr, "one.txt", false, false);
    Script(score).note(60, 1, attrs({label("m1")}));
    score.finalizeParsing();
    // Indentation left over from earlier printing on this thread would shift the expected text.
    tab = Tabulation();
    // The start rest is written as a comment line with index 0 and is left out of the count, hence
    // 1 event. The note follows with its pitch converted from 60 to 6000.
    EXPECT_EQ(listing(score),
              "// \n//    \n//    , \n//\n// SCORE: one.txt\n"
              "// 1 event, 0 action, 0 macro, 0 track, 0 procedure, 0 user function, 0 pattern "
              "and 1+0 cpu\n\n\n"
              "// --- Preamble: Global Variables -------------------------------------\n\n"
              "// @global   \n\n\n"
              "\n// === Cue list =======================================================\n\n"
              "// BPM 60\n"
              "// NOTE 0  0  \t; beatcum = 0 IOI = 0 ScoreTempo = 1 index/cuenum = 0 notenum = 0 "
              "variance = 0.3 Jumps = no\n"
              "NOTE 6000 1    \"m1\" \t; beatcum = 0 IOI = 1 ScoreTempo = 1 index/cuenum = 1 "
              "notenum = 1 variance = 0.3 Jumps = no \t line 1\n"
              "\n\n"
              "/* --- Event-anchor -----------------------------------------------\n\n"
              "   m1: event m1 at 0  l.1:1-10\n"
              "\n * ---------------------------------------------------------------- */\n"
              "\n\n// === end ============================================================\n\n");
}

TEST(ScoreListing, AnchorTableWithActionsOnly) {
    Score score(nullptr, "a.txt", false, false);
    // The second name has the form of a generated one: its line in the table keeps the label k but
    // shows a blank where the action's name would stand.
    Named a("g", 4, 2.5), anonymous("__anonymous1_x", 5, 1);
    score.register_label("g", &a);
    score.register_label("k", &anonymous);
    std::ostringstream os;
    score.print_labels(os);
    EXPECT_EQ(os.str(),
              "/* --- Action-anchor ----------------------------------------------\n\n"
              "   g: action g at [unitialized date]  l.4:1-10\n"
              "   k: action  at [unitialized date]  l.5:1-10\n"
              "\n * ---------------------------------------------------------------- */\n");
    Score empty(nullptr, "e.txt", false, false);
    std::ostringstream none;
    empty.print_labels(none);
    EXPECT_EQ(none.str(),
              "\n/* ---------------------------------------------------------------- */\n");
}

// Anchors are listed in the order of their labels, whatever the order they were read in.
TEST(ScoreListing, AnchorsInLabelOrder) {
    Score score(nullptr, "a.txt", false, false);
    Script s(score);
    for (const char* name : {"m2", "b", "m10", "a"})
        s.note(60, 1, attrs({label(name)}));
    Named z("z", 4, 2.5), c("c", 5, 1), y("y", 6, 3);
    for (Named* a : {&z, &c, &y})
        score.register_label(a->name, a);
    std::ostringstream os;
    score.print_labels(os);
    // Labels are compared as text, so m10 comes before m2. Events and actions form separate lists,
    // events first, each sorted on its own, which is why c follows m2 here.
    const char* const in_order[] = {"   a: event",  "   b: event",  "   m10: event", "   m2: event",
                                    "   c: action", "   y: action", "   z: action"};
    EXPECT_TRUE(texts_in_order(os.str(), in_order));
}

TEST(ScoreListing, OneEventAndTheActionCount) {
    Score score(nullptr, "c.txt", false, false);
    two_tempi(score);
    score.finalizeParsing();
    // The second note sits at beat 1, and bpm 120 gives it a period of 60 / 120 = 0.5.
    EXPECT_EQ(score.print_event(2),
              "NOTE 6200 1   \t; beatcum = 1 IOI = 1 ScoreTempo = 0.5 index/cuenum = 2 notenum = 2 "
              "variance = 0.3 Jumps = no \t line 2\n");
    EXPECT_EQ(score.print_event(9), "");
    EXPECT_EQ(score.CountActions(), 0);
    score.events()[1]->attach_action(new Named("x", 1, 0));
    EXPECT_EQ(score.CountActions(), 2);
    EXPECT_EQ(score.nextAction(0), 1);
    EXPECT_EQ(score.nextAction(1), 0);
}

TEST(ScoreListing, NotationExportWithTempoMarkers) {
    Score score(nullptr, "b.txt", false, false);
    std::vector<std::string> lines;
    score.bach_score(lines);
    EXPECT_TRUE(lines.empty());
    two_tempi(score);
    score.bach_score(lines);
    // Times count 1000 for each beat and do not follow the tempo: the third note, after two beats,
    // stands at 2000 although bpm 120 applies to the first two. A tempo marker comes before the
    // chord at the same time.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "addmarker 0 () tempo (1/2 120)",
                         "addchord (0 (6000 1000 64) (name m1) 0)",
                         "addchord (1000 (6200 1000 64) 0)",
                         "addmarker 2000 () tempo (1/2 60)",
                         "addchord (2000 (6400 1000 64) 0)",
                     }));
}

// Scores built and listed on two threads at once give what one thread alone gives: the
// cursors, tables and printing state belong to each score and each thread.
TEST(ScoreListing, TwoScoresOnTwoThreads) {
    // Builds owner, score and script inside the call, so two threads running it share nothing
    // through the lambda.
    auto build_and_list = [] {
        FakeOwner owner;
        Score score(&owner, "t.txt", false, false);
        Script s(score);
        for (int i = 0; i < 200; ++i) {
            // The tempo runs through 60 to 66 and changes for each pair of events, which fills the
            // tempo table along with the labels.
            score.parsing_bpm(static_cast<float>(60 + i % 7));
            s.note(60 + i % 12, 0.5, attrs({label("L" + std::to_string(i))}));
            s.trill({{60}, {62}}, 0.25);
        }
        score.finalizeParsing();
        return listing(score);
    };
    const std::string alone = build_and_list();
    std::string first, second;
    std::thread a([&] { first = build_and_list(); });
    std::thread b([&] { second = build_and_list(); });
    // The strings may be read only after both threads have ended; until then each is written by
    // its own thread.
    a.join();
    b.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

// An owner that lists definitions, as an instance does.
struct Defining : FakeOwner {
    ListingPreamble pre;
    ListingPreamble listing_preamble() const override { return pre; }
};

TEST(ScoreListing, PreambleCountsSectionsAndGlobalColumns) {
    Defining owner;
    owner.pre.header = "Corvala~";
    owner.pre.credits = "credits";
    owner.pre.version = "v1";
    owner.pre.build_date = "today";
    owner.pre.tracks = {"@Track_def  a  {\n}", "@Track_def  b  {\n}"};
    // The listing sorts these by name, four to a row, so $e opens a second one. The number 6 puts
    // 5: in front of $c, while 11 adds no prefix.
    owner.pre.globals = {{"$e", 11}, {"$b", 11}, {"$a", 11},
                         {"$d", 11}, {"$c", 6},  {"$__anonymous1_x", 11}};
    Score score(&owner, "p.txt", false, false);
    Script(score).note(60, 1);
    score.finalizeParsing();
    tab = Tabulation();
    const std::string text = listing(score);
    const std::string head = text.substr(0, text.find("\n// === Cue list"));
    EXPECT_EQ(head, "// Corvala~\n//    credits\n//    v1, today\n//\n// SCORE: p.txt\n"
                    "// 1 event, 0 action, 0 macro, 2 tracks, 0 procedure, 0 user function, 0 "
                    "pattern and 1+0 cpu\n\n\n"
                    "// --- Preamble: Tracks -------------------------------------------\n\n"
                    "@Track_def  a  {\n}\n@Track_def  b  {\n}\n\n\n"
                    "// --- Preamble: Global Variables -------------------------------------\n\n"
                    "// @global   $a,                 $b,                 5:$c,               $d,\n"
                    "//           $e\n\n\n");
    // The verbosity is read from the owner when listing, so raising it takes effect on the score
    // already built and lets the generated name appear.
    owner.verbosity = 3; // generated names too
    EXPECT_NE(listing(score).find("$__anonymous1_x"), std::string::npos);
}

// Rules may name the functions and the script may use the global variables: each section
// comes after what it may need, and before the cue list.
TEST(ScoreListing, PreambleWritesRulesAndDspAfterTheFunctionsAndScriptsAfterTheGlobals) {
    Defining owner;
    owner.pre.functions = {"@fun_def @f() { 1 }"};
    owner.pre.rules = {"@symbol_def { pi -> 3.14 }", "@message_def \"m\" := @f"};
    owner.pre.dsps = {"@dsp_inlet $$in"};
    owner.pre.scripts = {"@script_def {\n    print a\n}"};
    owner.pre.globals = {{"$g", 11}};
    Score score(&owner, "p.txt", false, false);
    Script(score).note(60, 1);
    score.finalizeParsing();
    tab = Tabulation();
    const std::string text = listing(score);
    // Each text has to be found after the one before it, so the array pins the order of the
    // sections and not everything that stands between them.
    const char* const in_order[] = {
        "// --- Preamble: Functions",
        "@fun_def @f() { 1 }\n",
        "// --- Preamble: Rules",
        "@symbol_def { pi -> 3.14 }\n@message_def \"m\" := @f\n\n",
        "// --- Preamble: DSP",
        "@dsp_inlet $$in\n\n",
        "// --- Preamble: Global Variables",
        "@global   $g\n",
        "// --- Preamble: Scripts",
        "@script_def {\n    print a\n}\n\n",
        "// === Cue list",
    };
    EXPECT_TRUE(texts_in_order(text, in_order));
    // Without any, the sections are not written.
    Defining bare;
    Score plain(&bare, "q.txt", false, false);
    Script(plain).note(60, 1);
    plain.finalizeParsing();
    const std::string none = listing(plain);
    for (const char* title : {"Preamble: Rules", "Preamble: DSP", "Preamble: Scripts"})
        EXPECT_EQ(none.find(title), std::string::npos) << title;
}

TEST(ScoreListing, ListenerView) {
    Score score(nullptr, "v.txt", false, false);
    two_tempi(score);
    score.finalizeParsing();
    const std::string view = score.listener_view();
    // rfind with start 0 matches only at the beginning, so this tests the opening of the text.
    // Finalising gives event 0 the first note's period, which is why BPM 120 stands before event 0
    // and BPM 60 before event 3.
    EXPECT_EQ(view.rfind("Corvala 0.6+ Score Structure:\n\nBPM 120\n0 - ", 0), 0u);
    EXPECT_NE(view.find("\nBPM 60\n3 - "), std::string::npos);
    EXPECT_NE(view.find("\t;\t"), std::string::npos);
}

// The signal graph a score declares, loaded and driven through the core: declarations,
// the chain's start, stop and reset with the transport, the rebuild a patch asks for, and
// signal variables in expressions, assignments and curves.
#include "RoadTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host_console::LineKind;
using road::Performance;
using road::text;

// The console texts of a run in order, without the lines of the load and the transport.
std::vector<std::string> dsp_lines(const Performance& p) {
    // These are prefixes, compared with the bare text of a line and not with its "post: " or
    // "error: " form.
    static const char* const others[] = {"Starting...", "Stopped!", "Score loaded",
                                         "WARNING: score with NO"};
    std::vector<std::string> out;
    for (const host_console::Line& l : p.capture.lines()) {
        bool other = false;
        for (const char* o : others)
            other = other || l.text.rfind(o, 0) == 0;
        // The kept line is stored as describe() gives it, with its kind in front, which is the
        // form the expected lists use.
        if (!other) out.push_back(l.describe());
    }
    return out;
}

// One score with the outcome of loading it. The console lines must match in full number, while
// standard error may hold other text between the expected parts.
struct LoadCase {
    const char* what;
    const char* score;
    bool loads;
    // Console lines of the load, in order ("post: ...", "error: ..."); a line ending in
    // "..." matches any line that begins with what precedes it.
    std::vector<std::string> console;
    // Standard error must hold these, in order.
    std::vector<std::string> stderr_lines = {};
};

// With "error: ..." the last three characters are cut and "error: " is compared with the start of
// the line, so any error passes. A line shorter than the prefix compares unequal, and an
// expectation without the dots must match exactly.
bool matches(const std::string& expected, const std::string& got) {
    const std::string dots = "...";
    if (expected.size() >= dots.size() &&
        expected.compare(expected.size() - dots.size(), dots.size(), dots) == 0)
        return got.compare(0, expected.size() - dots.size(), expected, 0,
                           expected.size() - dots.size()) == 0;
    return expected == got;
}

// The sizes are asserted first because the loop indexes both lists by one counter. A failed
// assertion leaves only this helper, so the calling test goes on.
void expect_lines(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(matches(expected[i], got[i])) << expected[i] << " / " << got[i];
}

// Each search begins where the previous match ended. Gaps are allowed, overlaps are not, and a
// part listed twice must occur twice.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const std::string& part : parts) {
        const std::size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\nin:\n" << text;
        at = found + part.size();
    }
}

TEST(DspGraph, DeclarationsRegisterOrAreRefusedWithTheirTexts) {
    const LoadCase cases[] = {
        {"every kind of declaration registers its name",
         "@dsp_inlet $$in\n@dsp_outlet $$out\n@dsp_cvar $$k\n@dsp_channel $$l\n"
         "@dsp_def dsp::n($$in, $g) : (64) := dsp::sum(1 + 1)\n",
         true,
         {},
         {"Creating effect from sum"}},
        {"a node named twice keeps its first definition",
         "@dsp_def dsp::n() := dsp::sum()\n@dsp_def dsp::n() := dsp::max()\n",
         false,
         {"post: Warning: VoidDspNode DSP dsp::n already defined. Ignore the redefinition.",
          "error: first definition at line 1...", "error: redefinition at line 2...", "error: ..."},
         {"Creating effect from sum"}},
        {"a kind that is not built in makes nothing",
         "@dsp_def dsp::n() := dsp::reverb()\n",
         false,
         {"error: dsp::reverb effect is not a builtin effect.", "error: ..."},
         {"Creating effect from reverb"}},
        {"a node has no port for an equation to name",
         "@dsp_channel $$a, $$b\n@dsp_def dsp::n($$a) : (64) := dsp::fft()\nNOTE 60 1\n"
         "patch { $$b := dsp::n($$a) }\n",
         false,
         {"error: Patch: bad output number (expect -1 audio output and -1 out controls, 1 "
          "provided)",
          "error: Abort loading score...", "error: ..."}},
    };
    for (const LoadCase& c : cases) {
        // The checks are made in shared helpers, whose own position says nothing about the row;
        // the trace adds the row's name to their failures.
        SCOPED_TRACE(c.what);
        // A new performance for each row, so that names declared by one score cannot count as
        // redefinitions in the next.
        Performance p;
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the load alone and read back before any check, so the
        // capture is closed even when a check fails.
        const bool loaded = p.load(c.score);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads);
        std::vector<std::string> got = dsp_lines(p);
        if (!c.loads) {
            // The load's own failure line closes the list.
            ASSERT_FALSE(got.empty());
        }
        expect_lines(c.console, got);
        expect_in_order(err, c.stderr_lines);
    }
}

TEST(DspGraph, ASignalVariableKeepsTheKindItWasFirstDeclaredWith) {
    Performance p;
    // $$a is declared three times, twice as an inlet and then as an outlet, and must stay an inlet
    // without a console line about it.
    ASSERT_TRUE(p.load("@dsp_inlet $$a, $$a\n@dsp_outlet $$a, $$o\n@dsp_cvar $$k\n"
                       "@dsp_channel $$l\n@dsp_def dsp::n() := dsp::threshold()\n"));
    GlobalEnvironment& env = *p.genv();
    struct Kind {
        const char* name;
        const char* kind;
        const char* shown;
    } kinds[] = {{"$$a", "audio_inlet", "@dsp_inlet $$a"},
                 {"$$o", "audio_outlet", "@dsp_outlet $$o"},
                 {"$$k", "cvar", "@dsp_cvar $$k"},
                 {"$$l", "link", "@dsp_channel $$l"},
                 {"dsp::n", "VoidDspNode", "dsp::n"}};
    for (const Kind& k : kinds) {
        const DspDefinition* d = env.get_dsp(k.name);
        ASSERT_NE(d, nullptr) << k.name;
        EXPECT_STREQ(d->dsp_kind(), k.kind);
        std::ostringstream os;
        d->show(os);
        EXPECT_EQ(os.str(), k.shown);
    }
    // Seven declarations leave five definitions, since the three of $$a count once.
    EXPECT_EQ(env.dsp_definitions().size(), 5u);
    // The streamed front() is evaluated only when the expectation fails, and then the list has at
    // least one line.
    EXPECT_TRUE(dsp_lines(p).empty()) << dsp_lines(p).front();
}

// The object declares one signal outlet, OUT, as its host binding would from "@outlets".
struct ChainRun {
    // The outlet must be known before the chain starts, as the start looks it up. Scores spell it
    // $$out or $$Out, so these tests also rely on a match that ignores case.
    ChainRun() { p.core->signal_outlets["OUT"] = 0; }
    // Clears the capture first, so that what is read afterwards comes from the start and not from
    // the load.
    void start() {
        p.capture.clear();
        ASSERT_TRUE(p.command("start", {text("")}));
    }
    Performance p;
};

// Joins the run to the fixture so that tests reach p and start() directly. The table test makes a
// separate ChainRun for each row instead.
struct DspChainTest : ::testing::Test, ChainRun {};

TEST_F(DspChainTest, StartAndStopFollowTheTransportWithTheirTexts) {
    struct Case {
        const char* what;
        const char* declarations;
        std::vector<std::string> at_start;
        bool on;
        std::vector<std::string> at_stop;
    } cases[] = {
        {"an empty graph starts silently", "", {}, false, {}},
        {"outlets bound by name start the chain",
         "@dsp_inlet $$in\n@dsp_outlet $$out\n",
         {"post: Starting Corvala DSP chain."},
         true,
         {"post: Stopping Corvala DSP chain."}},
        {"an outlet the object lacks stops the chain at once",
         "@dsp_outlet $$out, $$missing\n@dsp_channel $$after\n",
         {"post: Starting Corvala DSP chain.",
          "error: Dsp: Cannot find output '$$missing' in outlets",
          "error: Error in DSP chain: cannot start", "post: Stopping Corvala DSP chain."},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A run for each row keeps the state of one chain out of the next.
        ChainRun run;
        ASSERT_TRUE(run.p.load(std::string(c.declarations) + "NOTE 60 1\n"));
        run.start();
        expect_lines(c.at_start, dsp_lines(run.p));
        // In the row with the missing outlet the chain goes on and off within the start command,
        // so it is already off here though its start was announced.
        EXPECT_EQ(run.p.genv()->dsp_chain().dsp_on, c.on);
        // Separates the lines of the stop from those of the start, which were checked above.
        run.p.capture.clear();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(run.p.command("stop"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        expect_lines(c.at_stop, dsp_lines(run.p));
        // The notice on standard error must appear exactly when the console announces a stop: in
        // the row that was running, and not in the two whose chain is already off.
        EXPECT_EQ(err.find("\n\n Stopping Corvala DSP chain\n") != std::string::npos,
                  !c.at_stop.empty())
            << err;
        EXPECT_FALSE(run.p.genv()->dsp_chain().dsp_on);
        // A second stop has nothing to stop.
        run.p.capture.clear();
        ASSERT_TRUE(run.p.command("stop"));
        EXPECT_TRUE(dsp_lines(run.p).empty());
    }
}

TEST_F(DspChainTest, AStartBindsTheInletsAndOutletsAndAStopClearsTheOutletsOnce) {
    // Channel 2 differs from the fallback 0, so the check on $$in can tell a real match from a
    // failed lookup. It is set before the start because the start does the binding.
    p.core->signal_inlets["IN"] = 2;
    ASSERT_TRUE(p.load("@dsp_inlet $$in, $$other\n@dsp_outlet $$Out\nNOTE 60 1\n"));
    start();
    auto* in = dynamic_cast<DspInput*>(p.genv()->get_dsp("$$in"));
    auto* other = dynamic_cast<DspInput*>(p.genv()->get_dsp("$$other"));
    auto* out = dynamic_cast<DspOutput*>(p.genv()->get_dsp("$$Out"));
    ASSERT_TRUE(in && other && out);
    EXPECT_EQ(in->channel, 2);
    EXPECT_EQ(other->channel, 0); // no such inlet: the first
    EXPECT_EQ(out->channel, 0);
    // Starting leaves the flag down; the stop below is what raises it.
    EXPECT_FALSE(out->to_clear);
    ASSERT_TRUE(p.command("stop"));
    EXPECT_TRUE(out->to_clear);
}

TEST_F(DspChainTest, AKillAllStopsTheChain) {
    ASSERT_TRUE(p.load("@dsp_outlet $$out\nNOTE 60 1\n"));
    start();
    // Without this the check after the kill would also pass for a chain that had never started.
    ASSERT_TRUE(p.genv()->dsp_chain().dsp_on);
    // Drops the line of the start, so the list below holds only what the kill posts.
    p.capture.clear();
    ASSERT_TRUE(p.command("killall"));
    EXPECT_FALSE(p.genv()->dsp_chain().dsp_on);
    expect_lines({"post: Stopping Corvala DSP chain."}, dsp_lines(p));
}

// A patch fired at its event rewires (here nothing: an equation cannot name a portless
// node) and rebuilds: the variables without connections say so at each rebuild and stay off,
// and the processing order is empty.
TEST_F(DspChainTest, APatchRebuildsTheGraphAndReportsWhatIsUnconnected) {
    // Patch p fires with the event and q half a beat later, so one run goes through two rebuilds.
    ASSERT_TRUE(p.load("@dsp_inlet $$in\n@dsp_outlet $$out\n@dsp_cvar $$k\n@dsp_channel $$l\n"
                       "NOTE 60 1 e1\n  patch p { }\n  0.5 patch q { }\nNOTE 62 1 e2\n"));
    p.core->corvala_verbosity(1);
    start();
    p.capture.clear();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.command("nextevent"));
    p.advance_to(1.0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> reports;
    // Only $$in and $$out are expected to report here; the control variable and the channel are
    // seen in the state dump instead.
    for (const std::string& l : dsp_lines(p))
        if (l.find("Dsp:") != std::string::npos) reports.push_back(l);
    const std::vector<std::string> once = {"post: Dsp: input channel '$$in' no longer used",
                                           "post: Dsp: output channel '$$out' no longer feeded."};
    std::vector<std::string> twice = once;
    // Copied from the other vector, since a vector may not insert a range of its own elements.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(reports, twice);
    // The last part repeats the first. As the search moves forward only, it is satisfied by a
    // second dump after the first schedule, which comes from the second rebuild.
    expect_in_order(err, {"Dsp Node state:\n", "() <- $$in <- <pending> OFF\n",
                          "() <- $$out <- <pending> OFF\n", "() <- $$k <- <pending> OFF\n",
                          "() <- $$l <- <pending> OFF\n", "Schedule dsp:\nSchedule results:\n",
                          "Dsp Node state:\n"});
    EXPECT_TRUE(p.genv()->dsp_chain().dsp_schedule.empty());
    for (const char* name : {"$$in", "$$out", "$$k", "$$l"})
        EXPECT_FALSE(p.genv()->get_dsp(name)->on) << name;
}

// A signal variable is read at the present sample: none was ever computed, so it is
// undefined, also while a curve feeds a control variable never typed.
TEST_F(DspChainTest, ASignalVariableReadBeforeAnyBlockIsUndefined) {
    // At 0.2 the curve is on its way from 0 to 1 over 0.5 beat, near 0.4, yet the variable must
    // still read as undefined: what the curve does to it is not visible to an expression.
    ASSERT_TRUE(p.load("@dsp_inlet $$in\n@dsp_cvar $$k\nBPM 60\nNOTE 60 1\n"
                       "  out $$in $$k\n  curve c @grain 0.1 { $$k { {0} 0.5 {1} } }\n"
                       "  0.2 out $$k\nNOTE 62 1\n"));
    start();
    ASSERT_TRUE(p.command("nextevent"));
    p.advance_to(0.5);
    EXPECT_EQ(p.sent, (std::vector<std::string>{"out@0 <undef> <undef>", "out@0.2 <undef>"}));
}

TEST_F(DspChainTest, ACurveOnAControlVariableAttachesAndDetachesItself) {
    ASSERT_TRUE(p.load("@dsp_cvar $$k\nBPM 60\nNOTE 60 1\n"
                       "  curve c @grain 0.1 { $$k { {0} 0.5 {1} } }\nNOTE 62 1\n"));
    start();
    p.capture.clear();
    ASSERT_TRUE(p.command("nextevent"));
    // The cast yields null for any other kind of element, so the assertion below also checks that
    // a control variable is held as a DspCurve.
    auto* k = dynamic_cast<DspCurve*>(p.genv()->get_dsp("$$k"));
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k->curve, nullptr);
    EXPECT_EQ(k->curve_index, 1);
    // The curve lasts half a beat, so at 1.0 it has ended and must have let go of the variable: no
    // curve, and index -1.
    p.advance_to(1.0);
    EXPECT_EQ(k->curve, nullptr);
    EXPECT_EQ(k->curve_index, -1);
    // One line for the attachment and one for the release over the whole curve, not one for each
    // step of its 0.1 grain.
    expect_lines({"post: START CURVE ASSIGNMENT", "post: STOP CURVE ASSIGNMENT"}, dsp_lines(p));
}

} // namespace

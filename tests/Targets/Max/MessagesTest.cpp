/*
 * Sends the host class its messages and attributes and checks that the selectors are registered,
 * that wrong argument kinds are refused, and what the handlers change or report. One large table
 * feeds a parameterised test and also pins the number of selectors in the class; smaller tables
 * pair a message with a setting or a line of text. Where a result depends on starting values, the
 * loop makes a fresh object for each row. Console lines are cleared before the message under test,
 * and standard error is captured around the call that writes to it.
 */
#include "CorvalaFixture.h"
#include "Support/Loopback.h"

#include "Listening/CorvAlign.h"
#include "Listening/TempoOscillator.h"
#include "Platform/Max/ext_class.h"
#include "Support/Reports.h"

#include <algorithm>
#include <functional>
#include <set>

namespace {

// Every selector with a message of its signature; A_CANT ones are the host's own calls.
struct selector_case {
    const char* selector;
    const char* args;  // null: a method the host calls itself
    const char* wrong; // an argument of the wrong kind, or null when any is taken
};

// The rows double as an inventory: 94 different names, each looked up in the class, against 94
// methods there, so a new selector needs a row here and new counts below. An empty args string is
// a message without arguments and is sent, unlike null. A row is about dispatch and argument
// kinds, not about the command succeeding.
const selector_case selectors[] = {
    {"dsp", nullptr, nullptr},
    {"dsp64", nullptr, nullptr},
    {"list", "1 2", nullptr},
    {"int", "3", "foo"},
    {"float", "3.5", "foo"},
    {"score", "missing.score", nullptr},
    {"read", "missing.score", nullptr},
    {"load", "missing.score", nullptr},
    {"reloadscore", "", nullptr},
    {"preload", "a missing.score", nullptr},
    {"getcues", "", nullptr},
    {"getlabels", "", nullptr},
    {"vistrel", "somehost 7000", nullptr},
    {"clear", "", nullptr},
    {"printscore", "", nullptr},
    {"printfwd", "", nullptr},
    {"printactions", "", nullptr},
    {"bachscore", "target", "1"},
    {"gamma", "0.5", "foo"},
    {"kappamin", "2", "foo"},
    {"variance", "0.3", "foo"},
    {"scoretranspose", "100", "foo"},
    {"temposmoothness", "0.8", "foo"},
    {"preventzigzag", "on", "1"},
    {"bypass_temporeset", "on", "1"},
    {"harmlist", "1 2 3.5", nullptr},
    {"calibrate", "1", nullptr},
    {"nofharm", "8", "foo"},
    {"pedal", "1", "foo"},
    {"pedaltime", "100", "foo"},
    {"pedalcoeff", "0.5", "foo"},
    {"calibration_mode", "1", "foo"},
    {"inference_dummysilences_set", "0.5", "foo"},
    {"inference_occupancymodel_set", "1", "foo"},
    {"inference_version", "2", "foo"},
    {"decodewindow", "4", "foo"},
    {"inference_dummy_observations", "1", "foo"},
    {"inference_print_enable", "255", "foo"},
    {"observation_kl_mode", "1", "foo"},
    {"openscore", "1", "foo"},
    {"openscoredepth", "2", "foo"},
    {"transition", "3", "foo"},
    {"rubato", "1", "foo"},
    {"visitlabel", "intro", "1"},
    {"gotolabel", "intro", "1"},
    {"gotocue", "intro", "1"},
    {"jumptolabel", "intro", "1"},
    {"jumptocue", "intro", "1"},
    {"visitbeat", "1.1", "foo"},
    {"gotobeat", "1.1", "foo"},
    {"scrubtobeat", "1.1", "foo"},
    {"scrubtolabel", "intro", "1"},
    {"startfrombeat", "1.1", "foo"},
    {"resetfrombeat", "1.1", "foo"},
    {"startfromlabel", "intro", "1"},
    {"resetfromlabel", "intro", "1"},
    {"nextevent", "", nullptr},
    {"nextaction", "", nullptr},
    {"nextfwd", "", nullptr},
    {"nextlabel", "", nullptr},
    {"nextlabeltempo", "", nullptr},
    {"previouslabel", "", nullptr},
    {"previousevent", "", nullptr},
    {"actions", "off", "1"},
    {"playstring", "NOTE 60 1", "1"},
    {"livecode", "NOTE 60 1", "1"},
    {"playstring_append", "NOTE 62 1", "1"},
    {"livecode_add", "NOTE 62 1", "1"},
    {"setvar", "$x 3", nullptr},
    {"tempo", "90", "foo"},
    {"tempocoef", "1.5", "foo"},
    {"killall", "", nullptr},
    {"play", "", nullptr},
    {"playfrom", "intro", "1"},
    {"playto", "intro", "1"},
    {"playfromlabel", "intro", "1"},
    {"playtolabel", "intro", "1"},
    {"playfrombeat", "1", "foo"},
    {"playtobeat", "2", "foo"},
    {"stop", "", nullptr},
    {"start", "", nullptr},
    {"assist", nullptr, nullptr},
    {"version", "", nullptr},
    {"info", "", nullptr},
    {"static_analysis", "", nullptr},
    {"verbosity", "1", "foo"},
    {"trace_mode_change", "0", "foo"},
    {"dblclick", nullptr, nullptr},
    {"filechanged", nullptr, nullptr},
    {"get_patch_receivers", "1 2", nullptr},
    {"add_completion_string", "two words", nullptr},
    {"obsexp", "0.5", "foo"},
    {"normin", "0.1", "foo"},
    {"piano", "1", "foo"},
};

class Messages : public CorvalaHost, public ::testing::WithParamInterface<selector_case> {};

// A proper message must return MAX_ERR_NONE, even for commands that cannot do their work here
// because no score is loaded. A wrong kind must return MAX_ERR_GENERIC and also leave an error on
// the console.
TEST_P(Messages, EverySelectorReachesItsHandlerAndWrongKindsAreReported) {
    const selector_case& c = GetParam();
    t_corvala* x = make("MIDI");
    const host_class::Method* m = host_class::find_method(corvala_max_class(), gensym(c.selector));
    ASSERT_NE(m, nullptr) << c.selector;
    // The null pointer, not an empty text, marks the host's own calls. They cannot be sent as
    // messages, so the check ends with their registration under the single type A_CANT.
    if (!c.args) {
        EXPECT_EQ(m->types, std::vector<short>{A_CANT});
        return;
    }
    // Used for the failure text alone; the message itself goes out as a selector and parsed atoms.
    std::string text = std::string(c.selector) + (*c.args ? " " : "") + c.args;
    std::vector<t_atom> atoms = host_atom::parse(c.args);
    EXPECT_EQ(host_runtime::send_to_inlet(ob(x), 0, c.selector, atoms), MAX_ERR_NONE) << text;
    if (c.wrong) {
        // The accepted message may have reported errors of its own, and any of them would satisfy
        // the check below if it stayed on the console.
        console_.clear();
        EXPECT_EQ(host_runtime::send_to_inlet(ob(x), 0, c.selector, host_atom::parse(c.wrong)),
                  MAX_ERR_GENERIC)
            << c.selector;
        EXPECT_FALSE(errors().empty()) << c.selector;
    }
}

// Makes one test per row, numbered from 0 by its place in the table, so a failing selector shows
// up by itself.
INSTANTIATE_TEST_SUITE_P(AllSelectors, Messages, ::testing::ValuesIn(selectors));

class Handlers : public CorvalaHost {};

// Beside the thirteen attributes of the class, "scorecompiler" and "scoreplotter" let a
// score choose the run-time compiler and the plotting program, "versioncheck" opts in to
// the version check and "vistrelremote" to an editor on another machine.
TEST_F(Handlers, TheClassHasNinetyFourSelectorsAndSeventeenAttributes) {
    std::set<std::string> names;
    for (const selector_case& c : selectors)
        names.insert(c.selector);
    // The set counts a repeated name once, so 94 is the number of different selectors. Together
    // with the lookup of each row, the equal method count means that the class has no selector
    // without a row.
    EXPECT_EQ(names.size(), 94u);
    EXPECT_EQ(corvala_max_class()->c_methods.size(), 94u);
    std::vector<std::string> attributes = host_attr::names(corvala_max_class());
    ASSERT_EQ(attributes.size(), 17u);
    for (const char* added : {"versioncheck", "scorecompiler", "scoreplotter", "vistrelremote"})
        EXPECT_NE(std::find(attributes.begin(), attributes.end(), added), attributes.end())
            << added;
}

TEST_F(Handlers, AttributesCarryTheirDisplayProperties) {
    // onoff expects a style property to be present, and saved expects the value to be marked for
    // saving with the patch.
    struct property_case {
        const char* attribute;
        const char* label;
        const char* category;
        bool onoff;
        bool saved;
    };
    const property_case cases[] = {
        {"suivi", "Use Score Follower", "Corvala", true, false},
        {"analysis", "Analysis Parameters (nfft, hop in samples)", "Corvala", false, false},
        {"Warning", "Turn on/off Warnings in Console", "Corvala", true, true},
        {"vistrelconf", "Vistrel Host & Port", "VistrelEditor", false, true},
        {"vistrel_height", "Vistrel Window Height", "VistrelEditor", false, true},
        {"versioncheck", "Update Service To Ask", "Corvala", false, true},
    };
    t_class* c = corvala_max_class();
    for (const property_case& p : cases) {
        EXPECT_EQ(host_atom::to_text(host_attr::property(c, p.attribute, "label")), p.label);
        EXPECT_EQ(host_atom::to_text(host_attr::property(c, p.attribute, "category")), p.category);
        // A property that was not set reads as no atoms. Style therefore has size 1 or 0, and save
        // gives the text "1" or an empty one.
        EXPECT_EQ(host_attr::property(c, p.attribute, "style").size(), p.onoff ? 1u : 0u);
        EXPECT_EQ(host_atom::to_text(host_attr::property(c, p.attribute, "save")),
                  p.saved ? "1" : "");
        EXPECT_EQ(host_atom::to_text(host_attr::property(c, p.attribute, "basic")), "1");
    }
}

// Returns a reference into the aligner's settings, not a copy, so it must not outlive the aligner.
// The object needs to have an aligner, as the ones made with "MIDI" in these tests do.
const InferenceSettings& inference(corvala& o) {
    return o.corv_align()->settings();
}

// A message and a condition on the object after it; holds returns true when the state is as
// expected.
struct effect_case {
    const char* message;
    std::function<bool(corvala&)> holds;
};

// Out-of-range values sit beside good ones. "transition 3" gives 10 to the power -3 = 0.001, while
// 0 gives 0.0 and not 1. "kappamin 0.5" ends at 1.0, a silence probability of 1.5 leaves 0.85, and
// KL mode 3 leaves left, the starting mode. A transposition of 50 is refused, 100 is taken.
// Verbosity keeps 16 bits: 70000 - 65536 = 4464. Of the eight bits of 255, seven remain in the
// print mask.
const effect_case effects[] = {
    {"kappamin 0.5", [](corvala& o) { return o.tempo_model().kappa_min == 1.0; }},
    {"kappamin 2", [](corvala& o) { return o.tempo_model().kappa_min == 2.0; }},
    {"transition 0", [](corvala& o) { return inference(o).common_transition == 0.0; }},
    {"transition 3",
     [](corvala& o) { return std::abs(inference(o).common_transition - 0.001) < 1e-15; }},
    {"inference_print_enable 255",
     [](corvala& o) { return o.corv_align()->print_mask().count() == 7; }},
    {"inference_dummysilences_set 1.5",
     [](corvala& o) { return inference(o).probaMarkov == 0.85; }},
    {"inference_dummysilences_set 0.5", [](corvala& o) { return inference(o).probaMarkov == 0.5; }},
    {"inference_occupancymodel_set 0.7",
     [](corvala& o) { return inference(o).occupancyModel == 0.7; }},
    {"inference_version 3", [](corvala& o) { return inference(o).version == 3; }},
    {"rubato 1", [](corvala& o) { return inference(o).occupancyModel == 0.86; }},
    {"observation_kl_mode 2",
     [](corvala& o) { return o.corv_align()->kl_mode() == KlMode::symmetric; }},
    {"observation_kl_mode 3", [](corvala& o) { return o.corv_align()->kl_mode() == KlMode::left; }},
    {"scoretranspose 50", [](corvala& o) { return o.GlobalTransposition() == 0.0f; }},
    {"scoretranspose 100", [](corvala& o) { return o.GlobalTransposition() == 100.0f; }},
    {"verbosity 70000", [](corvala& o) { return o.verbose() == 4464; }},
    {"harmlist 1 foo 2",
     [](corvala& o) {
         // The word foo is skipped without spoiling the list, so 1 and 2 move together.
         return o.settings().harmlist == std::vector<double>{1.0, 2.0};
     }},
    {"openscoredepth 0", [](corvala& o) { return o.open_score_depth() == 2; }},
    {"openscoredepth 1", [](corvala& o) { return o.open_score_depth() == 1; }},
    {"gamma 0.25", [](corvala& o) { return o.settings().gamma == 0.25; }},
};

TEST_F(Handlers, HandlersCheckTheirArgumentsBeforeTheyApply) {
    // "transition" writes its probability on standard error.
    ::testing::internal::CaptureStderr();
    for (const effect_case& e : effects) {
        // A new object per row, so that a refused value is compared with the starting value and
        // not with what an earlier row set.
        t_corvala* x = make("MIDI");
        host_runtime::send_text(ob(x), e.message);
        EXPECT_TRUE(e.holds(*x->obj)) << e.message;
        free(x);
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Handlers, TheThirtyTwoBitSignalSetUpOnlyReports) {
    t_corvala* x = make();
    ::testing::internal::CaptureStderr();
    // "dsp" is one of the host's own calls, so it is invoked through object_method and not sent as
    // text. The complaint is expected in two places, on standard error and as an error on the
    // console.
    object_method(ob(x), gensym("dsp"), nullptr, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Faust DSP extension must be worked out in 32bits mode"), std::string::npos)
        << err;
    EXPECT_TRUE(error_contains("Internal Error (please report)"));
}

// Looks through everything reports::all collects, so it also finds ordinary posts, where
// error_contains is used for errors.
bool said(const host_console::Capture& console, const std::string& part) {
    return reports::mentions(reports::all(console), part);
}

TEST_F(Handlers, ListeningSettingsReachTheAlignerWithTheirTexts) {
    // The "was" parts are starting values: 0.85 for the silence probability, 0.5 for occupancy, 2
    // for the version, 0 for the transition and left for the KL mode. A changed default has to be
    // changed here as well.
    const std::pair<const char*, const char*> cases[] = {
        {"inference_dummysilences_set 0.5",
         "Inference - Dummy silence self-transition probability set to 0.500000 (was 0.850000)."},
        {"inference_occupancymodel_set 0.7",
         "Inference - Occupancy distribution model parameter set to 0.700000 (was 0.500000)."},
        {"inference_version 3", "Inference - Version set to 3 (was 2)."},
        {"inference_version -1", "Inference version should be >= 0"},
        {"transition 3",
         "Inference - Common transition probability set to 1.00e-03 (was 0.00e+00)."},
        {"rubato 1", "Rubato mode is ON"},
        {"rubato 0", "Rubato mode is OFF"},
        {"observation_kl_mode 2",
         "Corvala~ - Observer - the KL distance mode is symmetric (was left)."},
        {"observation_kl_mode -1", "Corvala~ - Observer - KL mode should be 0, 1 or 2."},
    };
    for (const auto& [message, text] : cases) {
        t_corvala* x = make("MIDI");
        console_.clear();
        host_runtime::send_text(ob(x), message);
        EXPECT_TRUE(said(console_, text)) << message;
        free(x);
    }
    // The refusals of the host's own range checks are silent.
    for (const char* message : {"inference_dummysilences_set 1.5", "transition -1"}) {
        t_corvala* x = make("MIDI");
        console_.clear();
        host_runtime::send_text(ob(x), message);
        // No line of any kind may appear. That differs from refusals such as "inference_version
        // -1" above, which explain themselves on the console.
        EXPECT_TRUE(console_.texts().empty()) << message;
        free(x);
    }
}

// The silence measure's settings check what they are given and say what they changed,
// on an object that listens to audio as on one that does not; the listing shows the
// measure's coefficient.
TEST_F(Handlers, TheSilenceMeasuresSettingsAreCheckedAndReported) {
    const std::string refused =
        "Observation variance should be a percentage factor, between 0 and 1.";
    struct Case {
        std::vector<const char*> messages;
        const char* topic;              // what the lines compared name
        std::vector<std::string> texts; // those lines, in order
    };
    // Variance 1 and -0.5 are both refused, so the upper bound itself is excluded, and the next
    // line still says "was -1". Repeating "pedal 1" or "pedal 0" adds no line, since only a change
    // is announced; likewise five calibration messages give two lines. For gamma, the two listings
    // show -1.000 and then -50.000, while the message itself is worded as a Boltzmann temperature
    // and has its own case.
    const Case cases[] = {
        {{"variance 1", "variance -0.5", "variance 0.25", "variance 0.5"},
         "variance",
         {refused, refused, "setting global variance to 0.25 (was -1)",
          "setting global variance to 0.5 (was 0.25)"}},
        {{"pedal 1", "pedal 1", "pedal 0", "pedal 0"},
         "pedal mode",
         {"Entering pedal mode.", "Exiting pedal mode."}},
        {{"calibration_mode 7", "calibration_mode 2", "calibration_mode 2", "calibration_mode 7",
          "calibration_mode 0"},
         "Calibration mode",
         {"Calibration mode is spectral flatness (method 1)",
          "Calibration mode is default (raw STD)"}},
        {{"info", "gamma -50", "info"},
         "Gamma",
         {"          Gamma (Energy Correction): -1.000",
          "          Gamma (Energy Correction): -50.000"}},
        {{"gamma -50"}, "Boltzmann", {"Boltzmann temperature (1) is set to -50.000000."}},
    };
    // "MIDI" makes the object that does not listen to audio, and the empty arguments make the one
    // that does; both must give identical lines.
    for (const char* args : {"MIDI", ""}) {
        for (const Case& c : cases) {
            t_corvala* x = make(args);
            console_.clear();
            for (const char* message : c.messages)
                host_runtime::send_text(ob(x), message);
            std::vector<std::string> texts;
            // Keeps the lines that contain the topic, case included, so other output of the same
            // messages does not matter. The comparison that follows still checks their number and
            // order.
            for (const std::string& line : reports::all(console_))
                if (line.find(c.topic) != std::string::npos) texts.push_back(line);
            EXPECT_EQ(texts, c.texts) << "'" << args << "' " << c.messages.front();
            free(x);
        }
    }
}

TEST_F(Handlers, TransitionWritesItsProbabilityOnStandardError) {
    t_corvala* x = make("MIDI");
    ::testing::internal::CaptureStderr();
    // Both messages are caught in one capture: 3 is written as the probability 0.001 and 0 as a
    // plain 0.
    host_runtime::send_text(ob(x), "transition 3");
    host_runtime::send_text(ob(x), "transition 0");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("inference_common_transition: d = 0.001\n"), std::string::npos) << err;
    EXPECT_NE(err.find("inference_common_transition: d = 0\n"), std::string::npos) << err;
}

// Several refusals depend on the state of a new MIDI object: no score is loaded for setvar,
// getlabels and "tempo 90", and there is no audio input for calibrate. "tempo 0" is reported for
// its value although the score is absent too, so the range is checked first.
TEST_F(Handlers, RefusalsAreReportedInTheObjectsWords) {
    const std::pair<const char*, const char*> refusals[] = {
        {"scoretranspose 50", "ScoreTranspose parameter must be in MIDICENTS"},
        {"start 2", "Invalid syntax! Start accepts a preloaded score symbol."},
        {"start a b", "Invalid syntax! Start accepts a preloaded score symbol."},
        {"setvar $x 3", "No score loaded. Can not set user variable via setvar!"},
        {"harmlist", "harmlist should contain list of harmonics!"},
        {"calibrate 1", "Calibration ONLY with Audio input"},
        {"tempo 0", "Tempo should be greater than 0.0!"},
        {"tempo 90", "No score loaded - Tempo update is ignored."},
        {"tempocoef 0", "Tempo coef should be greater than 0.0!"},
        {"openscoredepth 0", "OpenScore Depth should be an integer greater than 1!"},
        {"read a b", "accept one or no argument"},
        {"read nowhere.score", "Corvala~ - Score file nowhere.score not found."},
        {"reloadscore", "Reload what?"},
        {"preload a", "Invalid syntax! Preload takes two symbols"},
        {"add_completion_string 3", "Problem in add_completion_string"},
        {"list 60 foo", "Non-numeric type on element 1"},
        {"getlabels", "No score loaded to report Labels!"},
    };
    for (const auto& [message, report] : refusals) {
        t_corvala* x = make("MIDI");
        console_.clear();
        host_runtime::send_text(ob(x), message);
        // The reports are matched as parts of an error line, so the rows may leave out what
        // surrounds them. Elements count from 0: in "list 60 foo" the word is element 1.
        EXPECT_TRUE(error_contains(report)) << message;
        free(x);
    }
}

TEST_F(Handlers, AttributesKeepWhatTheyAreGiven) {
    t_corvala* x = make();
    object_attr_setfloat(ob(x), gensym("tune"), 442.7);
    // Compared exactly, which requires the value to stay a double all the way: 442.7 would not
    // survive a pass through float.
    EXPECT_EQ(object_attr_getfloat(ob(x), gensym("tune")), 442.7);
    EXPECT_EQ(x->obj->settings().tuning, 442.7);
    t_atom one = host_atom::make_long(300);
    // A position needs both coordinates. One value alone is not applied, not even to the first
    // slot, and both stay at 100.
    object_attr_setvalueof(ob(x), gensym("vistrelpos"), 1, &one);
    EXPECT_EQ(x->vistrelpos[0], 100);
    EXPECT_EQ(x->vistrelpos[1], 100);
    t_atom two[2] = {host_atom::make_long(10), host_atom::make_long(20)};
    object_attr_setvalueof(ob(x), gensym("vistrelpos"), 2, two);
    EXPECT_EQ(x->vistrelpos[1], 20);
    object_attr_setlong(ob(x), gensym("vistrel_width"), 800);
    object_attr_setlong(ob(x), gensym("vistrel_height"), 600);
    EXPECT_EQ(object_attr_getlong(ob(x), gensym("vistrel_width")), 800);
    EXPECT_EQ(object_attr_getlong(ob(x), gensym("vistrel_height")), 600);
    // A negative width is ignored and 800 stays. The check at the end shows that neither this nor
    // the incomplete position is reported as an error.
    object_attr_setlong(ob(x), gensym("vistrel_width"), -5);
    EXPECT_EQ(object_attr_getlong(ob(x), gensym("vistrel_width")), 800);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Handlers, TheEditorLinkIsConfiguredByMessage) {
    t_corvala* x = make();
    // The link opens at once: free ports on the loopback, so that parallel runs never meet.
    const std::string in1 = std::to_string(loopback::free_port());
    const std::string in2 = std::to_string(loopback::free_port());
    // The arguments are the host, its port and the incoming port. The first two go to vistrelconf
    // and the third to IncomingOscPort.
    host_runtime::send_text(ob(x), "vistrel 127.0.0.1 7000 " + in1);
    EXPECT_EQ(host_atom::to_text(2, x->vistrelconf), "127.0.0.1 7000");
    EXPECT_EQ(std::to_string(x->IncomingOscPort), in1);
    // A second message replaces all three values while the link is already open, with a different
    // incoming port.
    host_runtime::send_text(ob(x), "vistrel localhost 7001 " + in2);
    EXPECT_EQ(host_atom::to_text(2, x->vistrelconf), "localhost 7001");
    EXPECT_EQ(std::to_string(x->IncomingOscPort), in2);
    EXPECT_TRUE(x->obj->vistrel_on());
    // Checked before the next message, which is meant to fail: five arguments are too many and
    // bring up the usage text.
    EXPECT_TRUE(errors().empty());
    host_runtime::send_text(ob(x), "vistrel a b c d e");
    EXPECT_TRUE(error_contains("Vistrel Configuration: remote_host (string)"));
}

TEST_F(Handlers, AssistGivesTheHelpTextOrNothing) {
    t_corvala* x = make("MIDI");
    char text[512];
    // The first number selects the side, 1 for inlets and 2 for outlets, and the second is the
    // index. The text is written into the caller's buffer.
    object_method(ob(x), gensym("assist"), nullptr, 2L, 0L, text);
    EXPECT_STREQ(text, "Main outlet (position:Int, and other dispatches)");
    object_method(ob(x), gensym("assist"), nullptr, 1L, 0L, text);
    EXPECT_STREQ(text, "MIDI Input (pitch velocity)");
    // There is no outlet 9. The buffer still holds the inlet's text from the call before, so an
    // empty result shows that the handler wrote to it and did not just return.
    object_method(ob(x), gensym("assist"), nullptr, 2L, 9L, text);
    EXPECT_STREQ(text, "");
}

} // namespace

TEST_F(Handlers, TheIncomingOscAttributesOpenAndCloseTheEditorsListener) {
    t_corvala* x = make();
    const int port = loopback::free_port();
    console_.clear();
    // The port is set first, because switching incomingosc on opens the listener on the port held
    // at that moment.
    object_attr_setlong(ob(x), gensym("IncomingOscPort"), port);
    object_attr_setlong(ob(x), gensym("incomingosc"), 1);
    object_attr_setlong(ob(x), gensym("incomingosc"), 0);
    // Read after the switch off, so the posts contain both the opening line with the port number
    // and the closing one.
    const auto posts = reports::posts(console_);
    EXPECT_NE(std::find(posts.begin(), posts.end(),
                        "Listening command on OSC port " + std::to_string(port)),
              posts.end());
    EXPECT_NE(std::find(posts.begin(), posts.end(), "OSC Listener Stopped!"), posts.end());
    // The streamed part is evaluated only when the check fails, and then errors() has a first
    // element; front() is never called on an empty list.
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// A text that fails to parse is echoed on standard error, which a terminal may read: its
// control characters are escaped, and a long one is shown by its beginning.
TEST_F(Handlers, AFailingTextIsEchoedSafelyAndBriefly) {
    t_corvala* x = make("MIDI");
    // The first text holds an escape and a bell character, expected back as the visible \x1b and
    // \x07. The second has 5 + 200000 = 200005 characters; a number starting with 1989 after the
    // dots fits a count of those left out once about a thousand have been shown.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"NOTE \x1b[2J\a", "Error in parsing string 'NOTE \\x1b[2J\\x07"},
        {"NOTE " + std::string(200000, 'x'), "xxxx... (1989"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // Sent as one symbol atom, not as message text, so that spaces and control characters
        // reach the handler in one piece.
        host_runtime::send_to_inlet(ob(x), 0, "playstring", {host_atom::make_sym(c.text.c_str())});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.shown), std::string::npos) << err.substr(0, 2000);
        // Neither raw control character may occur anywhere in the output, not just in the quoted
        // part.
        EXPECT_EQ(err.find_first_of("\x1b\a"), std::string::npos);
        // Bounds the whole output for both texts, far below the 200005 characters of the long one.
        EXPECT_LT(err.size(), 4096u);
    }
}

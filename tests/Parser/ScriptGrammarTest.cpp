// ODE curve bodies, DSP declarations and the patch action: what the grammar hands to the
// curve, the DSP table and the equations, and the reports of the faulty forms.
#include "GrammarFixture.h"

#include "Dsp/Graph/DspGraph.h"
#include "Tree/Actions/DspActions.h"
#include "Tree/Actions/OdeCurve.h"

namespace {

// Returns the action attached to the first NOTE the text writes. That event sits at index 1, since
// the list already holds one event before it; the label test below finds its second NOTE at index
// 2 for the same reason. A score with no written event gives null, and an event without actions is
// expected to do the same, so check the result before using it wherever the score may lack one.
const Action* first_action(const Score& score) {
    const Event* e = score.events().size() > 1 ? score.events()[1] : nullptr;
    return e ? e->action() : nullptr;
}

std::string text_of(const Expression* e) {
    if (!e) return "<none>";
    std::ostringstream os;
    e->show(os);
    return os.str();
}

// Put in front of every curve body of the table. The functions come first because a term that
// names an unknown function is left null, as a later test shows, and the closing NOTE gives the
// curve an event to hang on, where first_action looks for it.
const char* const ode_functions = "@fun_def @f($t, $x, $p) { -$x }\n"
                                  "@fun_def @g($t, $x, $p) { $x }\n"
                                  "@fun_def @r($t, $x, $p) { 0 }\n"
                                  "NOTE 60 1\n";

// One "whenever" clause as the model should hold it. In the rows below, crossing is -1 for =>=, 1
// for =<= and 0 for a plain =, while what tells which parts the braces gave: a new state, a new
// equation, both, or ordinary actions.
struct OdeEvent {
    int crossing;
    int what;
};

// An empty explicit_term or implicit_term stands for a null function in the model. A term goes to
// the implicit side when implicit:: precedes it: "implicit::@f[...] + @g[...]" must give @f as
// implicit and @g as explicit.
struct OdeCase {
    const char* body;
    const char* explicit_term;
    const char* implicit_term;
    const char* initial;
    std::vector<OdeEvent> events;
};

// The rows with both $x and $x' inside a "whenever" come in either order and expect the same
// RESET_AND_EQUATION, so the order of assignments must not matter there either. An empty pair of
// braces still makes an event, of kind ACTIONS.
const OdeCase ode_cases[] = {
    {"$x = 0 $x' = @f[$RNOW, $x]", "@f", "", "0", {}},
    // The initial value and the equation in either order give the same curve.
    {"$x' = @f[$RNOW, $x] $x = 0", "@f", "", "0", {}},
    {"$x' = implicit::@f[$RNOW, $x] + @g[$RNOW, $x] $x = 1.5", "@g", "@f", "1.5", {}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x =>= 1 { $x = @r[$RNOW, $x] }",
     "@f",
     "",
     "0",
     {{-1, ode_event_t::RESET}}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x =<= 1 { $x = @r[$RNOW, $x] }",
     "@f",
     "",
     "0",
     {{1, ode_event_t::RESET}}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x = 1 { $x = @r[$RNOW, $x] }",
     "@f",
     "",
     "0",
     {{0, ode_event_t::RESET}}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x =>= 1 { print crossed\n }",
     "@f",
     "",
     "0",
     {{-1, ode_event_t::ACTIONS}}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x = 1 { $x' = @g[$RNOW, $x] $x = @r[$RNOW, $x] }",
     "@f",
     "",
     "0",
     {{0, ode_event_t::RESET_AND_EQUATION}}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x = 1 { $x = @r[$RNOW, $x] $x' = @g[$RNOW, $x] }",
     "@f",
     "",
     "0",
     {{0, ode_event_t::RESET_AND_EQUATION}}},
    {"$x = 0 $x' = @f[$RNOW, $x] whenever $x = 1 { $x' = @g[$RNOW, $x] } whenever $x = 2 { }",
     "@f",
     "",
     "0",
     {{0, ode_event_t::EQUATION}, {0, ode_event_t::ACTIONS}}},
};

// The table is added through WithParamInterface because GrammarTest itself takes no parameter and
// also serves the plain TEST_F cases of this suite.
class OdeGrammar : public GrammarTest, public ::testing::WithParamInterface<OdeCase> {};

TEST_P(OdeGrammar, TheBodyBecomesTheCurvesEquationAndEvents) {
    const OdeCase& c = GetParam();
    auto score = load(std::string(ode_functions) + "curve c @grain 0.1 { " + c.body + " }\n");
    ASSERT_NE(score, nullptr) << first_error();
    const auto* curve = dyn_cast<OdeCurve>(first_action(*score));
    ASSERT_NE(curve, nullptr);
    const OdeCurveModel& m = *curve->model;
    EXPECT_EQ(m.fE ? m.fE->name() : "", c.explicit_term);
    EXPECT_EQ(m.fI ? m.fI->name() : "", c.implicit_term);
    EXPECT_EQ(text_of(m.initial_state), c.initial);
    // This has to be an ASSERT: the loop below indexes the model's events by the expected count
    // and would read past the end of a shorter list.
    ASSERT_EQ(m.events.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
        EXPECT_EQ(m.events[i].crossing, c.events[i].crossing) << i;
        EXPECT_EQ(m.events[i].what, c.events[i].what) << i;
    }
    // A score can come back although messages were reported, so a non-null result alone doesn't
    // prove that the body was accepted without complaint.
    EXPECT_TRUE(errors().empty()) << first_error();
}

INSTANTIATE_TEST_SUITE_P(Table, OdeGrammar, ::testing::ValuesIn(ode_cases));

// Parameters follow the equation and are kept as expressions. The variable $tol is still printed
// by name after the load, which shows that it has not been replaced by a value.
TEST_F(GrammarTest, OdeParametersAreReadInTheirWrittenOrder) {
    auto score = load(std::string(ode_functions) +
                      "curve c @grain 0.1 { $x = 0 $x' = @f[$RNOW, $x] order = 2 tolR = $tol }\n");
    ASSERT_NE(score, nullptr) << first_error();
    const auto* curve = dyn_cast<OdeCurve>(first_action(*score));
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(text_of(curve->model->order), "2");
    EXPECT_EQ(text_of(curve->model->tolR), "$tol");
}

TEST_F(GrammarTest, AnUnknownTermFunctionLeavesTheTermEmpty) {
    // The grammar records nothing for it; the curve then has no right-hand side.
    auto score = load("NOTE 60 1\ncurve c @grain 0.1 { $x = 0 $x' = @nowhere[$RNOW, $x] }\n");
    const Action* a = score ? first_action(*score) : nullptr;
    // Both outcomes of the load are accepted here. If a curve was built, though, it must have no
    // explicit term and must report itself as refused, so that code using it can tell that there
    // is no equation to solve.
    if (const auto* curve = a ? dyn_cast<OdeCurve>(a) : nullptr) {
        EXPECT_EQ(curve->model->fE, nullptr);
        EXPECT_TRUE(curve->refused());
    }
}

// ---- DSP declarations and patches ----

struct DspCase {
    // Loaded alone as a whole score: declarations need no NOTE.
    const char* text;
    // name -> the channel role ("input", ...), "node", or "none"
    std::vector<std::pair<const char*, const char*>> table;
};

// The first cast that succeeds decides, so "channel" means a DspChan that is none of the three
// kinds tried before it; keep DspChan after them. Null gives "none", which is how the table states
// that a name was never registered. A definition that is no channel counts as a node only if
// dspnode() returns something.
const char* role_of(const DspDefinition* d) {
    if (!d) return "none";
    if (dynamic_cast<const DspInput*>(d)) return "input";
    if (dynamic_cast<const DspOutput*>(d)) return "output";
    if (dynamic_cast<const DspCurve*>(d)) return "curve";
    if (dynamic_cast<const DspChan*>(d)) return "channel";
    return d->dspnode() ? "node" : "other";
}

// In the row that declares $$o twice, the second line is not dropped as a whole: $$o stays an
// output, but $$i, written after it on the same line, still becomes an input.
const DspCase dsp_cases[] = {
    {"@dsp_inlet $$a, $$b, $$c\n", {{"$$a", "input"}, {"$$b", "input"}, {"$$c", "input"}}},
    {"@dsp_outlet $$o\n@dsp_cvar $$k\n@dsp_channel $$l, $$m\n",
     {{"$$o", "output"}, {"$$k", "curve"}, {"$$l", "channel"}, {"$$m", "channel"}}},
    // A name keeps the class it was declared with first, without a message.
    {"@dsp_outlet $$o\n@dsp_inlet $$o, $$i\n", {{"$$o", "output"}, {"$$i", "input"}}},
    // Nodes written in another language build nothing.
    {"@faust_def faust::f($$a, $$b:2) : (1, 2 3) { process = _; }\n", {{"faust::f", "none"}}},
    {"@dsp_def dsp::n($$in, $gain) : (1) := dsp::sum(0.5, \"low\")\n", {{"dsp::n", "node"}}},
    {"@fluidsynth_def fluidsynth::s(\"gm.sf2\", 3) : (2)\n@CSOUND_DEF csound::c(\"a.csd\")\n",
     {{"fluidsynth::s", "none"}, {"csound::c", "none"}}},
};

class DspGrammar : public GrammarTest, public ::testing::WithParamInterface<DspCase> {};

TEST_P(DspGrammar, DeclarationsFillTheInstancesDspTable) {
    auto score = load(GetParam().text);
    ASSERT_NE(score, nullptr) << first_error();
    // The definitions are looked up in the global environment of the fixture's core, not in the
    // score, which is why the score is only checked for being there.
    for (const auto& [name, role] : GetParam().table)
        EXPECT_STREQ(role_of(core.global_environment()->get_dsp(name)), role) << name;
    EXPECT_TRUE(errors().empty()) << first_error();
}

INSTANTIATE_TEST_SUITE_P(Table, DspGrammar, ::testing::ValuesIn(dsp_cases));

// Every built-in kind makes the same node: no port, no type kept, nothing to process. Its
// listing is the declaration as written.
TEST_F(GrammarTest, ADspNodeIsAPortlessPlaceholderThatListsItsDeclaration) {
    auto score = load("@dsp_def dsp::n($$in:2 3, $gain, $$b:1 2 3, $$c:4) : (1, 5 6) := "
                      "dsp::fft(0.5)\n");
    ASSERT_NE(score, nullptr) << first_error();
    // A missing definition and one of another class both end as null here, so the single assertion
    // below covers the two cases.
    const auto* n = dynamic_cast<const DummyDspNode*>(core.global_environment()->get_dsp("dsp::n"));
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->dsp_kind(), "VoidDspNode");
    // Comparing the four counts as one vector shows them all in a failure message. They stay at -1
    // even though the declaration writes channel numbers for its parameters and results.
    EXPECT_EQ((std::vector<int>{n->audio_in_count, n->control_in_count, n->audio_out_count,
                                n->control_out_count}),
              (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_TRUE(n->audio_inputs.empty() && n->audio_outputs.empty() && n->input_types.empty() &&
                n->output_types.empty());
    // Asks for an index that the empty input list does not have; the answer must be false rather
    // than a read out of range.
    EXPECT_FALSE(n->is_audio_input(0));
    std::ostringstream patch, listed;
    n->show_patch(patch);
    EXPECT_EQ(patch.str(), "[] <- dsp::n <- []  OFF\n");
    n->show_declaration(listed);
    EXPECT_EQ(listed.str(), "@dsp_def dsp::n($$in:2 3, $gain, $$b:1 2 3, $$c:4) : (1, 5 6) := "
                            "dsp::fft(0.5)");
}

// A node has no port, so no equation can name it: the load stops on the output count.
TEST_F(GrammarTest, APatchNamingANodeFailsTheLoadOnItsOutputCount) {
    EXPECT_EQ(load("@dsp_inlet $$in\n@dsp_outlet $$out\n"
                   "@dsp_def dsp::n($$a, $gain) : (1) := dsp::sum()\n"
                   "@global $g\n"
                   "NOTE 60 1\n"
                   "patch p { $$out := dsp::n($$in, $g) }\n"),
              nullptr);
    // The "1 provided" is the single target $$out on the left of :=, and the two -1 are the node's
    // own output counts, the ones the previous test reads.
    EXPECT_EQ(first_error(),
              "Patch: bad output number (expect -1 audio output and -1 out controls, 1 provided)");
}

// The field error must be the first message of the load, word for word, while then may come
// anywhere after it and is skipped when null.
struct Refused {
    const char* text;
    const char* error;
    const char* then = nullptr; // an error reported later in the same load
};

// Several rows differ from an accepted form by one detail. For example, fluidsynth::s("gm.sf2")
// lacks the second argument that the accepted table gives as 3, so the parser stops at the closing
// parenthesis where it wants a comma.
const Refused refused[] = {
    {"@dsp_def dsp::n() := dsp::x()\n", "dsp::x effect is not a builtin effect."},
    {"@dsp_channel $$o, $$i\nNOTE 60 1\npatch { $$o := dsp::missing($$i) }\n",
     "Undefined dsp definition 'dsp::missing' called "},
    // Nodes in other languages parse in equations but name nothing that a patch can use.
    {"@dsp_channel $$o, $$i\n@csound_def csound::c(\"a.csd\")\nNOTE 60 1\n"
     "patch { $$o := csound::c($$i, $g) }\n",
     "Undefined dsp definition 'csound::c' called "},
    {"@dsp_channel $$o, $$p\nNOTE 60 1\npatch { $$o, $$p := fluidsynth::s }\n",
     "Undefined dsp definition 'fluidsynth::s' called "},
    {"@fluidsynth_def fluidsynth::s(\"gm.sf2\") : (2)\n",
     "syntax error, unexpected ), expecting \",\""},
    // The name is refused where it is written, then by the patch that would send to it.
    {"@dsp_def dsp::n($$a) : (1) := dsp::max()\nNOTE 60 1\npatch { $$o := dsp::n($$i) }\n",
     "Undeclared dsp variable '$$o'",
     "Patch: bad output number (expect -1 audio output and -1 out controls, 1 provided)"},
    {"@dsp_inlet 3\n", "syntax error, unexpected <integer>, expecting $$dsp_var"},
    {"@dsp_def dsp::n($$a:) := dsp::f()\n", "syntax error, unexpected ), expecting <integer>"},
    {"@dsp_channel $$o\nNOTE 60 1\npatch p { $$o = dsp::n() }\n",
     "syntax error, unexpected =, expecting := or \",\""},
    {"NOTE 60 1\ncurve c { $x' = @f[$RNOW] $x = 0 }\n",
     "syntax error, unexpected ], expecting \",\""},
    {"NOTE 60 1\ncurve c { $x = 0 $x' = @f[$RNOW, $x] whenever $x > 1 { } }\n",
     "syntax error, unexpected {"},
    {"@fun_def @g() { nim { 0 0, 1 10 cubik } }\n", "Bad interpolation type 'cubik' [it4]"},
    {"@fun_def @g() { nim { } }\n", "syntax error, unexpected }, expecting [ or $var"},
    {"@fun_def @g() { .m(1) }\n",
     "Method call without receiver may appears only in the scope of an obj definition"},
    {"@fun_def @g($a) { $a.foo }\n",
     "Expression 'exp.id' without an argument list refers to a method and is not currently "
     "implemented. Use a lambda or add an empty parameter list to apply it"},
    {"@fun_def @g($a) { $a. }\n", "syntax error, unexpected }, expecting id or tempo or $var"},
};

TEST_F(GrammarTest, AFaultyDspOrOdeFormIsReportedAndTheLoadFails) {
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        // The captured messages and the error counter outlive a single load, so both are cleared
        // for each row; otherwise first_error would return the message of an earlier row.
        capture.clear();
        reset_global_error_counter();
        // Each row needs its own core because declarations live in it. Several rows declare $$o as
        // a channel, and a later one expects $$o to be undeclared, which would not hold if they
        // shared an environment.
        corvala_core fresh;
        TestDriver d;
        d.core = &fresh;
        EXPECT_EQ(d.parse_string(r.text), nullptr);
        EXPECT_EQ(first_error(), r.error);
        if (r.then) {
            // Looks through the whole list since other messages may come between the first error
            // and this one.
            const std::vector<std::string> all = errors();
            EXPECT_NE(std::find(all.begin(), all.end(), r.then), all.end()) << r.then;
        }
    }
}

TEST_F(GrammarTest, ACurveDrivesSignalChannelsBesideVariables) {
    auto score = load("@dsp_cvar $$sig\nNOTE 60 1\n"
                      "curve c @grain 0.5 { $x, $$sig { {0 1} 1 {1 0} } }\n"
                      "curve d @grain 0.5 { $$sig : $m }\n");
    ASSERT_NE(score, nullptr) << first_error();
    std::ostringstream os;
    os << *first_action(*score);
    // Both curves are searched for in the text of the first action alone: printing an action also
    // prints the ones that follow it on the same event.
    EXPECT_NE(os.str().find("$x, $$sig"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("{ $$sig : $m }"), std::string::npos) << os.str();
}

// The label is used in two places, inside an expression and as the delay before an action. It must
// stay symbolic in both; as a delay it is printed in parentheses.
TEST_F(GrammarTest, ALabelAnchorNamesTheDateOfItsEvent) {
    auto score = load("NOTE 60 1 first\nNOTE 62 1\n  $x := first.align + 1\n"
                      "  first.align print late\n");
    ASSERT_NE(score, nullptr) << first_error();
    std::ostringstream os;
    os << *score->events()[2]->action();
    EXPECT_NE(os.str().find("$x := first.align + 1"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("(first.align) print late"), std::string::npos) << os.str();
}

// ---- member access, block access, channels and interpolated-map literals ----

const ExpressionCase expression_cases[] = {
    {"$a.$x", "$a.$x"},
    {"$a.$x + 1", "$a.$x + 1"},
    {"-$a.$x", "-($a.$x)"},
    {"$a.m(1, $b)", "$a.m(1, $b)"},
    {"$a.m(1)[0]", "($a).m(1)[0]"},
    {"$a.m(1).$y", "$a.m(1).$y"},
    {"$t.tempo", "$t.tempo"},
    {"$t.position", "$t.position"},
    {"g::$x", "g::$x"},
    {"$$sig", "$$sig"},
    {"nim { 0 0, 1 10, 2 0 cubic }", "NIM {0 0,  1 10 \"linear\",  2 0 \"cubic\" }"},
    {"nim { 0, 0 1 10, 5 1 0 }", "NIM {0,  0 1 10 \"linear\",  5 1 0 \"linear\" }"},
    {"nim { ++ }", "NIM {0.0 0.0,  +(1.0, 2.0) }"},
    {"nim { ++(3, 4) }", "NIM {0.0 0.0,  +(3, 4) }"},
    {"nim { -- }", "NIM {0.0 0.0,  +(1.0, -2.0) }"},
    {"nim { *(1) }", "NIM {0.0 0.0,  *(1, 1.0, 1.0) }"},
    {"nim { \\\\(1, 2, 3) }", "NIM {0.0 0.0,  *(1, 2, -3) }"},
    {"nim { =, = (2) }", "NIM {0.0 0.0,  +(1.0, 0.0),  +(2, 0.0) }"},
    {"nim { 0 0, @2 1 }", "NIM {0 0,  @2 1 \"linear\" }"},
    {"nim { 0 $a, 1 10 $kind, 2 0 [1, 2] }", "NIM {0 $a,  1 10 $kind,  2 0 TAB [1, 2] }"},
};

// The rows also fix how short forms of nim are written out. Without a starting point the map
// starts at 0.0 0.0, a segment without a type prints as "linear", "--" becomes + with a negative
// second number, and two backslashes before (1, 2, 3) become *(1, 2, -3).
class MemberGrammar : public FunctionBodyGrammarTest {};

TEST_P(MemberGrammar, ReadsAndPrints) {
    // The first argument lists the variables that the rows use as free names, and the second is
    // the declaration that $$sig needs before a body can mention it.
    expect_printed_body("$a, $b, $t, $kind", "@dsp_channel $$sig\n");
}

INSTANTIATE_TEST_SUITE_P(Table, MemberGrammar, ::testing::ValuesIn(expression_cases));

} // namespace

/*
 * Checks how a patch equation ties the ports of a signal node to named channels and to score
 * variables, how it reports a wrong equation, how patches print, and how firing rewires the node.
 * The fixture registers a small node and its channels in the global environment; an equation then
 * looks the node up by name and resolves each argument by its port number. Audio ports need
 * registered channels, while control ports take ordinary variables. Resolving happens when the
 * equation is constructed, and the node is wired to the result by a separate call to repatch.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/DspActions.h"

using host_console::LineKind;

namespace {

// A node of two audio inputs then one control input, one audio output then one control
// output (the system makes no such node: it shows how equations resolve ports).
struct TwoByTwo : DspNode {
    // The sizes of the port vectors count both kinds together: 2 + 1 = 3 inputs and 1 + 1 = 2
    // outputs. Slots that belong to control ports stay null in the audio vectors.
    TwoByTwo(DspChain* chain, corvala_core* core) : DspNode(chain, core, "n", yy::location()) {
        audio_in_count = 2;
        control_in_count = 1;
        audio_out_count = 1;
        control_out_count = 1;
        audio_inputs.assign(3, nullptr);
        audio_outputs.assign(2, nullptr);
    }
    const char* dsp_kind() const override { return "test"; }
    // Ports are numbered from 0 with audio first: inputs 0 and 1 are audio and 2 is control,
    // output 0 is audio and 1 is control.
    bool is_audio_input(int i) const override { return i < 2; }
    bool is_audio_output(int j) const override { return j == 0; }
};

// Sets up the names that equations may refer to: node "n" and the channels "in1", "in2" and "out".
// Other names are unknown to the environment, which the error cases rely on.
struct Patches : at::ActionTest {
    Patches() {
        GlobalEnvironment* genv = core.global_environment();
        DspChain* chain = &genv->dsp_chain();
        genv->set_dsp(new TwoByTwo(chain, &core));
        for (const char* name : {"in1", "in2", "out"})
            genv->set_dsp(new DspChan(chain, &core, name, yy::location()));
    }
    std::list<Reference*> refs(std::initializer_list<const char*> names) {
        std::list<Reference*> l;
        for (const char* n : names)
            l.push_back(var(n));
        return l;
    }
    // Names are written in the order of the equation, outputs before the node and inputs after it,
    // whereas the constructor takes the inputs first.
    DspEquation equation(std::initializer_list<const char*> outs, const char* node,
                         std::initializer_list<const char*> ins) {
        // The constructor gets the addresses of these two locals, which live until it has
        // returned.
        auto o = refs(outs), i = refs(ins);
        return DspEquation(&core, &i, node, &o, tt::line(3));
    }
};

TEST_F(Patches, PortsResolveToChannelsAndControlVariables) {
    // The error counter is global to the process, so errors counted by an earlier test would spoil
    // the check for zero.
    reset_global_error_counter();
    DspEquation e = equation({"out", "$y"}, "n", {"in1", "in2", "$x"});
    EXPECT_EQ(get_global_error_counter(), 0);
    ASSERT_NE(e.node, nullptr);
    const DspDefinition* out = core.global_environment()->get_dsp("out");
    // The resolved vectors are indexed by port number over both kinds. Port 1 is a control output,
    // so its audio slot is null, and control_outputs is null at port 0 in turn.
    EXPECT_EQ(e.audio_destinations,
              (std::vector<DspVarDef*>{const_cast<DspVarDef*>(out->dspvar()), nullptr}));
    ASSERT_EQ(e.control_outputs.size(), 2u);
    EXPECT_EQ(e.control_outputs[0], nullptr);
    ASSERT_NE(e.control_outputs[1], nullptr);
    EXPECT_EQ(e.control_outputs[1]->name, "$y");
    EXPECT_NE(e.audio_sources[0], nullptr);
    EXPECT_NE(e.audio_sources[1], nullptr);
    EXPECT_EQ(e.audio_sources[2], nullptr);
    EXPECT_EQ(e.control_inputs[2]->name, "$x");
    // Neither variable existed: each side posts its warning with the port's number.
    std::vector<std::string> warnings;
    // Other posts may be captured too, so only those about the patch are kept. The numbers in them
    // count from 0 over both kinds of port: $y is output 1 and $x input 2. Outputs are resolved
    // before inputs.
    for (const auto& p : capture.texts(LineKind::post))
        if (p.rfind("WARNING: Patch", 0) == 0) warnings.push_back(p);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "WARNING: Patch: warning argument 1 for output refer to global variable $y",
                  "WARNING: Patch: warning argument 2 for input refer to global variable $x"}));
}

// Each case breaks one step of the resolution, in the order the steps run: finding the node,
// counting the outputs, finding an output channel, counting the inputs, checking the kind of an
// input.
TEST_F(Patches, ResolutionErrors) {
    struct Case {
        std::vector<const char*> outs;
        const char* node;
        std::vector<const char*> ins;
        std::string error;
        // Tells how far the resolution got: 0 when it stopped at the node or at the number of
        // outputs, 2 once the output ports had been laid out, even if a later step failed.
        size_t resolved_outputs;
    };
    const Case cases[] = {
        {{"out"}, "missing", {}, "Undefined dsp definition 'missing' called ", 0},
        {{"out", "$y", "$z"},
         "n",
         {"in1", "in2", "$x"},
         "Patch: bad output number (expect 1 audio output and 1 out controls, 3 provided)",
         0},
        {{"nochannel", "$y"},
         "n",
         {"in1", "in2", "$x"},
         "Undefined DSP out channel 'nochannel'",
         2},
        {{"out", "$y"},
         "n",
         {"in1"},
         "Patch: bad argument number for n (expect 3 input, 1 input)",
         2},
        {{"out", "$y"},
         "n",
         {"in1", "$a", "$x"},
         "Patch: bad argument 1: audio expected (got '$a')",
         2},
    };
    for (const Case& c : cases) {
        // The capture belongs to the fixture and lasts over the whole loop, so it is emptied for
        // each case; otherwise the first error would be that of an earlier case.
        capture.clear();
        reset_global_error_counter();
        std::list<Reference*> o, i;
        for (const char* n : c.outs)
            o.push_back(var(n));
        for (const char* n : c.ins)
            i.push_back(var(n));
        DspEquation e(&core, &i, c.node, &o, tt::line(3));
        EXPECT_GT(get_global_error_counter(), 0) << c.error;
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().front(), c.error);
        EXPECT_EQ(e.control_outputs.size(), c.resolved_outputs) << c.error;
        // The error for an unknown node is left out of this check; the other four cases must end
        // with the line that abandons the score.
        if (c.error.rfind("Undefined dsp", 0) != 0) {
            EXPECT_NE(errors().back().find("Abort loading score"), std::string::npos);
        }
    }
}

TEST_F(Patches, APatchPrintsItsEquations) {
    std::list<DspEquation> list;
    list.push_back(equation({"out", "$y"}, "n", {"in1", "in2", "$x"}));
    // With no name argument the patch takes its name from the label, which the listing then shows
    // twice, as the name and as the attribute.
    DspPatch named(&core, nullptr, nullptr, tt::attrs({tt::label("p")}), &list, tt::line(4));
    EXPECT_EQ(named.name, "p");
    EXPECT_EQ(at::text(named), "patch p  @label := p\n{\n    out, $y := n(in1, in2, $x)\n}\n");
    // Neither a name nor a label is given, so a name is generated, and a null equation list counts
    // as an empty one.
    DspPatch anonymous(&core, nullptr, nullptr, nullptr, nullptr, tt::line(5));
    EXPECT_NE(anonymous.name.find("_dsp_patch"), std::string::npos);
    EXPECT_EQ(is_an_anonymous_name(anonymous.name), 2);
    EXPECT_TRUE(anonymous.equations.empty());
    EXPECT_TRUE(isa<DspPatch>(static_cast<Action*>(&anonymous)));
}

} // namespace

namespace {

// Firing rewires: the node leaves the variables it was wired to, then takes the equation's
// (no node of the system has ports, so only a test node shows the rewiring).
TEST_F(Patches, RepatchMovesTheNodeToTheEquationsVariables) {
    GlobalEnvironment* genv = core.global_environment();
    // A further channel gives the second equation an output that differs from the first, so that
    // leaving the old variable can be told from taking the new one.
    genv->set_dsp(new DspChan(&genv->dsp_chain(), &core, "other", yy::location()));
    DspEquation first = equation({"out", "$y"}, "n", {"in1", "in2", "$x"});
    DspEquation second = equation({"other", "$y"}, "n", {"in2", "in2", "$x"});
    auto* node = genv->get_dsp("n")->dspnode();
    auto* in1 = genv->get_dsp("in1")->dspvar();
    auto* in2 = genv->get_dsp("in2")->dspvar();
    auto* out = genv->get_dsp("out")->dspvar();
    auto* other = genv->get_dsp("other")->dspvar();
    first.repatch();
    // The wiring is recorded on both sides: the node lists its variables by port, and each
    // variable knows its source or its destinations. The checks below look at both, as a one-sided
    // update would leave them in disagreement.
    EXPECT_EQ(node->audio_inputs, (std::vector<DspVarDef*>{in1, in2, nullptr}));
    EXPECT_EQ(node->audio_outputs[0], out);
    EXPECT_EQ(out->source, node);
    EXPECT_EQ(in1->destinations.count(node), 1u);
    ASSERT_EQ(node->control_inputs.size(), 3u);
    // The node points at the very variables held by the equation, not at copies of them.
    EXPECT_EQ(node->control_inputs[2], first.control_inputs[2].get());
    EXPECT_EQ(node->control_outputs[1], first.control_outputs[1].get());
    std::ostringstream os;
    node->show_patch(os);
    // Output ports print through their variables' own form; an empty port as a null one.
    EXPECT_EQ(os.str(),
              "[@dsp_channel out, <Null ptr to some ARoot>] <- n <- [in1, in2, $x]  OFF\n");
    // The old links must go before the new ones are made. Here in2 is in both equations, so
    // removing the old links last would also take away its new one.
    second.repatch();
    EXPECT_EQ(out->source, nullptr);
    EXPECT_EQ(in1->destinations.count(node), 0u);
    // in2 now feeds both audio inputs, yet the node counts once among its destinations.
    EXPECT_EQ(in2->destinations.count(node), 1u);
    EXPECT_EQ(other->source, node);
}

} // namespace

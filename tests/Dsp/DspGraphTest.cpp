// The signal graph's own steps on graphs built by hand: the ring of blocks, the typing and
// ordering of a rebuild, the cycle reports, and blocks moved by the chain. No node kind of
// the system has ports, so a test node kind stands in where a graph needs connections.
#include "Dsp/Graph/DspGraph.h"
#include "Base/Error.h"
#include "Dsp/Graph/DspChain.h"
#include "Exp/Expressions/DspVar.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A host with fixed answers: 64 samples a block at 44100 Hz, so a block lasts 64 / 44100 s, about
// 1.45 ms. Its date stands still until a test writes now.
struct TestHost : DspHost {
    float dsp_samplerate() const override { return 44100.0f; }
    float dsp_blocksize() const override { return 64.0f; }
    double dsp_present_date() const override { return now; }
    int dsp_inlet_channel(const std::string& key) const override { return key == "IN" ? 0 : -1; }
    int dsp_outlet_channel(const std::string& key) const override { return key == "OUT" ? 1 : -1; }
    short dsp_verbose() const override { return 0; }
    // Sample i is its own date, t0 + i * dt, so a test can work out what a block must hold: from
    // t0 = 1 at 44100 Hz, sample 3 is 1 + 3 / 44100. The curve argument is ignored, so a test can
    // start a curve with a pointer that leads to no curve.
    bool dsp_fill_curve(DspCurve&, double* out, int n, double t0, double dt) override {
        for (int i = 0; i < n; ++i)
            out[i] = t0 + i * dt;
        return true;
    }
    double now = 0.0;
};

// A node with one audio input and one audio output of the given types.
struct Pass : DspNode {
    Pass(DspChain* chain, const std::string& name, buffer_type in, buffer_type out)
        : DspNode(chain, nullptr, name, yy::location()) {
        audio_in_count = audio_out_count = 1;
        control_in_count = control_out_count = 0;
        audio_inputs.assign(1, nullptr);
        audio_outputs.assign(1, nullptr);
        input_types = {in};
        output_types = {out};
    }
    const char* dsp_kind() const override { return "pass"; }
    bool is_audio_input(int i) const override { return i == 0; }
    bool is_audio_output(int i) const override { return i == 0; }
    void compute() override {}
    // Active, unlike every node the system makes, so that a rebuild lists it.
    bool switch_pending() override {
        on = true;
        return on;
    }
};

// The parts of one graph: chain, host, definitions and console capture. It is separate from the
// fixture so that a test can also build a new graph for each table row, or a second chain beside
// the fixture's own.
struct GraphParts {
    GraphParts() { chain.host = &host; }
    template <class T, class... Args>
    T* make(Args&&... args) {
        // owners holds the definition and defs a bare pointer to it, in order of creation; defs is
        // the list the chain's calls take. The chain's address goes in ahead of the caller's
        // arguments.
        auto owned = std::make_unique<T>(&chain, std::forward<Args>(args)...);
        T* raw = owned.get();
        defs.push_back(raw);
        owners.push_back(std::move(owned));
        return raw;
    }
    template <class T>
    T* var(const std::string& name) {
        return make<T>(nullptr, name, yy::location());
    }
    // A connection has two halves, the node's slot and the variable's own record of its source or
    // destinations, and both must be set for the graph to agree. A null end leaves that slot of
    // the node unconnected.
    static void wire(DspVarDef* in, Pass* node, DspVarDef* out) {
        if (in) {
            node->audio_inputs[0] = in;
            in->add_destination(node);
        }
        if (out) {
            node->audio_outputs[0] = out;
            out->add_source(node);
        }
    }
    std::vector<std::string> names(const std::vector<DspDefinition*>& list) const {
        std::vector<std::string> n;
        for (const DspDefinition* d : list)
            n.push_back(d->name);
        return n;
    }
    // Members are destroyed in reverse order, so owners releases the definitions while the chain
    // and the host still exist. Keep owners below these two.
    TestHost host;
    DspChain chain;
    std::vector<DspDefinition*> defs;
    std::vector<std::unique_ptr<DspDefinition>> owners;
    host_console::Capture capture;
};

struct Graph : ::testing::Test, GraphParts {};

TEST(DspRing, SlotsTurnAndAnEmptyRingRefusesAPop) {
    DspCircularBuffer ring(3, 4);
    double* first = ring.get_in_buffer_advance();
    double* second = ring.get_in_buffer_advance();
    double* third = ring.get_in_buffer_advance();
    // Blocks to fill are handed out as slots 1, 2, then 0 after the wrap at three. The reading
    // side also starts at 1, so blocks are read in the order they were filled.
    EXPECT_EQ(first, ring.slots[1]);
    EXPECT_EQ(second, ring.slots[2]);
    EXPECT_EQ(third, ring.slots[0]);
    EXPECT_EQ(ring.get_out_buffer().second, 1u);
    ring.pop();
    EXPECT_EQ(ring.get_out_buffer().second, 2u);
    // This ring has handed out no block, so pop has nothing to release: it writes a line to stderr
    // and leaves the read position and the popped count as they were.
    DspCircularBuffer empty(2, 4);
    ::testing::internal::CaptureStderr();
    empty.pop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Trying to remove from empty buffer\n");
    EXPECT_EQ(empty.get_out_buffer().second, 1u);
    EXPECT_EQ(empty.popped, 0);
}

TEST_F(Graph, TypesAreSettledFromTheNodesAndCheckedAgainstTheBlockSize) {
    // in is the type the writer produces and out the type the reader asks for, with one variable
    // between them. A 256 block with overlap 128 can be built from 64 samples, as 128 is a
    // multiple of 64; 96 is not and is reported. A 256 block read by 64 is split into 256 / 64 = 4
    // slots.
    struct Case {
        buffer_type in, out;
        buffer_type settled_out;
        bool overlapping, splitting;
        int slots;
        std::vector<std::string> errors;
    } cases[] = {
        {{64, 0, 64}, {64, 0, 64}, {64, 0, 64}, false, false, 0, {}},
        {{64, 0, 64},
         {48, 0, 48},
         {64, 0, 64},
         false,
         false,
         0,
         {"DspVarDef $$c: output of effect does not go anywhere"}},
        {{64, 0, 64},
         {128, 3, 128},
         {64, 0, 64},
         false,
         false,
         0,
         {"DspVarDef $$c: output of effect does not go anywhere"}},
        {{64, 0, 64},
         {32, 0, 32},
         {64, 0, 64},
         false,
         false,
         0,
         {"DspVarDef $$c: output of effect does not go anywhere"}},
        {{64, 0, 64}, {256, 128, 256}, {256, 128, 256}, true, false, 2, {}},
        {{64, 0, 64},
         {256, 96, 256},
         {256, 96, 256},
         false,
         false,
         1,
         {"DspVarDef $$c: overlap can only be a multiple of the input buffer size"}},
        {{256, 0, 256}, {64, 0, 64}, {64, 0, 64}, false, true, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out.size * 1000 + c.out.overlap);
        GraphParts g;
        auto* chan = g.var<DspChan>("$$c");
        Pass* a = g.make<Pass>("a", buffer_type{64, 0, 64}, c.in);
        Pass* b = g.make<Pass>("b", c.out, buffer_type{64, 0, 64});
        wire(nullptr, a, chan);
        wire(chan, b, nullptr);
        ::testing::internal::CaptureStderr();
        g.chain.rebuild(g.defs);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(chan->output_type, c.settled_out);
        EXPECT_EQ(chan->overlapping, c.overlapping);
        EXPECT_EQ(chan->splitting, c.splitting);
        // The overlap ring is read in the rows that report an error too, so it must exist even
        // when overlapping is false. There it has 0 slots, or 1 in the row with overlap 96.
        if (c.overlapping || !c.errors.empty()) {
            EXPECT_EQ(int(chan->overlap_ring->slot_count), c.slots);
        }
        if (c.splitting) {
            EXPECT_EQ(int(chan->split_ring->slot_count), c.slots);
            EXPECT_EQ(chan->split_ring->block_length, 64u);
        }
        std::vector<std::string> errors;
        for (const std::string& e : g.capture.texts(host_console::LineKind::error))
            if (e.rfind("DspVarDef", 0) == 0) errors.push_back(e);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(Graph, AChainIsOrderedSourcesFirst) {
    auto* in = var<DspInput>("$$in");
    auto* mid = var<DspChan>("$$mid");
    auto* out = var<DspOutput>("$$out");
    const buffer_type b{64, 0, 64};
    // second is made before first, and the list below is shuffled as well, so neither creation
    // order nor list order can give the expected result by chance.
    Pass* second = make<Pass>("second", b, b);
    Pass* first = make<Pass>("first", b, b);
    wire(in, first, mid);
    wire(mid, second, out);
    std::vector<DspDefinition*> list = {out, second, mid, in, first};
    DspDefinition::schedule(chain, list, 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"$$in", "first", "$$mid", "second", "$$out"}));
}

TEST_F(Graph, ACycleIsReportedOnceAndLeavesNoOrder) {
    auto* x = var<DspChan>("$$x");
    auto* y = var<DspChan>("$$y");
    const buffer_type b{64, 0, 64};
    Pass* p = make<Pass>("p", b, b);
    Pass* q = make<Pass>("q", b, b);
    wire(x, p, y);
    wire(y, q, x);
    std::vector<DspDefinition*> list = {x, y, p, q};
    reset_global_error_counter();
    DspDefinition::schedule(chain, list, 0);
    // The list is both input and result of schedule, and one with a cycle comes back empty rather
    // than partly ordered.
    EXPECT_TRUE(list.empty());
    const std::vector<std::string> errors = capture.texts(host_console::LineKind::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("DSP Cycle detected: ", 0), 0u);
    // The four members, each followed by " -> ", in address order.
    std::string members = errors.front().substr(std::string("DSP Cycle detected: ").size());
    for (const char* n : {"$$x -> ", "$$y -> ", "p -> ", "q -> "})
        EXPECT_NE(members.find(n), std::string::npos) << members;
    // All four names were found above, so an equal length, 7 + 7 + 5 + 5 = 24 characters, rules
    // out a repeated or extra member without fixing their order.
    EXPECT_EQ(members.size(), std::string("$$x -> $$y -> p -> q -> ").size());
}

// A variable whose destination is not in the list (an inactive node) used to make more
// components than the list had entries, written past its end.
TEST_F(Graph, TheOrderHoldsOnlyTheMembersOfItsList) {
    auto* a = var<DspChan>("$$a");
    auto* b = var<DspChan>("$$b");
    const buffer_type t{64, 0, 64};
    Pass* reader = make<Pass>("reader", t, t);
    wire(a, reader, nullptr);
    wire(b, reader, nullptr);
    std::vector<DspDefinition*> list;
    // The reader is wired to both variables but left out of the list. Room is asked for two
    // entries, so a third component would have no place there.
    list.reserve(2);
    list = {b, a};
    DspDefinition::schedule(chain, list, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(chain.scheduling.compindex, 2);
    EXPECT_TRUE((list[0] == a && list[1] == b) || (list[0] == b && list[1] == a));
}

TEST_F(Graph, TwoChainsKeepTheirOwnStateAndOrder) {
    auto* out = var<DspOutput>("$$out");
    GraphParts other;
    auto* other_out = other.var<DspOutput>("$$out");
    chain.start(defs);
    EXPECT_TRUE(chain.dsp_on);
    EXPECT_FALSE(other.chain.dsp_on);
    other.chain.stop(other.defs);
    EXPECT_TRUE(chain.dsp_on);
    // A start looks up the host channel: the started chain's outlet has 1, while the outlet of the
    // other chain keeps -1 although the two variables share a name.
    EXPECT_EQ(out->channel, 1);
    EXPECT_EQ(other_out->channel, -1);
}

// A graph in -> node -> out moves each host block to the outlet's block; after a stop the
// outlet's block is cleared once, with the post that says so.
TEST_F(Graph, BlocksMoveFromTheInletToTheOutletAndAStopClearsTheOutletOnce) {
    auto* in = var<DspInput>("$$in");
    auto* out = var<DspOutput>("$$out");
    const buffer_type b{64, 0, 64};
    Pass* node = make<Pass>("node", b, b);
    wire(in, node, nullptr);
    // The node's output goes to the outlet: what the node writes there is its own work, so
    // here the inlet's samples are copied by the test between the two steps.
    node->audio_outputs[0] = out;
    out->add_source(node);
    chain.rebuild(defs);
    ASSERT_EQ(names(chain.dsp_schedule), (std::vector<std::string>{"$$in", "node", "$$out"}));
    chain.start(defs);
    // The 7.0 marks host samples that no step has written. The outlet answers to channel 1, so the
    // marks must survive in host_out0 and give way in host_out1.
    std::vector<double> host_in(64), host_out0(64, 7.0), host_out1(64, 7.0);
    for (int i = 0; i < 64; ++i)
        host_in[std::size_t(i)] = i;
    double* ins[] = {host_in.data()};
    double* outs[] = {host_out0.data(), host_out1.data()};
    ASSERT_TRUE(chain.process(ins, 1, outs, 2, 64));
    EXPECT_EQ(in->get_output_buffer()[10], 10.0);
    // The outlet's step copies its input buffer (filled by the node) to the host block.
    std::fill(out->get_input_buffer(), out->get_input_buffer() + 64, 0.25);
    ASSERT_TRUE(chain.process(ins, 1, outs, 2, 64));
    EXPECT_EQ(host_out1, std::vector<double>(64, 0.25));
    EXPECT_EQ(host_out0, std::vector<double>(64, 7.0));
    // Two blocks have been processed and the date is the start of the second, the first having
    // begun at 0. The host's now is still 0, so the date has moved on by the samples processed.
    EXPECT_DOUBLE_EQ(chain.block_date(), 64.0 / 44100.0);
    chain.stop(defs);
    chain.start(defs);
    // The buffer holds zeros as well, so a copy and a clear would give the host the same samples.
    // The post compared below is what tells that the clearing step ran.
    std::fill(out->get_input_buffer(), out->get_input_buffer() + 64, 0.0);
    host_out1.assign(64, 7.0);
    capture.clear();
    ASSERT_TRUE(chain.process(ins, 1, outs, 2, 64));
    EXPECT_EQ(host_out1, std::vector<double>(64, 0.0));
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"DspOutput::compute= set to_clear=false"});
    chain.stop(defs);
    EXPECT_FALSE(chain.process(ins, 1, outs, 2, 64));
}

// A control variable typed by its destination takes constants and a running curve's samples.
TEST_F(Graph, AControlVariableTakesConstantsTabsAndCurves) {
    auto* k = var<DspCurve>("$$k");
    const buffer_type four{4, 0, 4}, block{64, 0, 64};
    Pass* reader = make<Pass>("reader", block, block);
    wire(k, reader, nullptr);
    k->set_output_type(four);
    // The rows depend on their order, as they fill the same variable. A scalar fills the block; a
    // tab is copied from the start and followed by zeros; a non-numeric element becomes 0 with an
    // error. The bare string is refused without touching the block, so the last row still expects
    // the 3, 0, 0, 0 of the row before it.
    struct Case {
        Value value;
        std::vector<double> samples;
        std::vector<std::string> errors;
    } cases[] = {
        {Value(FloatValue(0.5)), {0.5, 0.5, 0.5, 0.5}, {}},
        {Value(TabValue(
             std::make_shared<data_tab_t>(data_tab_t{Value(IntValue(1)), Value(FloatValue(2.5))}))),
         {1.0, 2.5, 0.0, 0.0},
         {}},
        {Value(TabValue(std::make_shared<data_tab_t>(data_tab_t{
             Value(IntValue(3)), Value(StringValue(std::make_shared<std::string>("x")))}))),
         {3.0, 0.0, 0.0, 0.0},
         {"Non numeric value in dsp cvar $$k non scalar assignment"}},
        {Value(StringValue(std::make_shared<std::string>("loud"))),
         {3.0, 0.0, 0.0, 0.0},
         {"Bad value in dsp cvar $$k assignment"}},
    };
    for (const Case& c : cases) {
        capture.clear();
        fill_buffer_from_cte(*k, c.value);
        const double* block = k->get_output_buffer();
        EXPECT_EQ(std::vector<double>(block, block + 4), c.samples);
        std::vector<std::string> errors;
        for (const std::string& e : capture.texts(host_console::LineKind::error))
            if (e.find("dsp cvar") != std::string::npos) errors.push_back(e);
        EXPECT_EQ(errors, c.errors);
    }
    // A curve feeds the block from the samples at the block's date: the host's stand-in
    // curve is the date itself.
    host.now = 1.0;
    capture.clear();
    // Both pointers are this test's own address and stand for no real curve, so nothing may follow
    // them. TestHost fills the samples without looking at its curve.
    k->start_curve_assignment(reinterpret_cast<exec_curve*>(this),
                              reinterpret_cast<SeqContFunction*>(this), 1);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"START CURVE ASSIGNMENT"});
    chain.start(defs);
    chain.rebuild(defs);
    // k has no source node; with a curve running, the rebuild still has to list it in the
    // schedule.
    ASSERT_TRUE(std::find(chain.dsp_schedule.begin(), chain.dsp_schedule.end(), k) !=
                chain.dsp_schedule.end());
    double* none[] = {nullptr};
    ASSERT_TRUE(chain.process(none, 0, none, 0, 64));
    EXPECT_DOUBLE_EQ(k->get_output_buffer()[0], 1.0);
    EXPECT_DOUBLE_EQ(k->get_output_buffer()[3], 1.0 + 3.0 / 44100.0);
    EXPECT_DOUBLE_EQ(k->date, 1.0);
    // Read after its block's date, the variable answers the sample of that date, and
    // nothing beyond its block.
    host.now = 1.0 + 2.5 / 44100.0;
    // The date lies 2.5 samples into the block and the answer is sample 2: the position is rounded
    // down, with no interpolation.
    EXPECT_DOUBLE_EQ(k->get_current_value(), k->get_output_buffer()[2]);
    // 1.01 is 441 samples after the block's date, well past its 64, so the answer is NaN and not
    // the last sample held.
    host.now = 1.01;
    EXPECT_TRUE(std::isnan(k->get_current_value()));
    capture.clear();
    k->stop_curve_assignment(nullptr, nullptr, 0);
    EXPECT_EQ(k->curve, nullptr);
    EXPECT_EQ(k->curve_index, -1);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"STOP CURVE ASSIGNMENT"});
}

TEST_F(Graph, AResetUndoesEveryConnection) {
    auto* c = var<DspChan>("$$c");
    const buffer_type b{64, 0, 64};
    Pass* n = make<Pass>("n", b, b);
    // The same variable on both sides of the node gets a source and a destination at once, so the
    // reset has both kinds of link to undo, on the variable and in the node's slots.
    wire(c, n, c);
    c->date = 3.0;
    chain.reset(defs);
    EXPECT_EQ(c->source, nullptr);
    EXPECT_TRUE(c->destinations.empty());
    EXPECT_EQ(c->date, -1.0);
    EXPECT_EQ(n->audio_inputs, std::vector<DspVarDef*>{nullptr});
    std::ostringstream os;
    c->show_patch(os);
    EXPECT_EQ(os.str(), "() <- $$c <- <pending> OFF\n");
}

} // namespace

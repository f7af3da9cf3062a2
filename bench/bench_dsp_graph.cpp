// The signal graph's cost per host vector of 512 samples at 44.1 kHz, for a graph of 32
// elements: an inlet, fifteen nodes in a row joined by fourteen channels, an outlet, and a
// control variable fed by a running curve into the first node. The system's nodes are
// portless; this graph's nodes are a bench kind that copies its input to its output, so
// the figure is the graph's own work (steps, copies, the curve's samples) plus one copy per
// node. Every allocation of the program is counted: a block that allocates fails the run.
#include "AllocationCounter.h"
#include "Dsp/Graph/DspChain.h"
#include "Dsp/Graph/DspGraph.h"
#include "Platform/Max/ext_console.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int block = 512;
constexpr int nodes = 15;

struct BenchHost : DspHost {
    float dsp_samplerate() const override { return 44100.0f; }
    float dsp_blocksize() const override { return float(block); }
    double dsp_present_date() const override { return 0.0; }
    int dsp_inlet_channel(const std::string&) const override { return 0; }
    int dsp_outlet_channel(const std::string&) const override { return 0; }
    short dsp_verbose() const override { return 0; }
    bool dsp_fill_curve(DspCurve&, double* out, int n, double t0, double dt) override {
        for (int i = 0; i < n; ++i)
            out[i] = t0 + i * dt;
        return true;
    }
};

// Copies its first input's block into its output's input block.
struct CopyNode : DspNode {
    CopyNode(DspChain* chain, const std::string& name, int inputs)
        : DspNode(chain, nullptr, name, yy::location()) {
        audio_in_count = inputs;
        audio_out_count = 1;
        control_in_count = control_out_count = 0;
        audio_inputs.assign(std::size_t(inputs), nullptr);
        audio_outputs.assign(1, nullptr);
        input_types.assign(std::size_t(inputs), buffer_type{block, 0, block});
        output_types.assign(1, buffer_type{block, 0, block});
    }
    const char* dsp_kind() const override { return "copy"; }
    bool is_audio_input(int) const override { return true; }
    bool is_audio_output(int) const override { return true; }
    bool switch_pending() override { return on = true; }
    void compute() override {
        const double* from = audio_inputs[0]->get_output_buffer();
        double* to = audio_outputs[0]->get_input_buffer();
        if (from && to) std::copy(from, from + block, to);
    }
};

struct BenchGraph {
    BenchGraph() {
        chain.host = &host;
        auto* in = add(std::make_unique<DspInput>(&chain, nullptr, "$$in", yy::location()));
        auto* k = add(std::make_unique<DspCurve>(&chain, nullptr, "$$k", yy::location()));
        DspVarDef* previous = in;
        for (int n = 0; n < nodes; ++n) {
            auto* node =
                add(std::make_unique<CopyNode>(&chain, "n" + std::to_string(n), n == 0 ? 2 : 1));
            node->audio_inputs[0] = previous;
            previous->add_destination(node);
            if (n == 0) {
                node->audio_inputs[1] = k;
                k->add_destination(node);
            }
            DspVarDef* next =
                n == nodes - 1
                    ? static_cast<DspVarDef*>(add(
                          std::make_unique<DspOutput>(&chain, nullptr, "$$out", yy::location())))
                    : add(std::make_unique<DspChan>(&chain, nullptr, "$$c" + std::to_string(n),
                                                    yy::location()));
            node->audio_outputs[0] = next;
            next->add_source(node);
            previous = next;
        }
        // Any non-null curve: the bench host draws the samples itself.
        k->start_curve_assignment(reinterpret_cast<exec_curve*>(this),
                                  reinterpret_cast<SeqContFunction*>(this), 1);
        chain.start(all);
        chain.rebuild(all);
    }
    template <class T>
    T* add(std::unique_ptr<T> d) {
        T* raw = d.get();
        all.push_back(raw);
        owned.push_back(std::move(d));
        return raw;
    }
    BenchHost host;
    DspChain chain;
    std::vector<DspDefinition*> all;
    std::vector<std::unique_ptr<DspDefinition>> owned;
};

void BM_GraphBlock(benchmark::State& state) {
    host_console::set_echo(false);
    BenchGraph g;
    if (g.all.size() != 32 || g.chain.dsp_schedule.size() != 32) {
        state.SkipWithError("the graph is not ordered whole");
        return;
    }
    std::vector<double> in(block, 0.5), out(block, 0.0);
    double* ins[] = {in.data()};
    double* outs[] = {out.data()};
    g.chain.process(ins, 1, outs, 1, block);
    const auto before = g_allocations.load();
    for (auto _ : state) {
        g.chain.process(ins, 1, outs, 1, block);
        benchmark::DoNotOptimize(out.data());
    }
    const auto allocations = g_allocations.load() - before;
    state.counters["allocations"] = double(allocations);
    if (allocations != 0) state.SkipWithError("a block allocated");
    if (out[0] != 0.5) state.SkipWithError("the inlet's samples did not reach the outlet");
}
BENCHMARK(BM_GraphBlock)->Unit(benchmark::kMicrosecond);

} // namespace

// The signal graph a score declares: signal variables bound to the host's inlets and
// outlets, control variables, channels between nodes, and nodes. Every definition belongs
// to one object's chain (DspChain.h), which holds what the object's graph shares: the
// started flag, the host's blocks of the current signal vector, the ordering state and the
// order the signal routine follows.
//
// Threads. Everything here but the per-block step (`compute`, `setdate` and the block
// access they use) runs under the object's environment lock and, where it changes what the
// step reads (types, buffers, rings, positions, dates, connections of listed definitions),
// under the chain's lock too. The step runs on the host's audio thread under the chain's
// lock, which that thread only tries: it never waits, allocates or writes to a terminal.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Dsp/Graph/DspRing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class corvala_core;
class exec_curve;
class Expression;
class Reference;
class SeqContFunction;
class DspChain;
class DspNode;
class DspVarDef;
class DspOutput;
struct DspScheduling;

class DspDefinition : public ARoot {
public:
    // Registering the new definition is its creator's work (the environment's table).
    DspDefinition(DspChain* chain, corvala_core* core, std::string name,
                  const yy::location& location);
    // Leaves the chain's processing order first: the audio thread may be reading it.
    ~DspDefinition() override;

    std::ostream& show(std::ostream& os) const override;
    virtual const char* dsp_kind() const = 0;
    virtual void show_patch(std::ostream& os) const = 0;
    // What a score listing writes for the declaration; the short form by default.
    virtual void show_declaration(std::ostream& os) const { show(os); }
    // The per-block step; the base only says, once per chain, that nothing handles it.
    virtual void compute();
    virtual DspNode* dspnode() { return nullptr; }
    virtual const DspNode* dspnode() const { return nullptr; }
    virtual DspVarDef* dspvar() { return nullptr; }
    virtual const DspVarDef* dspvar() const { return nullptr; }
    virtual void visit(DspScheduling& s) const = 0;
    virtual void update_types() = 0;
    virtual bool start_dsp() { return true; }
    virtual void stop_dsp() { on = false; }
    virtual void reset_dsp() { on = false; }
    // Decides whether the definition takes part in the next order and answers it.
    virtual bool switch_pending();
    virtual void propage_invalidity(std::set<DspDefinition*>& seen) = 0;

    // The host's rate and signal vector size, as integers.
    int samplerate() const;
    int blocksize() const;

    // Chain start, stop and reset with the transport, and the rebuild a patch asks for,
    // over the object's whole table (defined with the object's DSP facet).
    static void start_dsp_chain(corvala_core* core);
    static void stop_dsp_chain(corvala_core* core);
    static void reset_dsp_chain(corvala_core* core);
    static void rebuild_patch(corvala_core* core);
    // Orders `list` in place by strongly connected components, sources first; empties it
    // after reporting each cycle.
    static void schedule(DspChain& chain, std::vector<DspDefinition*>& list, long verbose);
    // Whether a type is one the chain can move blocks of at block size `bs`.
    static bool validate_buffer_type(const buffer_type& t, int bs);

    std::string name;
    corvala_core* core = nullptr;
    bool on = false;
    yy::location location;
    DspChain* const chain;
    // Its place among the definitions of the environment that keeps it, for listings.
    std::uint64_t definition_number = 0;
};

class DspNode : public DspDefinition {
public:
    using DspDefinition::DspDefinition;
    DspNode* dspnode() override { return this; }
    const DspNode* dspnode() const override { return this; }
    void show_patch(std::ostream& os) const override;
    void visit(DspScheduling& s) const override;
    void update_types() override;
    void reset_dsp() override;
    bool switch_pending() override { return false; }
    void propage_invalidity(std::set<DspDefinition*>& seen) override;
    virtual bool is_audio_input(int i) const = 0;
    virtual bool is_audio_output(int i) const = 0;

    // The ports there are of each sort; a count below zero means none.
    int input_count() const;
    int output_count() const;
    // A control input names a score variable; its name is kept for the listings.
    void set_control_input(int i, Reference* variable, const std::string& name);

    std::int32_t audio_in_count = -1;
    std::int32_t control_in_count = -1;
    std::int32_t audio_out_count = -1;
    std::int32_t control_out_count = -1;
    std::vector<DspVarDef*> audio_inputs;
    std::vector<Reference*> control_inputs;
    std::vector<std::string> control_input_names;
    std::vector<DspVarDef*> audio_outputs;
    std::vector<Reference*> control_outputs;
    std::vector<buffer_type> input_types;
    std::vector<buffer_type> output_types;
};

// The node every node declaration makes: no port, no processing.
class DummyDspNode : public DspNode {
public:
    DummyDspNode(DspChain* chain, corvala_core* core, std::string name,
                 const yy::location& location, std::string declaration = {});
    static const char* const name;

    const char* dsp_kind() const override { return DummyDspNode::name; }
    void compute() override {}
    bool is_audio_input(int) const override { return false; }
    bool is_audio_output(int) const override { return false; }
    void show_declaration(std::ostream& os) const override;

    // The kinds written in other languages: accepted, and they make nothing.
    static DspNode* create(corvala_core* core, const std::string& name,
                           const std::vector<std::string>& inputs,
                           const std::vector<triplet>& input_types,
                           const std::vector<triplet>& output_types, const std::string& program,
                           const yy::location& location);
    static DspNode* create(corvala_core* core, const std::string& name, const std::string& file,
                           long channel, const yy::location& location);
    static DspNode* create(corvala_core* core, const std::string& name, const std::string& file,
                           const yy::location& location);

private:
    // The declaration as written, so that a score listing reads back.
    std::string declaration_;
};

// A signal variable: one source node, any number of destination nodes.
class DspVarDef : public DspDefinition {
public:
    DspVarDef(DspChain* chain, corvala_core* core, std::string name, const yy::location& location);
    ~DspVarDef() override;
    DspVarDef* dspvar() override { return this; }
    const DspVarDef* dspvar() const override { return this; }
    void show_patch(std::ostream& os) const override;
    void compute() override;
    void visit(DspScheduling& s) const override;
    void update_types() override;
    bool start_dsp() override;
    void reset_dsp() override;
    void propage_invalidity(std::set<DspDefinition*>& seen) override;

    virtual double* get_input_buffer() const = 0;
    virtual double* get_output_buffer() const = 0;
    virtual bool setdate() = 0;
    // The block a constant assigned to the variable fills, and its length; null for the
    // kinds that take no constant.
    virtual double* constant_block(int& length) {
        length = 0;
        return nullptr;
    }
    virtual void start_curve_assignment(exec_curve*, SeqContFunction*, int) {}
    virtual void stop_curve_assignment(exec_curve*, SeqContFunction*, int) {}
    // A constant reached the variable while a running curve drives it.
    virtual void curve_moved() {}
    virtual void set_input_type(buffer_type t) { input_type = t; }
    virtual void set_output_type(buffer_type t) { output_type = t; }
    virtual DspOutput* dspoutput() { return nullptr; }

    void add_source(DspNode* node) { source = node; }
    void remove_source() { source = nullptr; }
    void add_destination(DspNode* node) { destinations.insert(node); }
    void remove_destination(DspNode* node) { destinations.erase(node); }
    // The sample of the output block at the present date; NaN when there is none.
    double get_current_value() const;

    DspNode* source = nullptr;
    std::set<DspNode*> destinations;
    double date = -1.0;
    bool to_clear = false;
    buffer_type input_type;
    buffer_type output_type;
    std::unique_ptr<DspCircularBuffer> split_ring;
    std::unique_ptr<DspCircularBuffer> overlap_ring;
    int overlap_slots = 0;
    bool overlapping = false;
    bool splitting = false;
    int split_count = 1;
    double* write_pos = nullptr;

protected:
    // The output block when the variable splits its input: the ring's next block, or its
    // own buffer for one block while the ring is still empty.
    double* split_output(double* own) const;
    // The clear step: a stopped variable's output block goes back to silence once.
    bool clear_step();
    // Samples the output block holds, for the kinds whose output block is their own.
    virtual std::size_t output_capacity() const;
    // A buffer of `length` samples, zeroed, or none for a length below one.
    static std::unique_ptr<double[]> zeroed(std::int32_t length);
};

// A variable that owns both its buffers.
class DspLink : public DspVarDef {
public:
    using DspVarDef::DspVarDef;
    double* get_input_buffer() const override { return input_buffer.get(); }
    double* get_output_buffer() const override { return split_output(output_buffer.get()); }
    bool setdate() override;
    bool start_dsp() override;
    void stop_dsp() override { on = false; }
    void set_input_type(buffer_type t) override;
    void set_output_type(buffer_type t) override;

    std::unique_ptr<double[]> input_buffer;
    std::unique_ptr<double[]> output_buffer;
};

class DspChan : public DspLink {
public:
    using DspLink::DspLink;
    static DspChan* create(corvala_core* core, const std::string& name,
                           const yy::location& location);
    std::ostream& show(std::ostream& os) const override;
    const char* dsp_kind() const override { return "link"; }
    bool switch_pending() override;
    void compute() override;
};

// A control variable: fed by constants the score assigns, or by a running curve.
class DspCurve : public DspLink {
public:
    using DspLink::DspLink;
    static DspCurve* create(corvala_core* core, const std::string& name,
                            const yy::location& location);
    std::ostream& show(std::ostream& os) const override;
    const char* dsp_kind() const override { return "cvar"; }
    bool switch_pending() override;
    void compute() override;
    void reset_dsp() override;
    double* constant_block(int& length) override;
    void start_curve_assignment(exec_curve* curve, SeqContFunction* function, int index) override;
    void stop_curve_assignment(exec_curve* curve, SeqContFunction* function, int index) override;
    void curve_moved() override;

    exec_curve* curve = nullptr;
    SeqContFunction* function = nullptr;
    int curve_index = -1;

private:
    // The curve's samples from `date` on, one per sample period (a negative date: none).
    struct Window {
        std::unique_ptr<double[]> samples;
        std::size_t length = 0;
        double date = -1.0;
    };
    // Written under the environment lock whenever the curve moves: the audio thread copies
    // the part of it its block covers and never reads the running curve itself. The step
    // fills a window of its own and hands it over without the chain's lock, so a block
    // never finds the chain taken by a curve step: it plays on with the last window handed
    // over.
    void refresh_window();
    // Makes the writer's window the one the next block takes.
    void hand_over();
    // The window handed over and whether a block has taken it yet.
    static constexpr int window_index = 3;
    static constexpr int window_fresh = 4;
    Window windows_[3];
    int writing_ = 0;
    std::atomic<int> handed_{1};
    int reading_ = 2;
};

// A variable bound to one of the host's signal channels.
class DspIO : public DspVarDef {
public:
    using DspVarDef::DspVarDef;
    bool setdate() override { return false; }
    // The name less its "$$", upper-cased: the host's name of the channel.
    std::string key() const;
    int channel = -1;
};

class DspInput : public DspIO {
public:
    using DspIO::DspIO;
    static DspInput* create(corvala_core* core, const std::string& name,
                            const yy::location& location);
    std::ostream& show(std::ostream& os) const override;
    const char* dsp_kind() const override { return "audio_inlet"; }
    bool switch_pending() override;
    bool start_dsp() override;
    void stop_dsp() override { on = false; }
    void set_output_type(buffer_type t) override;
    double* get_input_buffer() const override;
    double* get_output_buffer() const override { return split_output(output_buffer.get()); }
    void compute() override;

    std::unique_ptr<double[]> output_buffer;
};

class DspOutput : public DspIO {
public:
    using DspIO::DspIO;
    static DspOutput* create(corvala_core* core, const std::string& name,
                             const yy::location& location);
    std::ostream& show(std::ostream& os) const override;
    const char* dsp_kind() const override { return "audio_outlet"; }
    DspOutput* dspoutput() override { return this; }
    bool switch_pending() override;
    bool start_dsp() override;
    void stop_dsp() override { to_clear = true; }
    void set_input_type(buffer_type t) override;
    double* get_input_buffer() const override { return input_buffer.get(); }
    double* get_output_buffer() const override;
    void compute() override;

    std::unique_ptr<double[]> input_buffer;

protected:
    std::size_t output_capacity() const override;
};

// The "@dsp_def" declaration. Every built-in kind makes the same portless node.
class DspFactory {
public:
    enum Builtin { sum, equal, max, fft, ifft, overlapadd, threshold, sampler };
    static const std::unordered_map<std::string, Builtin> dspBuiltin;
    // Takes the argument expressions; null after a report when the name is taken or the
    // kind is not built in.
    static DspNode* create(corvala_core* core, const std::string& name,
                           std::vector<std::string>& inputs,
                           const std::vector<triplet>& input_types,
                           const std::vector<triplet>& output_types, const std::string& kind,
                           const std::vector<Expression*>& arguments, const yy::location& location);
};

// Writes `open`, the items in order with `sep` between them (a null item as
// "<Null ptr to some ARoot>"), then `close`.
template <class It>
std::ostream& print_range(std::ostream& os, It first, It last, const char* open, const char* sep,
                          const char* close) {
    os << open;
    for (It i = first; i != last; ++i) {
        if (i != first) os << sep;
        os << static_cast<const ARoot*>(*i);
    }
    return os << close;
}

template <class T>
std::ostream& print(std::ostream& os, const std::vector<T*>& items, const char* open,
                    const char* sep, const char* close) {
    return print_range(os, items.begin(), items.end(), open, sep, close);
}

template <class T, class Order>
std::ostream& print(std::ostream& os, const std::set<T*, Order>& items, const char* open,
                    const char* sep, const char* close) {
    return print_range(os, items.begin(), items.end(), open, sep, close);
}

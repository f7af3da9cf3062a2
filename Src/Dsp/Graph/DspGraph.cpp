/*
 * Holds the buffers of the signal graph and moves samples through them. Variables sit between
 * nodes, each with one type for what is written into it and one for what is read out; nodes push
 * these types in, and the variable's update_types then picks plain copy, overlap or splitting.
 * start_dsp resets the write position, and compute moves one block. Host inlets and outlets use
 * the chain's blocks as one side of the same copy. Curves hand sample windows to the block step
 * through an atomic exchange, so neither side waits for the other there.
 */
#include "Dsp/Graph/DspGraph.h"

#include "Base/Error.h"
#include "Dsp/Graph/DspChain.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

namespace {

// A negative length counts as zero; cast directly, it would become a huge unsigned size.
std::size_t samples_of(std::int32_t length) {
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// Moves `n` samples, overlapping ranges allowed.
void move_samples(double* to, const double* from, std::size_t n) {
    if (to && from && n) std::memmove(to, from, n * sizeof(double));
}

void clear_samples(double* to, std::size_t n) {
    if (to) std::fill(to, to + n, 0.0);
}

} // namespace

// ---------------------------------------------------------------- definitions

DspDefinition::DspDefinition(DspChain* chain_, corvala_core* core_, std::string name_,
                             const yy::location& location_)
    : name(std::move(name_)), core(core_), location(location_), chain(chain_) {}

// dsp_schedule holds plain pointers, so the definition must leave it before its memory goes. The
// chain has to outlive every definition that points to it.
DspDefinition::~DspDefinition() {
    if (chain) chain->forget(this);
}

std::ostream& DspDefinition::show(std::ostream& os) const {
    return os << name;
}

// Reached by kinds that do not override it. The flag lives in the chain, so many such definitions,
// called at every block, still give one report.
void DspDefinition::compute() {
    if (!chain || chain->compute_reported) return;
    chain->compute_reported = true;
    CORVALA_ERROR("This version of Corvala does not handle DSP");
}

bool DspDefinition::switch_pending() {
    if (chain && !chain->switch_reported) {
        chain->switch_reported = true;
        CORVALA_ERROR("This version of Corvala does not handle DSP");
    }
    return false;
}

int DspDefinition::samplerate() const {
    return chain && chain->host ? static_cast<int>(chain->host->dsp_samplerate()) : 0;
}

int DspDefinition::blocksize() const {
    return chain && chain->host ? static_cast<int>(chain->host->dsp_blocksize()) : 0;
}

// A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
// fails. The overlap must be even and not negative, and the size may not be below the host's block
// `bs`.
bool DspDefinition::validate_buffer_type(const buffer_type& t, int bs) {
    const bool power_of_two = t.size > 0 && (t.size & (t.size - 1)) == 0;
    return power_of_two && t.overlap >= 0 && t.overlap % 2 == 0 && t.size >= bs;
}

// ---------------------------------------------------------------- nodes

int DspNode::input_count() const {
    return std::max(0, audio_in_count + control_in_count);
}

int DspNode::output_count() const {
    return std::max(0, audio_out_count + control_out_count);
}

// Pointers and names grow together so that one index serves both. Setting input 3 on an empty node
// makes four entries, the first three with a null pointer and an empty name; a negative index is
// ignored.
void DspNode::set_control_input(int i, Reference* variable, const std::string& variable_name) {
    if (i < 0) return;
    const auto k = static_cast<std::size_t>(i);
    if (control_inputs.size() <= k) control_inputs.resize(k + 1, nullptr);
    if (control_input_names.size() <= k) control_input_names.resize(k + 1);
    control_inputs[k] = variable;
    control_input_names[k] = variable_name;
}

void DspNode::show_patch(std::ostream& os) const {
    print(os, audio_outputs, "[", ", ", "] <- ");
    os << name << " <- [";
    for (int i = 0; i < input_count(); ++i) {
        if (i) os << ", ";
        const auto k = static_cast<std::size_t>(i);
        // Audio and control inputs share one numbering, so a position without an audio variable
        // falls back to the control name at the same index.
        if (k < audio_inputs.size() && audio_inputs[k])
            os << audio_inputs[k]->name;
        else if (k < control_input_names.size())
            os << control_input_names[k];
    }
    os << "]  " << (on ? "ON" : "OFF") << std::endl;
}

// Slots are emptied, not removed: the vectors keep their sizes, so positions stay valid for
// linking again. Control names and types are left as they are.
void DspNode::reset_dsp() {
    on = false;
    std::fill(audio_inputs.begin(), audio_inputs.end(), nullptr);
    std::fill(control_inputs.begin(), control_inputs.end(), nullptr);
    std::fill(audio_outputs.begin(), audio_outputs.end(), nullptr);
    std::fill(control_outputs.begin(), control_outputs.end(), nullptr);
}

// Marks itself in `seen` before going further, which is what ends the walk when variables and
// nodes form a loop. Only outputs are followed, so what feeds this node keeps its state.
void DspNode::propage_invalidity(std::set<DspDefinition*>& seen) {
    on = false;
    seen.insert(this);
    for (std::size_t j = 0; j < audio_outputs.size(); ++j)
        if (is_audio_output(static_cast<int>(j)) && audio_outputs[j] &&
            !seen.count(audio_outputs[j]))
            audio_outputs[j]->propage_invalidity(seen);
}

// The types cross over: what the node takes in is what the variable before it must give out, and
// the reverse for its outputs. When several nodes read one variable, the type set last stands. The
// variables' own update_types has to run after this.
void DspNode::update_types() {
    for (std::size_t i = 0; i < audio_inputs.size(); ++i)
        if (is_audio_input(static_cast<int>(i)) && audio_inputs[i] && i < input_types.size())
            audio_inputs[i]->set_output_type(input_types[i]);
    for (std::size_t j = 0; j < audio_outputs.size(); ++j)
        if (is_audio_output(static_cast<int>(j)) && audio_outputs[j] && j < output_types.size())
            audio_outputs[j]->set_input_type(output_types[j]);
}

const char* const DummyDspNode::name = "VoidDspNode";

DummyDspNode::DummyDspNode(DspChain* chain_, corvala_core* core_, std::string node_name,
                           const yy::location& location_, std::string declaration)
    : DspNode(chain_, core_, std::move(node_name), location_),
      declaration_(std::move(declaration)) {}

void DummyDspNode::show_declaration(std::ostream& os) const {
    if (declaration_.empty())
        show(os);
    else
        os << declaration_;
}

// Each create overload ignores its arguments and returns null, so callers must be ready for no
// node.
DspNode* DummyDspNode::create(corvala_core*, const std::string&, const std::vector<std::string>&,
                              const std::vector<triplet>&, const std::vector<triplet>&,
                              const std::string&, const yy::location&) {
    return nullptr;
}

DspNode* DummyDspNode::create(corvala_core*, const std::string&, const std::string&, long,
                              const yy::location&) {
    return nullptr;
}

DspNode* DummyDspNode::create(corvala_core*, const std::string&, const std::string&,
                              const yy::location&) {
    return nullptr;
}

const std::unordered_map<std::string, DspFactory::Builtin> DspFactory::dspBuiltin = {
    {"sum", sum},
    {"equal", equal},
    {"max", max},
    {"fft", fft},
    {"ifft", ifft},
    {"overlapadd", overlapadd},
    {"threshold", threshold},
    {"sampler", sampler},
};

// ---------------------------------------------------------------- signal variables

DspVarDef::DspVarDef(DspChain* chain_, corvala_core* core_, std::string var_name,
                     const yy::location& location_)
    : DspDefinition(chain_, core_, std::move(var_name), location_),
      split_ring(std::make_unique<DspCircularBuffer>()),
      overlap_ring(std::make_unique<DspCircularBuffer>()) {}

DspVarDef::~DspVarDef() = default;

void DspVarDef::show_patch(std::ostream& os) const {
    print(os, destinations, "(", ", ", ") <- ");
    os << name << " <- ";
    if (source)
        os << source->name;
    else
        os << "<pending>";
    os << (on ? " ON" : " OFF") << std::endl;
}

// With no write position, the next compute takes the output buffer current at that time instead of
// one from an earlier run.
bool DspVarDef::start_dsp() {
    write_pos = nullptr;
    return true;
}

// Drops the links on both sides but keeps types and buffers. The negative date makes
// get_current_value answer NaN until a block is dated again.
void DspVarDef::reset_dsp() {
    on = false;
    source = nullptr;
    destinations.clear();
    date = -1.0;
}

void DspVarDef::propage_invalidity(std::set<DspDefinition*>& seen) {
    on = false;
    seen.insert(this);
    for (DspNode* d : destinations)
        if (!seen.count(d)) d->propage_invalidity(seen);
}

// The trailing parentheses set the samples to zero; without them the first block read could hold
// leftover memory. A length of zero or less gives null.
std::unique_ptr<double[]> DspVarDef::zeroed(std::int32_t length) {
    const std::size_t n = samples_of(length);
    return n ? std::unique_ptr<double[]>(new double[n]()) : nullptr;
}

std::size_t DspVarDef::output_capacity() const {
    return samples_of(output_type.length);
}

// While splitting, readers get the ring's oldest waiting part in place of `own`. With an empty
// ring they get `own`, and the added latency is reported.
double* DspVarDef::split_output(double* own) const {
    if (!splitting) return own;
    if (split_ring && !split_ring->empty()) return split_ring->get_out_buffer().first;
    post_on_reporting_objectf("Adding one buffer of latency for %s.", name.c_str());
    return own;
}

// Works once per request: the flag falls after the clearing, and the result tells the caller
// whether this step did it. The smaller of type length and capacity bounds the write, since a host
// block can be shorter than the type says.
bool DspVarDef::clear_step() {
    if (!to_clear) return false;
    clear_samples(get_output_buffer(), std::min(samples_of(output_type.length), output_capacity()));
    to_clear = false;
    return true;
}

void DspVarDef::update_types() {
    const int bs = blocksize();
    if (!validate_buffer_type(output_type, bs)) {
        // An unusable type is replaced by one host block without overlap, so the steps below work
        // from a size the host can fill.
        set_output_type({bs, 0, bs});
        CORVALA_ERROR("DspVarDef %s: output of effect does not go anywhere", name.c_str());
        std::cerr << "DspVarDef " << name << ": output of effect does no go anywhere" << std::endl;
    }
    // Copied after the fallback because set_output_type may rewrite input_type too, as the one of
    // DspInput does.
    const buffer_type in = input_type, out = output_type;
    overlapping = false;
    if (in.overlap != out.overlap) {
        overlapping = true;
        if (in.overlap != 0 || out.overlap < 1) {
            CORVALA_ERROR("DspVarDef %s: can't handle overlap from source %s. Use an overlap-add "
                          "node.",
                          name.c_str(), source ? source->name.c_str() : "");
            overlapping = false;
        } else if (in.size <= 0) {
            // No whole number of input blocks makes the overlap.
            CORVALA_ERROR("DspVarDef %s: overlap can only be a multiple of the input buffer size",
                          name.c_str());
            overlapping = false;
        } else {
            // Number of earlier input blocks that make up the overlap: 128 over an input size of
            // 64 gives 2. A remainder is refused just below, since only whole blocks are kept.
            overlap_slots = out.overlap / in.size;
            if (out.overlap % in.size != 0) {
                CORVALA_ERROR(
                    "DspVarDef %s: overlap can only be a multiple of the input buffer size",
                    name.c_str());
                overlapping = false;
            }
            if (out.size < in.size) {
                CORVALA_ERROR(
                    "DspVarDef %s: in case of overlap, output size must be larger than input size.",
                    name.c_str());
                overlapping = false;
            }
            overlap_ring = std::make_unique<DspCircularBuffer>(
                static_cast<std::size_t>(std::max(0, overlap_slots)), samples_of(in.length));
        }
    }
    // A shorter output means each input block is cut into parts kept in a ring: an input size of
    // 256 and an output size of 64 give 4. The test on out.size also guards the division.
    if (out.length < in.length && out.size > 0) {
        splitting = true;
        split_count = std::max(1, in.size / out.size);
        split_ring = std::make_unique<DspCircularBuffer>(static_cast<std::size_t>(split_count),
                                                         samples_of(out.length));
    } else {
        splitting = false;
    }
}

// The step writes at most what the destination holds: a type pair the checks let through
// (an overlap of more blocks than the output holds) must not write past it.
void DspVarDef::compute() {
    const double* src = get_input_buffer();
    double* out = get_output_buffer();
    if (!src || !out) return;
    // First step since start_dsp, or any step of DspOutput, which clears the position itself.
    if (!write_pos) write_pos = out;
    const std::size_t in_length = samples_of(input_type.length);
    const std::size_t out_length = samples_of(output_type.length);
    const std::size_t room = output_capacity();
    if (overlapping) {
        // No earlier block exists yet, so the first output is silence; the current block is still
        // stored further down for the next step.
        if (overlap_ring->empty()) {
            clear_samples(write_pos, std::min(out_length, room));
        } else {
            std::size_t at = 0;
            const DspCircularBuffer& ring = *overlap_ring;
            for (int k = 0; k < overlap_slots && ring.slot_count; ++k) {
                const double* block =
                    ring.slots[(ring.out_index + std::size_t(k)) % ring.slot_count];
                // The inner min keeps the subtraction from wrapping below zero once `at` has
                // passed `room`; from there on `n` is 0 and nothing more is written.
                const std::size_t n = std::min(in_length, room - std::min(room, at));
                move_samples(write_pos + at, block, n);
                at += n;
            }
            move_samples(write_pos + at, src, std::min(in_length, room - std::min(room, at)));
            overlap_ring->pop();
        }
        if (double* next = overlap_ring->get_in_buffer_advance())
            move_samples(next, src, std::min(in_length, overlap_ring->block_length));
        return;
    }
    if (splitting) {
        for (int k = 0; k < split_count; ++k) {
            // With parts of 64, a block of 256 is cut at 0, 64, 128 and 192. A final part that is
            // shorter copies only what the input still has.
            const std::size_t from = std::size_t(k) * out_length;
            double* next = split_ring->get_in_buffer_advance();
            if (!next || from >= in_length) break;
            move_samples(next, src + from,
                         std::min({out_length, in_length - from, split_ring->block_length}));
        }
        return;
    }
    move_samples(write_pos, src, std::min(in_length, room));
}

// Finds the sample by elapsed time: at 48000 Hz, 0.001 s after the block's date is index 48,
// inside a block of 64, while 0.002 s is index 96 and gives NaN. NaN also stands for no host, no
// buffer or no date. The chain lock is held meanwhile, and process skips a vector that arrives
// during it.
double DspVarDef::get_current_value() const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!chain || !chain->host) return nan;
    std::lock_guard<std::recursive_mutex> hold(chain->lock());
    const double* out = get_output_buffer();
    if (!out || date < 0.0) return nan;
    const double elapsed = std::max(0.0, chain->host->dsp_present_date() - date);
    const double index = std::floor(elapsed * samplerate());
    if (index < 0.0 || index >= static_cast<double>(output_type.length)) return nan;
    return out[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------- links

bool DspLink::setdate() {
    date = chain ? chain->block_date() : 0.0;
    return true;
}

bool DspLink::start_dsp() {
    write_pos = nullptr;
    date = -1.0;
    return true;
}

void DspLink::set_input_type(buffer_type t) {
    input_type = t;
    input_buffer = zeroed(t.length);
}

// The old buffer is freed by the assignment, so the write position must move to the new one at
// once.
void DspLink::set_output_type(buffer_type t) {
    output_type = t;
    output_buffer = zeroed(t.length);
    write_pos = output_buffer.get();
}

std::ostream& DspChan::show(std::ostream& os) const {
    return os << "@dsp_channel " << name;
}

// A channel needs both a writer and a reader to be active; with either missing, rebuild leaves it
// out of the order.
bool DspChan::switch_pending() {
    on = source && !destinations.empty();
    return on;
}

void DspChan::compute() {
    clear_step();
    DspVarDef::compute();
    setdate();
}

std::ostream& DspCurve::show(std::ostream& os) const {
    return os << "@dsp_cvar " << name;
}

bool DspCurve::switch_pending() {
    on = curve && !destinations.empty();
    return on;
}

// Clears the curve as well, so the variable stays inactive until an assignment gives it one again.
void DspCurve::reset_dsp() {
    curve = nullptr;
    DspVarDef::reset_dsp();
}

double* DspCurve::constant_block(int& length) {
    length = output_type.length;
    return get_output_buffer();
}

// Under the chain lock the curve is replaced and an undated window handed over. Sampling the new
// curve waits until the lock is released, since process gives up any vector that finds it held.
void DspCurve::start_curve_assignment(exec_curve* running, SeqContFunction* f, int index) {
    post_on_reporting_object("START CURVE ASSIGNMENT");
    {
        std::lock_guard<std::recursive_mutex> hold(chain->lock());
        curve = running;
        function = f;
        curve_index = index;
        // No block may take the samples of the curve assigned before.
        windows_[writing_].date = -1.0;
        hand_over();
    }
    refresh_window();
}

// With the curve null, compute ends after the base step, and the undated window keeps old samples
// from a later assignment. The active flag itself changes only at the next switch_pending.
void DspCurve::stop_curve_assignment(exec_curve*, SeqContFunction*, int) {
    post_on_reporting_object("STOP CURVE ASSIGNMENT");
    std::lock_guard<std::recursive_mutex> hold(chain->lock());
    function = nullptr;
    curve = nullptr;
    curve_index = -1;
    windows_[writing_].date = -1.0;
    hand_over();
}

void DspCurve::curve_moved() {
    refresh_window();
}

// Swaps the finished window for the one last handed over, read or not, so the writer never gets
// the one being read. The index and its fresh bit travel in one exchange, whose release order
// publishes the samples written before it. refresh_window uses writing_ without a lock, so start,
// stop and curve_moved must not overlap.
void DspCurve::hand_over() {
    writing_ = handed_.exchange(writing_ | window_fresh, std::memory_order_acq_rel) & window_index;
}

// A tenth of a second beyond one block: the curve moves again (and the window with it)
// at its next step, which a grain finer than that keeps ahead of the blocks.
void DspCurve::refresh_window() {
    if (!curve || !function || !chain || !chain->host) return;
    const int rate = samplerate();
    if (rate <= 0) return;
    // For a block of 64 at 48000 Hz this is 64 + 4800 = 4864 samples.
    const std::size_t wanted = samples_of(output_type.length) + std::size_t(rate) / 10;
    Window& w = windows_[writing_];
    // Only the writer's own window is reallocated, so a block reading another one is not
    // disturbed.
    if (w.length != wanted) {
        w.samples.reset(new double[wanted]());
        w.length = wanted;
    }
    const double now = chain->host->dsp_present_date();
    // A curve that wrote nothing leaves the blocks the window they have.
    if (!chain->host->dsp_fill_curve(*this, w.samples.get(), static_cast<int>(w.length), now,
                                     1.0 / rate))
        return;
    w.date = now;
    hand_over();
}

void DspCurve::compute() {
    clear_step();
    DspVarDef::compute();
    if (!curve) return;
    // Swaps only when the fresh bit is set. Swapping without it would trade the current window for
    // an older one; instead, later blocks go on reading further into the window they have.
    if (handed_.load(std::memory_order_acquire) & window_fresh)
        reading_ = handed_.exchange(reading_, std::memory_order_acq_rel) & window_index;
    const Window& w = windows_[reading_];
    double* out = get_output_buffer();
    const std::size_t n = std::min(samples_of(output_type.length), output_capacity());
    if (out && w.date >= 0.0 && w.length >= n) {
        // In a window of 4864 samples at 48000 Hz, a block of 64 dated 0.0625 s after it starts at
        // sample 3000. A late block is held at 4864 - 64 = 4800 and repeats the tail instead of
        // reading past the end.
        const double elapsed = std::max(0.0, chain->block_date() - w.date);
        const std::size_t last = w.length - n;
        const std::size_t from =
            std::min(last, static_cast<std::size_t>(std::floor(elapsed * samplerate())));
        move_samples(out, w.samples.get() + from, n);
    }
    date = chain->block_date();
}

// ---------------------------------------------------------------- host channels

std::string DspIO::key() const {
    // Drops the first two characters and upper-cases the rest to match the host's names; a name of
    // two characters or fewer gives an empty key. The unsigned cast matters because toupper is
    // undefined for negative values.
    std::string k = name.size() > 2 ? name.substr(2) : std::string();
    for (char& c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

std::ostream& DspInput::show(std::ostream& os) const {
    return os << "@dsp_inlet " << name;
}

bool DspInput::switch_pending() {
    on = !destinations.empty();
    if (!on) post_on_reporting_objectf("Dsp: input channel '%s' no longer used", name.c_str());
    return on;
}

// An inlet the host does not know falls back to channel 0 and the start goes on, unlike DspOutput,
// which refuses.
bool DspInput::start_dsp() {
    write_pos = nullptr;
    const int found = chain && chain->host ? chain->host->dsp_inlet_channel(key()) : -1;
    channel = found < 0 ? 0 : found;
    return true;
}

// The input side is fixed to one host block whatever the readers ask for, so a type with overlap
// makes update_types gather several blocks.
void DspInput::set_output_type(buffer_type t) {
    output_type = t;
    const int bs = blocksize();
    input_type = {bs, 0, bs};
    output_buffer = zeroed(t.length);
    write_pos = output_buffer.get();
}

// The host's block is read in place, without a buffer of its own. Outside a vector this is null
// and compute does nothing.
double* DspInput::get_input_buffer() const {
    return chain ? chain->input_block(channel) : nullptr;
}

void DspInput::compute() {
    DspVarDef::compute();
}

std::ostream& DspOutput::show(std::ostream& os) const {
    return os << "@dsp_outlet " << name;
}

bool DspOutput::switch_pending() {
    on = source != nullptr;
    if (!on) post_on_reporting_objectf("Dsp: output channel '%s' no longer feeded.", name.c_str());
    return on;
}

// A missing outlet returns false, which makes DspChain::start stop the whole chain.
bool DspOutput::start_dsp() {
    write_pos = nullptr;
    const int found = chain && chain->host ? chain->host->dsp_outlet_channel(key()) : -1;
    if (found < 0) {
        CORVALA_ERROR("Dsp: Cannot find output '%s' in outlets", name.c_str());
        return false;
    }
    channel = found;
    return true;
}

// The output side is fixed to one host block. A longer input, say 256 against a block of 64,
// therefore makes update_types choose splitting.
void DspOutput::set_input_type(buffer_type t) {
    input_type = t;
    const int bs = blocksize();
    output_type = {bs, 0, bs};
    input_buffer = zeroed(t.length);
}

double* DspOutput::get_output_buffer() const {
    return chain ? chain->output_block(channel) : nullptr;
}

// Limits writes to the frames of the current vector, which can be fewer than the host's nominal
// block size.
std::size_t DspOutput::output_capacity() const {
    return chain ? samples_of(static_cast<std::int32_t>(chain->block_frames())) : 0;
}

// The host hands a new block at every vector: the write position follows it, where a
// position kept from an earlier vector would write into a block the host has moved on from.
void DspOutput::compute() {
    if (clear_step()) post_on_reporting_object("DspOutput::compute= set to_clear=false");
    write_pos = nullptr;
    DspVarDef::compute();
}

/*
 * Puts one object's signal graph in processing order and runs it one block at a time. rebuild
 * settles which definitions are active and their buffer types, then schedule sorts them so that
 * sources precede what they feed; the result becomes dsp_schedule, which process walks for each
 * vector. The recursive lock_ covers the flag, the order and the block pointers: the changing side
 * waits for it, while process only tries it and gives the vector up. start must set dsp_on, the
 * date origin and the rate before process computes anything.
 */
#include "Dsp/Graph/DspChain.h"

#include "Base/Error.h"
#include "Dsp/Graph/DspGraph.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

// ---------------------------------------------------------------- ordering

namespace {

// Visits `w` from `v` when `w` belongs to the ordered list: a definition outside it (an
// inactive node downstream of an active variable) is no member of any component, so the
// order never holds more entries than the list it was given.
void visit_successor(DspScheduling& s, const DspDefinition* v, const DspDefinition* w) {
    if (!w || !s.members.count(w)) return;
    auto low = s.lowlink.find(w);
    if (low != s.lowlink.end()) {
        // Still on the stack means `w` leads back to `v`, so its index bounds `v`. Visited but
        // popped means its component is closed, and lowering `v` from it would keep `v` from
        // closing its own.
        if (std::find(s.st.begin(), s.st.end(), w) != s.st.end())
            s.lowlink[v] = std::min(s.lowlink[v], s.indx[w]);
        return;
    }
    w->visit(s);
    s.lowlink[v] = std::min(s.lowlink[v], s.lowlink[w]);
}

void open_visit(DspScheduling& s, const DspDefinition* v) {
    s.indx[v] = s.cpt;
    s.lowlink[v] = s.cpt;
    ++s.cpt;
    s.st.push_back(v);
}

void close_visit(DspScheduling& s, const DspDefinition* v) {
    // When something below `v` reached an earlier stack entry, `v` stays stacked for that earlier
    // definition to close.
    if (s.lowlink[v] != s.indx[v]) return;
    s.scc.clear();
    const DspDefinition* w = nullptr;
    do {
        w = s.st.back();
        s.st.pop_back();
        s.scc.insert(w);
    } while (w != v);
    // A component closes after the ones it feeds, so rank 0 goes to a sink and ranks grow towards
    // the sources.
    s.invcomp[s.compindex] = s.scc;
    ++s.compindex;
}

} // namespace

void DspNode::visit(DspScheduling& s) const {
    open_visit(s, this);
    for (const DspVarDef* w : audio_outputs)
        visit_successor(s, this, w);
    close_visit(s, this);
}

void DspVarDef::visit(DspScheduling& s) const {
    open_visit(s, this);
    for (const DspNode* w : destinations)
        visit_successor(s, this, w);
    close_visit(s, this);
}

void DspDefinition::schedule(DspChain& chain, std::vector<DspDefinition*>& list, long verbose) {
    DspScheduling& s = chain.scheduling;
    s.lowlink.clear();
    s.indx.clear();
    s.invcomp.clear();
    s.scc.clear();
    s.st.clear();
    s.st.reserve(list.size());
    s.cpt = 0;
    s.compindex = 0;
    if (verbose >= 1) {
        std::cerr << "Schedule dsp:" << std::endl;
        for (const DspDefinition* d : list) {
            d->show_patch(std::cerr);
            std::cerr << std::endl;
        }
    }
    s.members.clear();
    // Filled before the first visit, since visit_successor drops every edge whose end is not in
    // this set.
    s.members.insert(list.begin(), list.end());
    for (const DspDefinition* d : list)
        if (!s.lowlink.count(d)) d->visit(s);
    if (verbose >= 1) {
        std::cerr << "Schedule results:" << std::endl;
        for (const auto& [rank, component] : s.invcomp) {
            std::cerr << "Schedule rank " << rank << ": ";
            for (const DspDefinition* d : component)
                std::cerr << d->name << " ";
            std::cerr << std::endl;
        }
    }
    const int n = s.compindex;
    bool cycle = false;
    for (int k = 0; k < n; ++k) {
        const auto& component = s.invcomp[k];
        if (component.size() <= 1) continue;
        std::string members_text;
        for (const DspDefinition* d : component)
            members_text += d->name + " -> ";
        char text[1024];
        std::snprintf(text, sizeof text, "DSP Cycle detected: %s", members_text.c_str());
        CORVALA_ERROR("%s", text);
        cycle = true;
    }
    if (cycle) {
        // One cycle drops the whole order, and process then has nothing to compute until a later
        // rebuild succeeds.
        list.clear();
        return;
    }
    // Each component has a single member here, so ranks map onto entries; read backwards they put
    // sources first. For a -> node -> b the ranks are b 0, node 1, a 2, and the list becomes a,
    // node, b.
    for (int j = 0; j < n && std::size_t(j) < list.size(); ++j)
        list[std::size_t(j)] = const_cast<DspDefinition*>(*s.invcomp[n - 1 - j].begin());
}

// ---------------------------------------------------------------- the chain

void DspChain::start(const std::vector<DspDefinition*>& definitions) {
    if (definitions.empty()) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Raised before the definitions start, because stop returns at once when the flag is down and
    // a failed start relies on stop to undo it.
    dsp_on = true;
    post_on_reporting_object("Starting Corvala DSP chain.");
    origin_ = host ? host->dsp_present_date() : 0.0;
    rate_ = host ? static_cast<int>(host->dsp_samplerate()) : 0;
    frames_done_ = 0;
    blocks_ = 0;
    bool started = true;
    for (DspDefinition* d : definitions)
        if (!d->start_dsp()) {
            started = false;
            break;
        }
    if (started) return;
    CORVALA_ERROR("%s", "Error in DSP chain: cannot start");
    // Takes lock_ again on this thread, which needs the recursive mutex; stop_dsp also reaches
    // definitions whose start_dsp was not called.
    stop(definitions);
}

void DspChain::stop(const std::vector<DspDefinition*>& definitions) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!dsp_on) return;
    post_on_reporting_object("Stopping Corvala DSP chain.");
    std::cerr << "\n\n Stopping Corvala DSP chain" << std::endl;
    for (DspDefinition* d : definitions)
        d->stop_dsp();
    dsp_on = false;
}

void DspChain::reset(const std::vector<DspDefinition*>& definitions) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (DspDefinition* d : definitions)
        d->reset_dsp();
}

void DspChain::rebuild(const std::vector<DspDefinition*>& definitions) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (DspDefinition* d : definitions)
        d->switch_pending();
    std::set<DspDefinition*> invalid;
    // Needs the flags of all definitions settled by the loop above: an inactive one switches off
    // what lies downstream, and the shared set stops the recursion on a cycle.
    for (DspDefinition* d : definitions)
        if (!d->on) d->propage_invalidity(invalid);
    const short verbose = host ? host->dsp_verbose() : 0;
    if (verbose > 0) {
        std::cerr << "Dsp Node state:" << std::endl;
        for (const DspDefinition* d : definitions)
            d->show_patch(std::cerr);
    }
    std::vector<DspDefinition*> list;
    for (DspDefinition* d : definitions)
        if (d->on) list.push_back(d);
    // Nodes go first because they push their types into the variables around them; each variable
    // then checks its pair and sets up overlap or splitting from it.
    for (DspDefinition* d : list)
        if (d->dspnode()) d->update_types();
    for (DspDefinition* d : list)
        if (d->dspvar()) d->update_types();
    DspDefinition::schedule(*this, list, verbose);
    dsp_schedule = std::move(list);
}

bool DspChain::process(double** inputs, long input_count, double** outputs, long output_count,
                       long frames) {
    std::unique_lock<std::recursive_mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || !dsp_on) return false;
    inputBuffers = inputs;
    outputBuffers = outputs;
    input_count_ = inputs ? input_count : 0;
    output_count_ = outputs ? output_count : 0;
    frames_ = std::max(0L, frames);
    // Dates follow the frame count, not the host's clock, so they advance evenly: from an origin
    // of 10 s at 48000 Hz, 24000 frames done give 10.5 s.
    block_date_ = rate_ > 0 ? origin_ + static_cast<double>(frames_done_) / rate_ : origin_;
    for (DspDefinition* d : dsp_schedule)
        d->compute();
    frames_done_ += static_cast<unsigned long long>(frames_);
    ++blocks_;
    inputBuffers = outputBuffers = nullptr;
    input_count_ = output_count_ = 0;
    return true;
}

void DspChain::forget(const DspDefinition* d) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    dsp_schedule.erase(std::remove(dsp_schedule.begin(), dsp_schedule.end(), d),
                       dsp_schedule.end());
}

double* DspChain::input_block(int channel) const {
    if (!inputBuffers || channel < 0 || channel >= input_count_) return nullptr;
    return inputBuffers[channel];
}

double* DspChain::output_block(int channel) const {
    if (!outputBuffers || channel < 0 || channel >= output_count_) return nullptr;
    return outputBuffers[channel];
}

// What one object's signal graph shares: whether its chain is started, the host's blocks
// of the signal vector being processed, the state of the ordering and the order the
// signal routine follows. Each object has its own chain (kept by its environment), so two
// objects never see each other's flag, blocks or order.
//
// Entry: `DspChain`, reaching its object through `DspHost`. May include: Base, Platform. Design:
// docs/design/dsp-graph.md.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DspDefinition;
class DspCurve;

// What the chain asks of the object it belongs to.
class DspHost {
public:
    virtual ~DspHost() = default;
    virtual float dsp_samplerate() const = 0;
    virtual float dsp_blocksize() const = 0;
    // The present date in seconds (under the environment lock).
    virtual double dsp_present_date() const = 0;
    // The host channel of a signal inlet or outlet by its upper-case name; -1 when none.
    virtual int dsp_inlet_channel(const std::string& key) const = 0;
    virtual int dsp_outlet_channel(const std::string& key) const = 0;
    virtual short dsp_verbose() const = 0;
    // Writes `n` samples of the curve driving `cvar`, from date `t0` in steps of `dt`;
    // false when the curve wrote nothing (finished or not started).
    virtual bool dsp_fill_curve(DspCurve& cvar, double* out, int n, double t0, double dt) = 0;
};

// Tarjan's walk over the graph; reused by each ordering and emptied at its start.
struct DspScheduling {
    std::map<const DspDefinition*, int> lowlink;
    std::map<const DspDefinition*, int> indx;
    std::map<int, std::set<const DspDefinition*>> invcomp;
    std::vector<const DspDefinition*> st;
    std::set<const DspDefinition*> scc;
    int cpt = 0;
    int compindex = 0;
    // The definitions being ordered: the walk follows no edge out of them.
    std::set<const DspDefinition*> members;
};

class DspChain {
public:
    DspChain() = default;
    DspChain(const DspChain&) = delete;
    DspChain& operator=(const DspChain&) = delete;

    // Under the environment lock; `definitions` in the table's order.
    void start(const std::vector<DspDefinition*>& definitions);
    void stop(const std::vector<DspDefinition*>& definitions);
    void reset(const std::vector<DspDefinition*>& definitions);
    void rebuild(const std::vector<DspDefinition*>& definitions);

    // One signal vector, on the audio thread: the host's blocks become the chain's, then
    // each definition of the order computes its block. Never waits: false, with nothing
    // computed, when the graph is being changed or the chain is not started.
    bool process(double** inputs, long input_count, double** outputs, long output_count,
                 long frames);

    // A definition going away leaves the order (and the chain's last references to it).
    void forget(const DspDefinition* d);

    // The host's block of a channel in the vector being processed; null outside one.
    double* input_block(int channel) const;
    double* output_block(int channel) const;
    long block_frames() const { return frames_; }
    // The date of the first sample of the vector being processed.
    double block_date() const { return block_date_; }
    // Blocks computed since the chain started.
    unsigned long blocks_done() const { return blocks_; }

    // Held by whoever changes what the per-block step reads.
    std::recursive_mutex& lock() { return lock_; }

    DspHost* host = nullptr;
    bool dsp_on = false;
    double** inputBuffers = nullptr;
    double** outputBuffers = nullptr;
    DspScheduling scheduling;
    // The processing order the last rebuild left.
    std::vector<DspDefinition*> dsp_schedule;
    // The reports of the operations no kind implements are made once per chain.
    bool compute_reported = false;
    bool switch_reported = false;

private:
    std::recursive_mutex lock_;
    long input_count_ = 0;
    long output_count_ = 0;
    long frames_ = 0;
    int rate_ = 0;
    double origin_ = 0.0;
    double block_date_ = 0.0;
    unsigned long blocks_ = 0;
    unsigned long long frames_done_ = 0;
};

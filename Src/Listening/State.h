// The hidden states of the listening machine. Each stands for (part of) a score event
// and carries its share of the forward recursion: ForwardLast, the probability that the
// state is occupied at the current frame, and Forward, the probability that it is left
// at the end of the frame, which propagation hands to its successors.
//
// A frame runs, for each state of the decoding window: assign_pitchclass (registration
// with the aligner), Observe, Infere, normalizeForward, propagateForward. Observation
// entries are shared with the aligner's table and held by count, so a state never reads
// an entry that the table has dropped.
#pragma once

#include "Base/ARoot.h"
#include "Base/InPlaceList.h"
#include "Listening/CorvAlign.h"
#include "Listening/PitchClass.h"

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

class Event;
class StateChain;
class StateRecursion;

class State : public ARoot {
public:
    State(const Event* e, StateChain* chain);
    // A part of a state built for the same event: its pitch class is the one already read,
    // copied rather than read and folded from the event again.
    State(const Event* e, StateChain* chain, const PitchClass& same_event);
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    virtual std::string type_string() const { return "State"; }
    virtual void Observe() = 0;
    virtual void Infere() = 0;
    virtual void normalizeForward(double x);
    virtual void propagateForward(double x) = 0;
    virtual void deleteInference();
    // Gives back exactly what the newest frame changed, so that the frame never happened.
    virtual void deleteLastInference();
    // Called before the current frame first changes this state: keeps what it undoes.
    void begin_frame_change();
    virtual double get_obs() const = 0;
    // Frames since the state was entered, for back-dating (0 below version 3).
    virtual int offset() const { return 0; }
    // The most likely simple state inside this one (itself for simple states).
    virtual State* bestState() = 0;
    // Where a predecessor enters and from where successors are reached.
    virtual StateRecursion* firstSubState() = 0;
    virtual StateRecursion* lastSubState() = 0;
    virtual void addSuccessorUnique(State* s) = 0;
    // Jump destinations: the state leaves uniformly towards each of v.
    virtual void addMultipleSuccessors(State* self, const std::vector<State*>& v) = 0;
    virtual bool isDummy() const { return false; }
    virtual std::string toStringInference() const;
    virtual float FrameDurationFloat() const;
    virtual void transposePitches(float d) { pitch_class.transposePitches(d); }
    virtual void assign_pitchclass(CorvAlign* aligner) = 0;

    // Decoding-window membership (0 to 2); leaving at 0 erases the inference.
    int push_decodeWindow();
    void pop_decodeWindow();
    int window_count() const { return window_count_; }

    const Event* event() const { return event_; }
    StateChain* chain() const { return chain_; }
    int event_index() const;

    double duration = 0;
    double frame_offset = 0;
    PitchClass pitch_class;
    double ForwardLast = 0;
    double Forward = 0;

protected:
    long frame_id() const;
    virtual void save_values();
    virtual void restore_values();

    const Event* event_;
    StateChain* chain_;
    int window_count_ = 0;
    // The frame whose changes the saved values undo; -1 for none.
    long saved_frame_ = -1;
    double saved_forward_last_ = 0, saved_forward_ = 0;
};

std::ostream& operator<<(std::ostream& os, const State& s);

// Whether e is a note tied over from the one before (every pitch tied, none struck anew):
// it begins with no stroke.
bool tied_over(const Event* e);

class StateRecursion : public State {
public:
    using State::show;
    using State::State;
    std::ostream& show(std::ostream& os) const override;

    void normalizeForward(double x) override;
    void propagateForward(double x) override;
    void deleteInference() override;
    State* bestState() override { return this; }
    StateRecursion* firstSubState() override { return this; }
    StateRecursion* lastSubState() override { return this; }
    void addSuccessorUnique(State* s) override;
    virtual void addSuccessorUnique(StateRecursion* r) = 0;
    void addMultipleSuccessors(State* self, const std::vector<State*>& v) override;
    std::string toStringInference() const override;
    void stateInSet(double v) { StateIn = v; }

    std::span<StateRecursion* const> successors() const { return successors_.span(); }
    std::span<const double> transitions() const { return transitions_.span(); }
    // A successor is added once; a second call leaves the first probability.
    void append_successor(StateRecursion* r, double p);

    double StateIn = 0;

protected:
    void wire_uniform(const std::vector<State*>& v);
    void save_values() override;
    void restore_values() override;
    double saved_state_in_ = 0;

    // Nearly every state leads to one or two (itself and the next one, or the next one
    // alone), and a score builds several states per event: held in place, where two
    // vectors took two blocks or more per state.
    InPlaceList<StateRecursion*, 2> successors_;
    InPlaceList<double, 2> transitions_;
};

class StateMarkov : public StateRecursion {
public:
    StateMarkov(const Event* e, StateChain* chain, double p);
    StateMarkov(const Event* e, StateChain* chain, double p, const PitchClass& same_event);

    std::string type_string() const override { return "StateMarkov"; }
    void Observe() override {}
    void Infere() override;
    double get_obs() const override;
    using StateRecursion::addSuccessorUnique;
    void addSuccessorUnique(StateRecursion* r) override;
    void addMultipleSuccessors(State* self, const std::vector<State*>& v) override;
    void assign_pitchclass(CorvAlign* aligner) override;

    double self_probability() const { return p_; }

protected:
    double p_;
    std::shared_ptr<CorvAlign::UniqueObs> slot_;
};

// The silence that waits before an awaited event; its inference is never erased so
// that the waiting keeps its mass while the window moves.
class StateDummyMarkov final : public StateMarkov {
public:
    StateDummyMarkov(const Event* e, StateChain* chain, double p);
    bool isDummy() const override { return true; }
    void deleteInference() override {}
};

class StateSemiMarkov : public StateRecursion {
public:
    static constexpr size_t max_stateins = 1000;

    StateSemiMarkov(const Event* e, StateChain* chain);
    StateSemiMarkov(const Event* e, StateChain* chain, const PitchClass& same_event);

    std::string type_string() const override { return "StateSemiMarkov"; }
    void Observe() override;
    virtual void Observe(long u);
    void Infere() override;
    void deleteInference() override;
    void deleteLastInference() override;
    double get_obs() const override;
    int offset() const override { return best_u; }
    using StateRecursion::addSuccessorUnique;
    void addSuccessorUnique(StateRecursion* r) override;
    void assign_pitchclass(CorvAlign* aligner) override;

    // The normalised cumulated observations, oldest first.
    std::deque<double> obsCumNorm() const {
        return std::deque<double>(obs_cum_norm_.rbegin(), obs_cum_norm_.rend());
    }
    std::deque<double>& StateIns() { return state_ins(); }
    long u_max() const { return u_max_; }
    // The observation history this state reads (its pitch class's, or a trill's own).
    virtual const std::deque<double>* observation_history() const;
    // The entry weights beside that history, or null when every frame weighs 1.
    virtual const std::deque<double>* entry_history() const;
    // The values beside that history for a state entered after the sounding notes were
    // struck, or null when the road cannot tell.
    virtual const std::deque<double>* foreign_history() const;

    float duration_factor = 4.0f;
    int best_u = 0;

protected:
    long compute_u_max() const;
    // The verbose check of one duration u's terms: forward values above 1.1 betray a
    // normalisation gone wrong.
    void report_large_forward(const std::string& state, long u, double in, double obs,
                              double survivor, double occupancy) const;
    void save_values() override;
    void restore_values() override;
    int saved_best_u_ = 0;
    long pushed_frame_ = -1;

    std::deque<double>& state_ins() {
        if (!state_ins_) state_ins_ = std::make_unique<std::deque<double>>();
        return *state_ins_;
    }
    size_t state_ins_size() const { return state_ins_ ? state_ins_->size() : 0; }

    // Made when the state is first inferred: most states of a long score never are, and
    // an empty deque costs its first block and 80 bytes in every state a load writes.
    std::unique_ptr<std::deque<double>> state_ins_;
    std::shared_ptr<CorvAlign::UniqueObs> history_;
    // Newest first, so that a frame's rebuild only appends.
    std::vector<double> obs_cum_norm_;
    long u_max_ = 1;
    bool tied_ = false;
};

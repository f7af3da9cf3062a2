// Hidden states for events that are not one sound held for a duration: a group runs its
// sub-states in series and answers the chain as one state; the aggregate note follows
// its explicit-duration part with a geometric tail; a trill observes the best of its
// notes, in any order, for its whole duration.
#pragma once

#include "Listening/State.h"

#include <deque>
#include <memory>
#include <vector>

class StateCompound : public State {
public:
    using State::State;
    ~StateCompound() override;

    using State::show;
    std::ostream& show(std::ostream& os) const override;

    void Observe() override;
    void normalizeForward(double x) override;
    void deleteInference() override;
    void deleteLastInference() override;
    double get_obs() const override { return best_sub_ ? best_sub_->get_obs() : 0.0; }
    State* bestState() override { return best_sub_ ? best_sub_->bestState() : this; }
    StateRecursion* firstSubState() override;
    StateRecursion* lastSubState() override;
    void transposePitches(float d) override;
    void assign_pitchclass(CorvAlign* aligner) override;

    std::span<State* const> sub_states() const { return sub_states_.span(); }

protected:
    void save_values() override;
    void restore_values() override;

    // An aggregate note has two; a group grows its list.
    InPlaceList<State*, 2> sub_states_;
    State* best_sub_ = nullptr;
    State* saved_best_sub_ = nullptr;
};

class StateGroup : public StateCompound {
public:
    StateGroup(const Event* e, StateChain* chain);

    std::string type_string() const override { return "StateGroup"; }
    void Infere() override;
    void propagateForward(double x) override;
    void addSuccessorUnique(State* s) override;
    void addMultipleSuccessors(State* self, const std::vector<State*>& v) override;
    virtual void addMicrostate(const Event* s, StateChain* chain);

protected:
    // For the aggregate, which builds its parts itself.
    struct NoSubEvents {};
    StateGroup(const Event* e, StateChain* chain, NoSubEvents);
};

// Its two parts live inside it, one block per note where there were three: they are its
// sub-states, which it does not give to the compound's deletion.
class StateAggregateSM final : public StateGroup {
public:
    StateAggregateSM(const Event* e, StateChain* chain);
    ~StateAggregateSM() override;

    int offset() const override;
    void addSuccessorUnique(State* s) override;
    void addMultipleSuccessors(State* self, const std::vector<State*>& v) override;

    StateSemiMarkov* semi_markov_part() { return &sm_; }
    const StateSemiMarkov* semi_markov_part() const { return &sm_; }
    StateMarkov* markov_part() { return &markov_; }
    const StateMarkov* markov_part() const { return &markov_; }

private:
    double m_;
    StateSemiMarkov sm_;
    StateMarkov markov_;
};

class StateSemiMarkovCompound : public StateSemiMarkov {
public:
    using StateSemiMarkov::StateSemiMarkov;
    double get_obs() const override { return best_sub_ ? best_sub_->get_obs() : -1.0; }
    State* bestState() override { return best_sub_ ? best_sub_->bestState() : this; }

protected:
    State* best_sub_ = nullptr;
};

class StateTrill final : public StateSemiMarkovCompound {
public:
    StateTrill(const Event* e, StateChain* chain);
    ~StateTrill() override;

    using State::show;
    std::ostream& show(std::ostream& os) const override;
    std::string type_string() const override { return "StateTrill"; }
    using StateSemiMarkov::Observe;
    void Observe() override;
    void deleteInference() override;
    void deleteLastInference() override;
    void assign_pitchclass(CorvAlign* aligner) override;
    const std::deque<double>* observation_history() const override { return own_history_.get(); }
    const std::deque<double>* entry_history() const override { return nullptr; }
    const std::deque<double>* foreign_history() const override { return nullptr; }

    void addSubEvents(const std::vector<Event*>* list, StateChain* chain);
    void addMicrostate(const Event* x, StateChain* chain);
    std::span<StateSemiMarkov* const> notes() const { return notes_.span(); }

private:
    // A trill alternates two notes or chords nearly always: their list takes no block.
    InPlaceList<StateSemiMarkov*, 2> notes_;
    std::unique_ptr<std::deque<double>> own_history_;
    long observed_frame_ = -1;
};

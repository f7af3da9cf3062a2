/*
 * Implements states built from other states. A compound passes observation, normalisation and
 * clearing down to its sub-states; a group also adds up their masses and remembers the strongest,
 * and its way out leads through its last sub-state. The aggregate wires two member states into
 * that scheme, while a trill runs as one semi-Markov state and uses its notes only for their
 * observations. Sub-states and notes are owned by raw pointer, except the aggregate's parts.
 */
#include "Listening/CompoundState.h"

#include "Base/Tabulation.h"
#include "Listening/StateChain.h"
#include "Tree/Event.h"

// ---- StateCompound ----

StateCompound::~StateCompound() {
    for (State* s : sub_states_)
        delete s;
}

void StateCompound::Observe() {
    for (State* s : sub_states_)
        s->Observe();
}

void StateCompound::normalizeForward(double x) {
    // The same factor goes to the compound and to its parts, which keeps the total and its terms
    // on one scale.
    State::normalizeForward(x);
    for (State* s : sub_states_)
        s->normalizeForward(x);
}

void StateCompound::deleteInference() {
    // The same tiny floor from which StateGroup::Infere starts its sum, so a cleared compound is
    // not exactly zero.
    ForwardLast = 1e-12;
    for (State* s : sub_states_)
        s->deleteInference();
}

void StateCompound::deleteLastInference() {
    State::deleteLastInference();
    for (State* s : sub_states_)
        s->deleteLastInference();
}

void StateCompound::save_values() {
    State::save_values();
    saved_best_sub_ = best_sub_;
}

void StateCompound::restore_values() {
    State::restore_values();
    // Goes back together with the values, so that get_obs and bestState answer for the same frame
    // as they do.
    best_sub_ = saved_best_sub_;
}

StateRecursion* StateCompound::firstSubState() {
    // Recurses, so a nested compound yields its innermost first state; an empty one yields null.
    return sub_states_.empty() ? nullptr : sub_states_.front()->firstSubState();
}

StateRecursion* StateCompound::lastSubState() {
    return sub_states_.empty() ? nullptr : sub_states_.back()->lastSubState();
}

void StateCompound::transposePitches(float d) {
    pitch_class.transposePitches(d);
    for (State* s : sub_states_)
        s->pitch_class.transposePitches(d);
}

void StateCompound::assign_pitchclass(CorvAlign* aligner) {
    for (State* s : sub_states_)
        s->assign_pitchclass(aligner);
}

std::ostream& StateCompound::show(std::ostream& os) const {
    State::show(os);
    ++tab;
    for (const State* s : sub_states_)
        os << '\n' << *s;
    --tab;
    return os;
}

// ---- StateGroup ----

StateGroup::StateGroup(const Event* e, StateChain* chain, NoSubEvents) : StateCompound(e, chain) {}

StateGroup::StateGroup(const Event* e, StateChain* chain) : StateCompound(e, chain) {
    if (e && e->get_sub_events())
        for (const Event* sub : *e->get_sub_events())
            addMicrostate(sub, chain);
    // Gives get_obs and bestState a sub-state to answer from before the first Infere.
    best_sub_ = sub_states_.empty() ? nullptr : sub_states_.front();
}

void StateGroup::addMicrostate(const Event* s, StateChain* chain) {
    State* state = chain->newStateFomEvent(s);
    if (!state) return;
    // Linked before the push, while back() is still the previous sub-state; afterwards the new
    // state would become its own successor. An event that yields no state is skipped and its
    // neighbours are linked directly.
    if (!sub_states_.empty()) sub_states_.back()->addSuccessorUnique(state);
    sub_states_.push_back(state);
}

void StateGroup::Infere() {
    begin_frame_change();
    ForwardLast = 1e-12;
    Forward = 0;
    best_sub_ = nullptr;
    double best = -1.0;
    for (State* s : sub_states_) {
        s->Infere();
        ForwardLast += s->ForwardLast;
        Forward += s->Forward;
        if (s->ForwardLast > best) {
            best = s->ForwardLast;
            best_sub_ = s;
        }
    }
}

void StateGroup::propagateForward(double x) {
    for (State* s : sub_states_)
        s->propagateForward(x);
}

void StateGroup::addSuccessorUnique(State* s) {
    // Through the last sub-state's own wiring: when it is an aggregate, both of its parts
    // must lead out, or the mass leaving its explicit-duration part would be lost.
    if (sub_states_.empty() || !s) return;
    sub_states_.back()->addSuccessorUnique(s);
}

void StateGroup::addMultipleSuccessors(State* self, const std::vector<State*>& v) {
    if (!sub_states_.empty()) sub_states_.back()->addMultipleSuccessors(self, v);
}

// ---- StateAggregateSM ----

StateAggregateSM::StateAggregateSM(const Event* e, StateChain* chain)
    : StateGroup(e, chain, NoSubEvents{}), m_(chain ? chain->get_occupancymodel() : 0.5),
      sm_(e, chain, pitch_class), markov_(e, chain, m_, pitch_class) {
    sm_.frame_offset += 1;
    // A share m_ of what leaves the explicit-duration part enters the tail; addSuccessorUnique
    // sends the remaining 1 - m_ onward. With m_ = 0.25 that is 0.25 and 0.75, so the two weights
    // must change together.
    sm_.append_successor(&markov_, m_);
    sub_states_.push_back(&sm_);
    sub_states_.push_back(&markov_);
    best_sub_ = &sm_;
}

StateAggregateSM::~StateAggregateSM() {
    // The parts are members: the compound must not delete them.
    sub_states_.clear();
}

int StateAggregateSM::offset() const {
    // Only a strictly stronger explicit-duration part supplies its offset; on a tie, or when the
    // tail leads, the answer is 0.
    return sm_.ForwardLast > markov_.ForwardLast ? sm_.offset() : 0;
}

void StateAggregateSM::addSuccessorUnique(State* s) {
    if (!s) return;
    StateRecursion* r = s->firstSubState();
    sm_.append_successor(r, 1 - m_);
    markov_.addSuccessorUnique(r);
}

void StateAggregateSM::addMultipleSuccessors(State* self, const std::vector<State*>& v) {
    // A copy, because the tail is a successor of the explicit-duration part alone: markov_ must
    // get the list without itself.
    std::vector<State*> with_tail = v;
    with_tail.push_back(&markov_);
    sm_.addMultipleSuccessors(self, with_tail);
    markov_.addMultipleSuccessors(self, v);
}

// ---- StateTrill ----

StateTrill::StateTrill(const Event* e, StateChain* chain) : StateSemiMarkovCompound(e, chain) {
    if (!e || !e->get_sub_events()) return;
    addSubEvents(e->get_sub_events(), chain);
}

StateTrill::~StateTrill() {
    for (StateSemiMarkov* n : notes_)
        delete n;
}

// Flattens nested lists: an event of type 2 is opened recursively, types 0 and 1 become notes, and
// other types add nothing.
void StateTrill::addSubEvents(const std::vector<Event*>* list, StateChain* chain) {
    if (!list) return;
    for (const Event* x : *list) {
        if (!x) continue;
        if (x->type() == 0 || x->type() == 1)
            addMicrostate(x, chain);
        else if (x->type() == 2)
            addSubEvents(x->get_sub_events(), chain);
    }
}

void StateTrill::addMicrostate(const Event* x, StateChain* chain) {
    notes_.push_back(new StateSemiMarkov(x, chain));
}

void StateTrill::Observe() {
    best_sub_ = nullptr;
    double best = -1.0;
    for (StateSemiMarkov* n : notes_) {
        const double o = n->get_obs();
        if (o > best) {
            best = o;
            best_sub_ = n;
        }
    }
    if (!own_history_) own_history_ = std::make_unique<std::deque<double>>();
    // Trimmed before the push, so the history holds at most 1001 values. With no notes, the value
    // pushed is -1.
    if (own_history_->size() > 1000) own_history_->pop_front();
    own_history_->push_back(best);
    // Marks the frame whose value may be taken back by deleteLastInference.
    observed_frame_ = frame_id();
    // Comes last, when best_sub_ and the history already hold this frame's value.
    StateSemiMarkov::Observe();
}

void StateTrill::deleteInference() {
    // Empties the deque but keeps it, so a pointer obtained from observation_history stays valid.
    if (own_history_) own_history_->clear();
    StateSemiMarkov::deleteInference();
}

void StateTrill::deleteLastInference() {
    if (observed_frame_ == frame_id() && own_history_ && !own_history_->empty()) {
        own_history_->pop_back();
        // Prevents a second call in the same frame from removing an older frame's value.
        observed_frame_ = -1;
    }
    StateSemiMarkov::deleteLastInference();
}

void StateTrill::assign_pitchclass(CorvAlign* aligner) {
    // Makes observation_history non-null before the first Observe. Only the notes are assigned
    // pitch classes here; the trill's own history is filled from their observations.
    if (!own_history_) own_history_ = std::make_unique<std::deque<double>>();
    for (StateSemiMarkov* n : notes_)
        n->assign_pitchclass(aligner);
}

std::ostream& StateTrill::show(std::ostream& os) const {
    StateRecursion::show(os);
    ++tab;
    for (const StateSemiMarkov* n : notes_)
        os << '\n' << *n;
    --tab;
    return os;
}

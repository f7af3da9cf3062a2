/*
 * Computes forward inference for the states a StateChain follows. Probability mass waits in
 * StateIn until Infere weighs it by observations: ForwardLast becomes the mass for being in the
 * state now, Forward the mass ready to leave, and propagateForward adds Forward, split by the
 * transition weights, to the successors' StateIn. StateMarkov looks at the present observation and
 * stays by a link to itself, while StateSemiMarkov sums over the possible durations so far and
 * needs Observe to run before Infere in a frame. Values are saved before the first change in a
 * frame, keyed by the chain's frame id, so that deleteLastInference can take one frame back.
 */
#include "Listening/State.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Listening/CorvAlign.h"
#include "Listening/StateChain.h"
#include "Tree/Event.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

PitchClass pitch_class_of(const Event* e) {
    // The sign of a pitch is dropped here, so pitch_class can no longer tell a held note from a
    // struck one; tied_over reads the event's own list for that.
    if (!e) return PitchClass();
    PitchClass pc(e->pitch_list(), e->variance());
    for (float& p : pc.pitches)
        p = std::fabs(p);
    return pc;
}

int cue_number(const Event* e) {
    return e ? e->index() : -1;
}

} // namespace

// ---- State ----

State::State(const Event* e, StateChain* chain)
    : duration(e ? e->beat_duration() : 0), pitch_class(pitch_class_of(e)), event_(e),
      chain_(chain) {
    if (chain && chain->verbosity() > 0)
        post_on_reporting_objectf("State::State: add new event %s", pitch_class.toString().c_str());
}

State::State(const Event* e, StateChain* chain, const PitchClass& same_event)
    : duration(e ? e->beat_duration() : 0), pitch_class(same_event), event_(e), chain_(chain) {
    // Reading the event again would have reported it once more.
    if (!std::isfinite(pitch_class.variance)) CORVALA_ERROR("Gvar of state/event is not finite");
    if (chain && chain->verbosity() > 0)
        post_on_reporting_objectf("State::State: add new event %s", pitch_class.toString().c_str());
}

int State::event_index() const {
    return event_ ? event_->index() : -1;
}

void State::normalizeForward(double x) {
    // A zero or negative total leaves the value as it is instead of dividing by it.
    if (x > 0) ForwardLast /= x;
}

void State::deleteInference() {
    // The reset value is tiny but positive, the same one from which StateSemiMarkov::Infere starts
    // its sum.
    ForwardLast = 1e-12;
}

long State::frame_id() const {
    // Without a chain the frame is always 0, so begin_frame_change saves at most once until an
    // undo.
    return chain_ ? chain_->frame_id() : 0;
}

void State::begin_frame_change() {
    // A state may be changed several times in a frame, by its own Infere and by mass from several
    // predecessors. Saving again would overwrite the values from before the frame with
    // half-updated ones, and the undo would restore those.
    if (saved_frame_ == frame_id()) return;
    saved_frame_ = frame_id();
    save_values();
}

void State::save_values() {
    saved_forward_last_ = ForwardLast;
    saved_forward_ = Forward;
}

void State::restore_values() {
    ForwardLast = saved_forward_last_;
    Forward = saved_forward_;
}

void State::deleteLastInference() {
    // A state untouched in the current frame has nothing to take back; its saved values belong to
    // an earlier frame.
    if (saved_frame_ != frame_id()) return;
    restore_values();
    // Clearing the mark makes a second undo in the same frame do nothing, and lets a repeated
    // inference save afresh.
    saved_frame_ = -1;
}

std::string State::toStringInference() const {
    std::ostringstream os;
    os << "ForwardLast = " << ForwardLast << ", obs = " << get_obs() << ", Forward = " << Forward;
    return os.str();
}

float State::FrameDurationFloat() const {
    // This is the one case that returns 0; with an event the result is at least 0.1.
    if (!event_) return 0;
    float frames = 0;
    if (chain_ && chain_->aligner())
        frames = chain_->aligner()->FrameDurationFloat(event_, -1.0);
    else
        frames = static_cast<float>(event_->beat_duration() * std::fabs(event_->ScoreTempo()) /
                                    (512.0 / 44100.0));
    // The floor holds even when frame_offset exceeds the length. Without an aligner, one beat at a
    // ScoreTempo of 0.5 gives 0.5 / 0.0116, about 43.1 frames, before the offset is taken off.
    return std::max(0.1f, static_cast<float>(frames - frame_offset));
}

int State::push_decodeWindow() {
    // The count stops at 2, however often the state is pushed.
    if (window_count_ <= 1) ++window_count_;
    return window_count_;
}

void State::pop_decodeWindow() {
    // The inference is cleared by the pop that finds the count already at 0. Three pushes from 0
    // give 1, 2, 2; three pops then give 1, 0 and the reset.
    if (window_count_ < 1)
        deleteInference();
    else
        --window_count_;
}

std::ostream& State::show(std::ostream& os) const {
    os << tab << type_string() << ":\t" << duration << "\t" << FrameDurationFloat() << "\t"
       << (event_ ? event_->ScoreTempo() : 0.0f) << " [ev " << cue_number(event_) << " ]\t( ";
    for (float p : pitch_class.pitches)
        os << p << ' ';
    return os << ')';
}

std::ostream& operator<<(std::ostream& os, const State& s) {
    return s.show(os);
}

// ---- StateRecursion ----

void StateRecursion::normalizeForward(double x) {
    // Forward is scaled together with ForwardLast, so their ratio holds. StateIn is not touched:
    // mass already handed on by propagateForward keeps its old scale.
    if (x > 0) {
        ForwardLast /= x;
        Forward /= x;
    }
}

void StateRecursion::propagateForward(double) {
    // Written as a negation so that a NaN stops here too and does not spread to the successors.
    if (!(Forward > 0)) return;
    for (size_t j = 0; j < successors_.size(); ++j) {
        // The target must save its values before the mass is added, or an undo would leave that
        // mass in its StateIn. This also covers targets that do not run Infere in this frame.
        successors_[j]->begin_frame_change();
        successors_[j]->StateIn += transitions_[j] * Forward;
    }
}

void StateRecursion::deleteInference() {
    // The links and their weights stay; just the mass is cleared.
    StateIn = 0;
    ForwardLast = 1e-12;
    Forward = 0;
}

void StateRecursion::save_values() {
    State::save_values();
    saved_state_in_ = StateIn;
}

void StateRecursion::restore_values() {
    State::restore_values();
    StateIn = saved_state_in_;
}

void StateRecursion::addSuccessorUnique(State* s) {
    if (!s) {
        CORVALA_ERROR("StateRecursion::addSuccessorUnique() state is NULL!");
        return;
    }
    // A link leads to the first substate, where mass enters. The overload called here sets the
    // weight: 1 - p_ for a StateMarkov, 1 for a StateSemiMarkov.
    addSuccessorUnique(s->firstSubState());
}

void StateRecursion::append_successor(StateRecursion* r, double p) {
    // A target already linked keeps its first weight. The two vectors run in parallel, so both
    // must grow together.
    if (std::find(successors_.begin(), successors_.end(), r) != successors_.end()) return;
    successors_.push_back(r);
    transitions_.push_back(p);
}

void StateRecursion::wire_uniform(const std::vector<State*>& v) {
    // Earlier links are dropped, including the link to itself that a StateMarkov made in its
    // constructor. An empty list therefore leaves the state without successors.
    successors_.clear();
    transitions_.clear();
    if (v.empty()) return;
    const double b = 1.0 / static_cast<double>(v.size());
    for (State* g : v) {
        if (!g) continue;
        StateRecursion* r = g->firstSubState();
        auto it = std::find(successors_.begin(), successors_.end(), r);
        if (it != successors_.end()) {
            // A target met twice has its share set again, not added up, and keeps a single link.
            transitions_[static_cast<size_t>(it - successors_.begin())] = b;
        } else {
            successors_.push_back(r);
            transitions_.push_back(b);
        }
    }
}

void StateRecursion::addMultipleSuccessors(State*, const std::vector<State*>& v) {
    wire_uniform(v);
}

std::string StateRecursion::toStringInference() const {
    std::ostringstream os;
    os << State::toStringInference() << ", StateIn = " << StateIn;
    return os.str();
}

std::ostream& StateRecursion::show(std::ostream& os) const {
    State::show(os);
    if (successors_.empty()) return os;
    os << "\t|";
    for (size_t j = 0; j < successors_.size(); ++j) {
        const StateRecursion* s = successors_[j];
        os << " " << transitions_[j] << " -> state " << s->type_string() << " of event "
           << cue_number(s->event());
        if (s->event() && s->event()->isEvent()) {
            os << "[";
            for (float p : s->event()->pitch_list())
                os << p << ' ';
            os << "]";
        }
    }
    return os << " |";
}

// ---- StateMarkov ----

StateMarkov::StateMarkov(const Event* e, StateChain* chain, double p)
    : StateRecursion(e, chain), p_(p) {
    // Itself and, in a chain, the next state.
    successors_.push_back(this);
    transitions_.push_back(p);
}

StateMarkov::StateMarkov(const Event* e, StateChain* chain, double p, const PitchClass& same_event)
    : StateRecursion(e, chain, same_event), p_(p) {
    successors_.push_back(this);
    transitions_.push_back(p);
}

void StateMarkov::Infere() {
    begin_frame_change();
    const int verbosity = chain_ ? chain_->verbosity() : 0;
    if (verbosity > 2)
        post_on_reporting_objectf("StateMarkov::Infere: state %s, event cuenum = %i - BEFORE: obs "
                                  "%.3e, ForwardLast %.4e, StateIn %.4e, Forward %.3e",
                                  pitch_class.toString().c_str(), cue_number(event_), get_obs(),
                                  ForwardLast, StateIn, Forward);
    // A state inferred without this frame's registration has nothing to observe.
    const double obs = slot_ ? slot_->current : 0.0;
    // Both values are equal because staying is a transition as well. With obs 0.5 and StateIn 0.2
    // they become 0.1; for a p_ of 0.9 and one next state, propagateForward then returns 0.09 to
    // this state and passes 0.01 on.
    Forward = ForwardLast = obs * StateIn;
    if (ForwardLast > 1.0 && verbosity > 0)
        CORVALA_ERROR("too big forward in Markov - Forward = %.5f, obs = %.4e, StateIn = %.4e - "
                      "event %s cuenum %i",
                      Forward, obs, StateIn, pitch_class.toString().c_str(), cue_number(event_));
    // The mass has been used; what propagateForward adds from here on waits for the next Infere.
    StateIn = 0;
    if (verbosity > 2)
        post_on_reporting_objectf("StateMarkov::Infere: state %s, event cuenum = %i - AFTER: obs "
                                  "%.3e, ForwardLast %.4e, StateIn %.4e, Forward %.3e",
                                  pitch_class.toString().c_str(), cue_number(event_), get_obs(),
                                  ForwardLast, StateIn, Forward);
}

double StateMarkov::get_obs() const {
    return slot_ ? slot_->current : 0.0;
}

void StateMarkov::addSuccessorUnique(StateRecursion* r) {
    // This complements the p_ on the link to itself, so with one next state the weights add up to
    // 1.
    append_successor(r, 1 - p_);
}

void StateMarkov::addMultipleSuccessors(State*, const std::vector<State*>& v) {
    std::vector<State*> all = v;
    // wire_uniform clears the link to itself, so the state joins the list to be able to stay. With
    // two next states each of the three gets 1/3, and p_ no longer counts.
    all.push_back(this);
    wire_uniform(all);
}

void StateMarkov::assign_pitchclass(CorvAlign* aligner) {
    // The observation is looked up by pitch_class, which must be final by now. Until this call
    // slot_ is unset and inference yields 0. The aligner must not be null.
    slot_ = aligner->insert_PitchClass(pitch_class, false);
}

StateDummyMarkov::StateDummyMarkov(const Event* e, StateChain* chain, double p)
    : StateMarkov(e, chain, p) {
    // The event's pitches give way to a single 0 while the variance stays. This has to happen
    // before assign_pitchclass registers the pitch class.
    pitch_class.pitches.assign(1, 0.0f);
}

// ---- StateSemiMarkov ----

bool tied_over(const Event* e) {
    // Negative pitches mark notes held over. A chord counts as tied if it has a negative pitch and
    // no positive one: -60 with -64 is tied, -60 with 64 is not, since one note is struck.
    if (!e || e->pitch_list().empty()) return false;
    const auto& p = e->pitch_list();
    return std::none_of(p.begin(), p.end(), [](float x) { return x > 0; }) &&
           std::any_of(p.begin(), p.end(), [](float x) { return x < 0; });
}

StateSemiMarkov::StateSemiMarkov(const Event* e, StateChain* chain)
    : StateRecursion(e, chain), tied_(tied_over(e)) {}

StateSemiMarkov::StateSemiMarkov(const Event* e, StateChain* chain, const PitchClass& same_event)
    : StateRecursion(e, chain, same_event), tied_(tied_over(e)) {}

const std::deque<double>* StateSemiMarkov::observation_history() const {
    // The newest frame is at the back of the histories. They are null until assign_pitchclass has
    // run, and callers must check for that.
    return history_ ? &history_->history : nullptr;
}

const std::deque<double>* StateSemiMarkov::entry_history() const {
    return history_ ? &history_->entries : nullptr;
}

const std::deque<double>* StateSemiMarkov::foreign_history() const {
    return history_ ? &history_->foreign : nullptr;
}

long StateSemiMarkov::compute_u_max() const {
    const float D = FrameDurationFloat();
    if (D <= 0)
        post_on_reporting_objectf("attention, un état a un FrameDurationFloat() qui est de 0");
    const float product = D * duration_factor;
    // The small addition pushes a whole product up to the next integer: 20 gives 21, while 20.5
    // gives 21 as well.
    long u = static_cast<long>(std::ceil(static_cast<double>(product) + 0.001));
    const size_t nt = chain_ ? chain_->N_t().size() : 0;
    // The present frame needs no normaliser, so n stored values of N_t serve n + 1 durations.
    u = std::min<long>(u, static_cast<long>(nt) + 1);
    // The extra one is the StateIn that Infere will push after this count is made. With 5 stored
    // entries the limit is 6.
    u = std::min<long>(u, static_cast<long>(state_ins_size()) + 1);
    const std::deque<double>* h = observation_history();
    u = std::min<long>(u, h ? static_cast<long>(h->size()) : 0);
    return u;
}

void StateSemiMarkov::Observe() {
    Observe(compute_u_max());
}

void StateSemiMarkov::Observe(long u) {
    u_max_ = u;
    obs_cum_norm_.clear();
    const std::deque<double>* h = observation_history();
    if (!h || h->empty() || u <= 0) return;
    static const std::deque<double> no_history;
    const std::deque<double>& N = chain_ ? chain_->N_t() : no_history;
    const size_t hs = h->size(), ns = N.size();
    // Entry k will hold the product of the k + 1 newest observations, that is, the evidence for
    // having been in the state for k frames before this one.
    double c = (*h)[hs - 1];
    obs_cum_norm_.push_back(c);
    for (long k = 1; k < u; ++k) {
        const size_t ku = static_cast<size_t>(k);
        if (ku >= hs || ku > ns) break;
        // The newest value in N_t belongs to the previous frame, hence ns - k beside hs - 1 - k.
        // Observations 0.2, 0.4, 0.5 with normalisers 0.4, 0.8 give 0.5, then 0.5 * 0.4 / 0.8 =
        // 0.25, then 0.25 * 0.2 / 0.4 = 0.125.
        const double v = c * (*h)[hs - 1 - ku] / N[ns - ku];
        // A zero normaliser would give an infinity or NaN. The last good product is stored again
        // instead, so that the index still equals the duration.
        if (std::isfinite(v)) c = v;
        obs_cum_norm_.push_back(c);
    }
    // The loop may stop early when a history is short, so the limit is cut to the terms that
    // exist.
    u_max_ = static_cast<long>(obs_cum_norm_.size());
    // A term entered after the last stroke did not begin with the notes that sound: they
    // are another event's, and held on they are no evidence for this one. Without this,
    // a wrong note held with the pitch of a later event drew the mass there, entered
    // without a stroke, and the position ran ahead.
    const std::deque<double>* f = foreign_history();
    const CorvAlign* aligner = chain_ ? chain_->aligner() : nullptr;
    // Only the MIDI road tells which notes were struck when.
    if (!tied_ && f && f->size() == hs && aligner && aligner->midi()) {
        // The K newest terms, those entered since the last onset, are recomputed from the foreign
        // history with the same normalisers. Longer durations keep the products found above.
        const size_t K =
            std::min(static_cast<size_t>(aligner->frames_since_onset()), obs_cum_norm_.size());
        double cf = K > 0 ? (*f)[hs - 1] : 0;
        for (size_t k = 0; k < K; ++k) {
            if (k > 0) {
                const double v = cf * (*f)[hs - 1 - k] / N[ns - k];
                if (std::isfinite(v)) cf = v;
            }
            obs_cum_norm_[k] = cf;
        }
    }
    // The term of duration i was entered i frames back: weigh it by that frame's entry. A
    // tied note begins with no stroke: its entry is not weighed.
    const std::deque<double>* e = entry_history();
    if (tied_ || !e || e->size() != hs) return;
    // A short note whose written time ran out after the last stroke heard was most likely
    // played unheard (a fast trill's strokes go unmarked several in a row): entering it is
    // not weighed down for want of a stroke, or the mass stalled until the next stroke,
    // which could not carry it over all the notes missed.
    const bool unheard = aligner && aligner->audio_reports().overdue(event_);
    const size_t cn = obs_cum_norm_.size();
    // For an overdue note the entry may raise a term but not lower it: an entry of 0.2 counts as
    // 1, one of 1.5 stays 1.5.
    for (size_t i = 0; i < cn; ++i)
        obs_cum_norm_[i] *= unheard ? std::max(1.0, (*e)[hs - 1 - i]) : (*e)[hs - 1 - i];
}

void StateSemiMarkov::Infere() {
    begin_frame_change();
    const int verbosity = chain_ ? chain_->verbosity() : 0;
    const std::string state = verbosity >= 2 ? pitch_class.toString() : std::string();
    // A full history drops its oldest value, which an undo cannot give back; the undo
    // then restores the newest frames, which are the only ones inference reads.
    std::deque<double>& ins = state_ins();
    if (verbosity > 2) {
        post_on_reporting_objectf("StateSemi::Infere: state %s, beat_duration = %.3f, "
                                  "frame_duration = %.3f, cuenum = %i -- obs %.3e",
                                  state.c_str(), duration,
                                  static_cast<double>(FrameDurationFloat()), cue_number(event_),
                                  get_obs());
        post_on_reporting_objectf("StateSemi::Infere:          BEFORE inference: ForwardLast "
                                  "%.2e, Forward %.2e, StateIn %.2e, StateIns.back() %.2e",
                                  ForwardLast, Forward, StateIn, ins.empty() ? -1.0 : ins.back());
    }
    if (ins.size() >= max_stateins) ins.pop_front();
    // Pushing before the sum puts the mass of this frame at duration 0, so ins[n - 1 - i] entered
    // i frames ago and lines up with obs_cum_norm_[i].
    ins.push_back(StateIn);
    // The frame is noted so that an undo removes this entry and not one from an earlier frame.
    pushed_frame_ = frame_id();
    if (obs_cum_norm_.empty() && verbosity > 2) {
        post_on_reporting_objectf("StateSemiMarkov::Infere: empty obsCumNorm and u_max=%ld "
                                  "(frameduration %.3f, state pitch list: %s)",
                                  u_max_, static_cast<double>(FrameDurationFloat()), state.c_str());
        post_on_reporting_objectf("StateSemiMarkov::Infere: \t\t - stateins-size %zu, obs-size "
                                  "%zu,  N_t-size %zu",
                                  ins.size(), obs_cum_norm_.size(),
                                  chain_ ? chain_->N_t().size() : size_t{0});
    } else if (!obs_cum_norm_.empty() && u_max_ > 0 && chain_ && chain_->aligner()) {
        const std::vector<double>* d = nullptr;
        const std::vector<double>* S = nullptr;
        // This points d at the occupancy values, for ending at a given duration, and S at the
        // survival values, for lasting beyond it.
        chain_->aligner()->computeDurationDistributions(d, S, FrameDurationFloat(), u_max_);
        ForwardLast = 1e-12;
        Forward = 0;
        best_u = 0;
        double best = 0;
        const bool back_dating = chain_->settings().version >= 3;
        // A road may keep the mass just entered from leaving at once (see Observation).
        const Observation* road = chain_->aligner()->observation();
        // Nor does it keep a note overdue: its own stroke went unheard, and the stroke
        // heard belongs further on.
        long first_leaving = road ? road->entries_kept() : 0;
        if (first_leaving > 0 && chain_->aligner()->audio_reports().overdue(event_))
            first_leaving = 0;
        const size_t n = ins.size(), cn = obs_cum_norm_.size();
        for (long i = 0; i < u_max_; ++i) {
            const size_t iu = static_cast<size_t>(i);
            if (iu >= n || iu >= cn) break;
            const double in = ins[n - 1 - iu];
            // Durations at which no mass entered add nothing; a NaN is skipped as well.
            if (!(in > 0)) continue;
            const double c = obs_cum_norm_[iu];
            if ((*S)[iu] > 0) {
                const double w = (*S)[iu] * in * c;
                ForwardLast += w;
                // best_u is the number of frames since the likeliest entry. On a tie the shorter
                // duration stays, and below version 3 the value remains 0.
                if (w > best) {
                    best = w;
                    if (back_dating) best_u = i;
                }
                if (verbosity > 2)
                    post_on_reporting_objectf("       Update ForwardLast %i with Obs %.4e and "
                                              "survival %.4e, and StateIn %.4e",
                                              static_cast<int>(i), c, (*S)[iu], in);
            }
            // Mass too fresh to leave still counts in ForwardLast above. With in 0.2, c 0.5,
            // survival 0.9 and occupancy 0.1, ForwardLast gains 0.09 and Forward 0.01.
            if ((*d)[iu] > 0 && i >= first_leaving) Forward += (*d)[iu] * in * c;
            if (verbosity >= 2) report_large_forward(state, i, in, c, (*S)[iu], (*d)[iu]);
        }
    }
    StateIn = 0;
    if (verbosity > 2)
        post_on_reporting_objectf("StateSemi::Infere:\t\t\t AFTER inference: ForwardLast %.2e, "
                                  "StateIn %.2e, front stored StateIn %.2e, Forward %.2e",
                                  ForwardLast, StateIn, ins.empty() ? -1.0 : ins.front(), Forward);
}

void StateSemiMarkov::report_large_forward(const std::string& state, long u, double in, double obs,
                                           double survivor, double occupancy) const {
    const int ui = static_cast<int>(u);
    // The totals are checked while the sum is still running, so the first report names the
    // duration that took them past 1.1. Nothing is corrected here.
    if (ForwardLast > 1.1)
        CORVALA_ERROR("StateSemiMarkov::Infere: too big ForwardLast - state %s - u=%d - "
                      "ForwardLast %.4e, Forward %.4e",
                      state.c_str(), ui, ForwardLast, Forward);
    if (Forward > 1.1)
        CORVALA_ERROR("StateSemiMarkov::Infere: too big Forward - state %s - u=%d - ForwardLast "
                      "%.4e, Forward %.4e",
                      state.c_str(), ui, ForwardLast, Forward);
    if (ForwardLast > 1.1 || Forward > 1.1)
        post_on_reporting_objectf(
            "StateSemiMarkov::Infere: state %s - u= %d\t\t - state in %.4e, obs %.4e, survivor "
            "%.2e, occupancy %.2e, forwardLast %.4e, forward %.4e",
            state.c_str(), ui, in, obs, survivor, occupancy, ForwardLast, Forward);
}

void StateSemiMarkov::deleteInference() {
    StateRecursion::deleteInference();
    best_u = 0;
    if (state_ins_) state_ins_->clear();
    // With no products left, Infere skips its sum until Observe has run again.
    obs_cum_norm_.clear();
}

void StateSemiMarkov::deleteLastInference() {
    // The push has its own frame mark because propagateForward can save a state's values in a
    // frame in which Infere pushed nothing; popping then would lose an older entry.
    if (pushed_frame_ == frame_id() && state_ins_ && !state_ins_->empty()) {
        state_ins_->pop_back();
        pushed_frame_ = -1;
    }
    State::deleteLastInference();
}

void StateSemiMarkov::save_values() {
    StateRecursion::save_values();
    // best_u is rewritten by Infere, so it has to go back together with the masses it was derived
    // from.
    saved_best_u_ = best_u;
}

void StateSemiMarkov::restore_values() {
    StateRecursion::restore_values();
    best_u = saved_best_u_;
}

double StateSemiMarkov::get_obs() const {
    const std::deque<double>* h = observation_history();
    // This is the latest single observation, not the product over a duration that Infere uses.
    return h && !h->empty() ? h->back() : 0.0;
}

void StateSemiMarkov::addSuccessorUnique(StateRecursion* r) {
    // Staying is expressed by the durations and not by a link to itself, so the whole of Forward
    // goes to the next state.
    append_successor(r, 1.0);
}

void StateSemiMarkov::assign_pitchclass(CorvAlign* aligner) {
    // Passing true, unlike StateMarkov, goes with the need for past frames: Observe multiplies
    // over them, where a StateMarkov reads the current value alone.
    history_ = aligner->insert_PitchClass(pitch_class, true);
}

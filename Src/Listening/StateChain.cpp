/*
 * Turns a score's events into a row of linked hidden states and runs the forward recursion over
 * the part of it near the position. loadScore builds the row, setPosition or waitPosition puts the
 * whole mass on one state, and a frame then goes through assign_pitchclasses, Observer, Infere and
 * Decode, whose best state updatePosition uses to report and date the event and to move the
 * window. states_ owns the states; membership_ lists the decoding window and range_ is what the
 * frame loops walk. These two, best_ and dummy_ are plain pointers into states_, so a state must
 * leave all of them before it is deleted.
 */
#include "Listening/StateChain.h"

#include "Base/Error.h"
#include "Listening/CompoundState.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningHost.h"
#include "Listening/State.h"
#include "Tree/EditorLaunch.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>
#include <sstream>

StateChain::StateChain(corvala_core* core) : core_(core) {}

// The states go first, while aligner_ can still be reached through settings() and host(); only
// then is the aligner told that the chain is gone.
StateChain::~StateChain() {
    deleteStates();
    if (aligner_) aligner_->chain_gone(this);
}

// An aligner's settings take precedence as soon as there is one. The chain's own copy answers
// before that, and also records what the states were last built with.
const InferenceSettings& StateChain::settings() const {
    return aligner_ ? aligner_->settings() : settings_;
}

ListeningHost* StateChain::host() const {
    return aligner_ ? aligner_->host() : nullptr;
}

// Null is ignored, so this call cannot detach an aligner. Only the verbosity is copied: the other
// fields of settings_ keep the values the states were built with, until loadScore refreshes them.
void StateChain::set_alignment(CorvAlign* aligner) {
    if (!aligner) return;
    aligner_ = aligner;
    settings_.verbosity = aligner->verbosity();
}

// ---- building ----

void StateChain::deleteStates() {
    stopAlignment();
    // The borrowed pointers are dropped before the states go. The waiting dummy sits in states_
    // too, so the loop below deletes it and it must not be deleted separately.
    best_ = nullptr;
    dummy_ = nullptr;
    range_.clear();
    membership_.clear();
    for (State* s : states_)
        delete s;
    states_.clear();
}

// Rebuilds the row from nothing; a null or empty score leaves it empty. Neighbours are linked as
// they are appended, so the row's order is also the order of the links. Four events without
// dummies give states for events 1, 2 and 3 and then the terminal one, four in all.
void StateChain::loadScore(Score* score) {
    score_ = score;
    deleteStates();
    N_t_.clear();
    frame_dates_.clear();
    // The states are built with the parameters in force now; remember them so that an
    // aligner with other parameters rebuilds the chain.
    settings_ = settings();
    if (!score || score->events().empty()) return;
    const auto& events = score->events();
    const size_t n = events.size();
    for (size_t i = 0; i < n; ++i) {
        // Event 0 gets no state unless it is the score's only event. The positioning methods rely
        // on this when they refuse index 0.
        if (i == 0 && n >= 2) continue;
        State* s = newStateFomEvent(events[i]);
        if (!s) continue;
        if (!states_.empty()) states_.back()->addSuccessorUnique(s);
        states_.push_back(s);
        // The test on i + 1 guarantees that addDummySilence has a following event to look at.
        if (i != 0 && events[i]->withdummy() && i + 1 < n)
            addDummySilence(score, static_cast<int>(i));
    }
    // The terminal state shares the last event's index, so indexes ascend without being strictly
    // increasing. It stands after the event's real state, which is therefore the one an index
    // search finds, and it is not registered with the event.
    auto* terminal = new StateMarkov(events.back(), this, settings_.probaMarkov);
    terminal->pitch_class.pitches.clear();
    if (!states_.empty()) states_.back()->addSuccessorUnique(terminal);
    states_.push_back(terminal);
}

State* StateChain::newStateFomEvent(const Event* e) {
    if (!e) return nullptr;
    State* s = nullptr;
    switch (e->type()) {
    case 2:
        s = new StateTrill(e, this);
        break;
    case 1:
        s = new StateMarkov(e, this, settings().probaMarkov);
        break;
    case 0:
        // The kind of state is fixed when it is built, so a change of version takes effect only
        // after the chain is rebuilt.
        if (settings().version < 2)
            s = new StateSemiMarkov(e, this);
        else
            s = new StateAggregateSM(e, this);
        break;
    default:
        s = new StateGroup(e, this);
        break;
    }
    if (verbosity() >= 2)
        post_on_reporting_objectf("StateChain::newStateFomEvent(): event->type() = %d", e->type());
    // The link back from the event is what the corrections before inference use to get from an
    // event to the state that it enters.
    e->state(s);
    return s;
}

// A rest already provides the silence, so the mark is passed on to it instead of adding a state.
// With event 3 marked and event 4 a rest, loadScore meets the mark again at 4 and puts the dummy
// after the rest, provided that an event 5 follows and is not a rest as well. Such a dummy belongs
// to the row and is not recorded in dummy_, unlike the one waitPosition makes.
void StateChain::addDummySilence(Score* score, int i) {
    Event* next = score->event(i + 1);
    if (next && next->isSilence()) {
        next->withdummy(true);
        return;
    }
    auto* d = new StateDummyMarkov(score->event(i), this, settings().probaMarkov);
    if (!states_.empty()) states_.back()->addSuccessorUnique(d);
    states_.push_back(d);
}

// ---- the frame ----

void StateChain::push_frame_date(float date) {
    // The newest date is at the front, so an index counts frames back from now: 0 is this frame, 3
    // is three frames ago. At the limit the oldest goes from the back.
    if (frame_dates_.size() >= max_history) frame_dates_.pop_back();
    frame_dates_.push_front(date);
}

void StateChain::push_N_t(double Nt) {
    // This history runs the other way, newest at the back, so the limit drops from the front.
    // deleteLastInference has to take the newest entry from the matching end of each.
    if (N_t_.size() >= max_history) N_t_.pop_front();
    N_t_.push_back(Nt);
}

void StateChain::assign_pitchclasses(CorvAlign* aligner) {
    for (State* s : range_)
        s->assign_pitchclass(aligner);
}

void StateChain::Observer() {
    // The count advances before any state observes, so the whole window works under the new frame
    // number.
    ++frame_id_;
    for (State* s : range_)
        s->Observe();
}

// One step of the recursion, in separate passes. The normaliser is known only when the whole
// window has been inferred, and propagation hands mass to successors, so it waits until the last
// state has been normalised.
bool StateChain::Infere() {
    const bool verbose = verbosity() > 1;
    if (verbose) {
        post_on_reporting_object(" ");
        if (N_t_.empty())
            post_on_reporting_objectf("StateChain::Infere(): BEGIN: size of N_t vector = %zu",
                                      N_t_.size());
        else
            post_on_reporting_objectf(
                "StateChain::Infere(): BEGIN: size of N_t vector  = %zu, last N_t was %.5f",
                N_t_.size(), N_t_.back());
    }
    // The six corrections edit the entry mass StateIn, so they must come before the states are
    // inferred. Their order matters because some scale and others add: an entry of 0.2 halved and
    // then given 0.4 makes 0.5, while the reverse makes 0.3. keep_released comes last and so also
    // scales what the earlier ones added.
    hold_restruck();
    return_drifted();
    return_behind();
    enter_past_left_out();
    leave_held_long();
    keep_released();
    double sum = 0;
    for (State* s : range_) {
        s->Infere();
        sum += s->ForwardLast;
    }
    // A window without mass is normalised by 1, which avoids a division by zero. With occupancies
    // of 0.02 and 0.06 the normaliser is 0.08, and the shares become 0.25 and 0.75.
    const double Nt = sum > 0 ? sum : 1.0;
    push_N_t(Nt);
    if (verbose) post_on_reporting_objectf("StateChain::Infere: new N_t = %.5e.", Nt);
    if (verbose && Nt > 1.5) CORVALA_ERROR("too big local_Nt");
    double common = 0;
    const double ct = settings().common_transition;
    for (State* s : range_) {
        s->normalizeForward(Nt);
        if (ct > 0) common += s->Forward;
    }
    for (State* s : range_) {
        // With common_transition at 0 or below nothing was summed, and the states receive the
        // floor of 1e-12 instead of zero.
        s->propagateForward(std::max(1e-12, common));
        if (verbose)
            post_on_reporting_objectf("StateChain::Infere: state %s - %s",
                                      s->pitch_class.toString().c_str(),
                                      s->toStringInference().c_str());
    }
    return true;
}

namespace {

// The mass a state holds, and what its parts are about to be entered with.
double held_mass(State* s) {
    // Called ahead of the states' Infere, this reads ForwardLast as the previous frame left it. A
    // state with 0.3 there and 0.1 waiting in StateIn counts as 0.4; the parts of a compound add
    // their waiting entries, but not their own ForwardLast, to the compound's.
    double mass = s->ForwardLast;
    if (auto* r = dynamic_cast<StateRecursion*>(s)) mass += r->StateIn;
    if (auto* c = dynamic_cast<StateCompound*>(s))
        for (State* part : c->sub_states())
            if (auto* r = dynamic_cast<StateRecursion*>(part)) mass += r->StateIn;
    return mass;
}

} // namespace

void StateChain::return_drifted() {
    // Without an aligner, a returning event, its state or a place for that state in the range,
    // nothing is done. A state outside range_ is not inferred in this frame, so mass given to it
    // would not take part in the decision.
    const Event* next = aligner_ ? aligner_->held_wrong_note().drift_return() : nullptr;
    State* onto = next ? next->state() : nullptr;
    StateRecursion* in = onto ? onto->firstSubState() : nullptr;
    if (!in || std::find(range_.begin(), range_.end(), onto) == range_.end()) return;
    // Drawn there by notes struck for the position, the mass may stand for the position's
    // note as well: as much again leaves the position at this stroke, entering the note
    // after it, and the stroke's pitches decide between the two readings.
    double mass = 0;
    for (State* s : range_)
        if (s->event_index() >= next->index() && s != dummy_) mass += held_mass(s);
    // The old values must be kept before StateIn is written, or deleteLastInference could not take
    // this change back. The other corrections follow the same rule. The mass is added and not
    // moved, so the total can pass 1 until Infere divides by the new sum.
    in->begin_frame_change();
    in->StateIn += mass;
}

void StateChain::return_behind() {
    const ListeningHost* h = host();
    const Event* pos = h ? h->position() : nullptr;
    if (!aligner_ || !pos || !aligner_->mass_behind().armed()) return;
    double behind = 0, ahead = 0;
    for (State* s : range_) {
        if (s == dummy_) continue;
        (s->event_index() < pos->index() ? behind : ahead) += held_mass(s);
    }
    const Event* next = aligner_->mass_behind().entered(behind, ahead);
    State* onto = next ? next->state() : nullptr;
    StateRecursion* in = onto ? onto->firstSubState() : nullptr;
    if (!in || std::find(range_.begin(), range_.end(), onto) == range_.end()) return;
    // The follower never goes back: mass behind the position stands for the position
    // reached by another reading, and the stroke's pitches decide where it goes on.
    in->begin_frame_change();
    // Only the mass behind is given to the entry, and the states behind keep theirs as well.
    in->StateIn += behind;
}

void StateChain::leave_held_long() {
    const ListeningHost* h = host();
    const Event* pos = h ? h->position() : nullptr;
    // next can be set only when there is a position, so pos needs no further test in the sum
    // below.
    const Event* next = aligner_ && pos ? aligner_->held_long().left() : nullptr;
    State* onto = next ? next->state() : nullptr;
    StateRecursion* in = onto ? onto->firstSubState() : nullptr;
    if (!in || std::find(range_.begin(), range_.end(), onto) == range_.end()) return;
    // What the position holds then seeped in after its entry, and stands for the note
    // played on: the stroke's pitches decide whether it is the note after.
    double mass = 0;
    for (State* s : range_)
        if (s->event_index() == pos->index() && s != dummy_) mass += held_mass(s);
    in->begin_frame_change();
    in->StateIn += mass;
}

void StateChain::keep_released() {
    const ListeningHost* h = host();
    const Event* pos = h ? h->position() : nullptr;
    const Event* after = aligner_ && pos ? aligner_->held_long().released_past() : nullptr;
    State* onto = after ? after->state() : nullptr;
    StateRecursion* in = onto ? onto->firstSubState() : nullptr;
    if (!in || std::find(range_.begin(), range_.end(), onto) == range_.end()) return;
    // Both sums go by event index, since several states can carry the same one. With 0.3 here and
    // 0.5 on the next event the entry is scaled down; with equal sums it is left alone.
    double here = 0, next = 0;
    for (State* s : range_) {
        if (s == dummy_) continue;
        if (s->event_index() == pos->index()) here += held_mass(s);
        if (s->event_index() == pos->index() + 1) next += held_mass(s);
    }
    // Still on the position, the mass did not go on in the silence: the stroke's pitches
    // decide as at any stroke.
    if (!(next > here)) return;
    in->begin_frame_change();
    in->StateIn *= HeldLongSettings::released_entry_share;
}

// Moves a share of the mass about to enter the next event onto the event after it, so the total
// stays the same. Both states must be in the range, or the moved part would be missing from this
// frame's sum.
void StateChain::enter_past_left_out() {
    const ListeningHost* h = host();
    const Event* pos = h ? h->position() : nullptr;
    const Event* next = aligner_ && score_ && pos ? score_->event(pos->index() + 1) : nullptr;
    const Event* after = next ? score_->event(next->index() + 1) : nullptr;
    State* over = next ? next->state() : nullptr;
    State* onto = after ? after->state() : nullptr;
    const auto inferred = [this](const State* s) {
        return std::find(range_.begin(), range_.end(), s) != range_.end();
    };
    if (!over || !onto || !inferred(over) || !inferred(onto)) return;
    // What the position handed the note passed over in the last frame inferred is what
    // enters at this stroke.
    StateRecursion* from = over->firstSubState();
    StateRecursion* to = onto->firstSubState();
    if (!from || !to || from == to) return;
    const double share = aligner_->left_out().skip_share(next);
    if (!(share > 0)) return;
    from->begin_frame_change();
    to->begin_frame_change();
    // The receiver is served first, because the next line changes the value it is computed from.
    // With a share of 0.25 and 0.8 waiting, 0.2 goes to the later state and 0.6 stays. The test
    // for equal states above keeps the two lines from working on the same field.
    to->StateIn += share * from->StateIn;
    from->StateIn *= 1 - share;
}

void StateChain::hold_restruck() {
    if (!aligner_ || (!aligner_->restruck().holding() && !aligner_->stray().holding())) return;
    const ListeningHost* h = host();
    const Event* pos = h ? h->position() : nullptr;
    const Event* next = score_ && pos ? score_->event(pos->index() + 1) : nullptr;
    State* onto = next ? next->state() : nullptr;
    StateRecursion* in = onto ? onto->firstSubState() : nullptr;
    if (!in || std::find(range_.begin(), range_.end(), onto) == range_.end()) return;
    // The stronger of the two holds applies, and they are not multiplied: shares of 0.3 and 0.5
    // leave 0.3 of the entry. A share of 1 holds nothing back and leaves the state untouched.
    const double share =
        std::min(aligner_->restruck().entry_share(next), aligner_->stray().entry_share(next));
    if (!(share < 1)) return;
    in->begin_frame_change();
    in->StateIn *= share;
}

bool StateChain::tracing_modes() const {
    const ListeningHost* h = host();
    return h && h->trace_mode_changes();
}

std::string StateChain::pitch_list(const State* s, const char* none) {
    return s ? s->pitch_class.toString() : std::string(none);
}

bool StateChain::rest_heard(State* s) const {
    const Event* e = s->event();
    // Both conditions are needed: the event is written as a silence, and the most likely part
    // inside its state is silent too.
    return e && e->isSilence() && s->bestState()->pitch_class.isSilence();
}

void StateChain::Decode() {
    best_ = nullptr;
    // Starting below zero lets a state with no mass win, so best_ stays null here only for an
    // empty range. The comparison is strict, so on a tie the state that comes first in range_ is
    // kept.
    double best = -1.0;
    for (State* s : range_)
        if (s->ForwardLast > best) {
            best = s->ForwardLast;
            best_ = s;
        }
    ListeningHost* h = host();
    if (best_ && aligner_) {
        const Event* pos = h ? h->position() : nullptr;
        // Without a position the index is -1, which differs from that of a state with an ordinary
        // event, so the silence test below can apply there too.
        const int pos_index = pos ? pos->index() : -1;
        // Before a written rest, a state behind the position cannot move it (forward only,
        // no jump declared back there): undoing the frame would only keep the mass from
        // flowing on onto the rest while a wrong note before it is heard as an earlier
        // event. Elsewhere the gap before the next note must change nothing.
        const Event* after = score_ && pos ? score_->event(pos_index + 1) : nullptr;
        const bool behind = aligner_->report_settings().silence.rest_after_position && h &&
                            h->forward_only() && best_->event_index() < pos_index && after &&
                            after->isSilence() &&
                            !score_->CheckJump(pos_index, best_->event_index());
        // A frame heard as silence must not move the position. If the winner lies elsewhere and
        // none of the exceptions holds, the whole frame is undone and no state is reported. best_
        // is then null, so the waiting dummy also survives the test further down.
        if (best_->event_index() != pos_index && !behind &&
            static_cast<double>(aligner_->get_silenceobs()) > 0.6 && !rest_heard(best_) &&
            !aligner_->audio_reports().heard_in_silence(best_) &&
            !aligner_->left_out().before_rest(best_)) {
            deleteLastInference();
            best_ = nullptr;
        }
    }
    if (verbosity() > 1)
        post_on_reporting_objectf(
            "StateChain::Decode(): BEST forward found: - sub-state pitch "
            "list %s - state pitch list: %s",
            pitch_list(best_ ? best_->bestState() : nullptr, "no state").c_str(),
            pitch_list(best_, "no state").c_str());
    // The dummy has done its work once another state wins. best_ points to that other state, so it
    // stays valid when the dummy is deleted.
    if (dummy_ && best_ && best_ != dummy_) {
        if (tracing_modes())
            CORVALA_WARNING("Execution mode: Removing initial dummy silence since a different "
                            "State is decoded");
        removeDummyState();
    }
}

void StateChain::updatePosition(const Event* e) {
    if (!e) return;
    ListeningHost* h = host();
    if (h) {
        if (e->type() == 2 || e->type() == 4)
            h->set_current_sub_event(best_ ? best_->bestState()->event() : nullptr);
        else
            h->set_current_sub_event(nullptr);
    }
    if (score_ && e->notenum() >= 0 && h) {
        // A position set by a dynamic jump is not announced again: the flag is used up here and
        // recognise is skipped for this once.
        if (h->jump_updated()) {
            if (verbosity() >= 1)
                post_on_reporting_objectf("StateChain::updatePosition() by Dynamic Jump Update!");
            h->set_jump_updated(false);
        } else {
            double date = 0;
            const int off = best_ ? best_->offset() : 0;
            // Back-dating needs a kept date for the frame of entry. An offset of 3 needs at least
            // four dates, since index 0 is the current frame; with fewer, this branch is not
            // taken.
            if (settings().version >= 3 && off >= 1 && aligner_ &&
                static_cast<size_t>(off) < frame_dates_.size())
                date = aligner_->offset2time(off);
            // A move to another note of the trill or multi-event that is the position is
            // dated by its frame: the environment takes the current event again only with
            // a date of its own.
            else if ((e->type() == 2 || e->type() == 4) && e == h->position() && aligner_ &&
                     !frame_dates_.empty())
                date = aligner_->offset2time(0);
            h->recognise(e, date);
        }
    }
    if (verbosity() >= 1) {
        const Event* sub = h ? h->current_sub_event() : nullptr;
        const Event* pos = h ? h->position() : nullptr;
        post_on_reporting_objectf(
            "StateChain::updatePosition(): new position found: - subposition beatcum %.4f cuenum "
            "%i - bestState->bestState() pitch list %s - position beatcum %.4f cuenum %i",
            sub ? sub->beatcum() : -1.0, sub ? sub->index() : -1,
            pitch_list(best_ ? best_->bestState() : nullptr, "empty").c_str(),
            pos ? pos->beatcum() : -1.0, pos ? pos->index() : -1);
    }
    // The window follows the host's position, read after recognise has run; e itself counts only
    // when there is no host.
    updateDecodeWindow(h ? h->position() : e);
}

void StateChain::deleteInference() {
    if (!score_) return;
    best_ = nullptr;
    if (aligner_) aligner_->deleteObservations();
    N_t_.clear();
    frame_dates_.clear();
    range_.clear();
    membership_.clear();
    for (State* s : states_)
        s->deleteInference();
    // The waiting dummy ignores deleteInference, so its mass can be dropped only by deleting the
    // state itself. States behind it in the row then move down by one, which makes row numbers
    // found earlier invalid.
    removeDummyState();
}

// Takes the newest frame out of the aligner's table, both histories and the states. It walks the
// whole row and not just the range, because propagation may have entered a successor outside the
// window. frame_id_ is not turned back.
void StateChain::deleteLastInference() {
    if (!score_) return;
    if (aligner_) aligner_->eraseLastUniqueObs();
    if (!N_t_.empty()) N_t_.pop_back();
    if (!frame_dates_.empty()) frame_dates_.pop_front();
    for (State* s : states_)
        s->deleteLastInference();
}

// ---- the decoding window ----

void StateChain::set_decode_window_length(int L) {
    if (verbosity() > 0)
        post_on_reporting_objectf("set_decode_window_length() old decodingwin_length = %i, new "
                                  "decodingwin_length = %i, score size =%zu",
                                  decode_window_length_, L, states_.size());
    // The new length takes effect at the next updateDecodeWindow; the present window stays as it
    // is.
    decode_window_length_ = L;
}

void StateChain::set_range_whole_chain() {
    range_.assign(states_.begin(), states_.end());
}

bool StateChain::in_membership(const State* s) const {
    return std::find(membership_.begin(), membership_.end(), s) != membership_.end();
}

// Returns the row number of the first state whose event index is not below the given one, or the
// row's size if there is none. With indexes 1, 2, 2, 3, asking for 2 gives 1, the real state ahead
// of its dummy, and asking for 4 gives 4. Callers must check both the size and, for an exact
// match, the index found. The binary search requires that insertions keep the order ascending.
size_t StateChain::first_state_at_or_after(int index) const {
    // States ascend by event index (a dummy carries the event before the awaited one).
    return static_cast<size_t>(
        std::partition_point(states_.begin(), states_.end(),
                             [index](const State* s) { return s->event_index() < index; }) -
        states_.begin());
}

void StateChain::updateDecodeWindow(const Event* e) {
    const std::vector<State*> previous = membership_;
    const int L = decode_window_length_;
    const int target = e ? e->index() : 0;
    const bool open = aligner_ && aligner_->open_score();
    if (open) {
        membership_.clear();
        const size_t k = first_state_at_or_after(target);
        // In an open score the window is not a stretch of the row: it is whatever can be reached
        // from the position's state within the permitted depth.
        if (k < states_.size()) Resampling(states_[k], 1);
        range_ = membership_;
    } else if (L >= static_cast<int>(states_.size())) {
        set_range_whole_chain();
        if (verbosity() > 0)
            post_on_reporting_objectf(
                "StateChain::updateDecodeWindow(Event*)\t  Decoding window is "
                "reseted on ALL states (decodingwin_length = %i, chain size "
                "= %zu)",
                L, states_.size());
    } else {
        membership_.clear();
        const size_t pos = first_state_at_or_after(target);
        const size_t n = states_.size();
        if (pos >= n) {
            if (verbosity() > 0)
                CORVALA_ERROR("StateChain::updateDecodeWindow(Event*)\tproblem with decode window "
                              "update -> no decode window");
            set_range_whole_chain();
        } else {
            long back, fwd;
            const long p = static_cast<long>(pos);
            // About a third of the window lies behind the position. For length 10 at row 20 of
            // 100, back is 4 and fwd 5, giving rows 16 to 25. Near the end the unused forward part
            // is given to the back: at row 22 of 25, fwd becomes 3 and back 6, giving rows 16 to
            // 24.
            if (L >= 5) {
                back = std::min(static_cast<long>(std::ceil(L / 3.0)), p);
                fwd = L - back - 1;
                if (static_cast<long>(n) - p < fwd) {
                    fwd = static_cast<long>(n) - p;
                    back = L - fwd - 1;
                }
            } else {
                // Short windows look one state ahead and use what remains for the back: length 4
                // gives two behind, the position and one ahead. Length 1 still gives two states,
                // so that there is somewhere to go on to.
                back = std::max(0L, std::min(p, static_cast<long>(L) - 2));
                fwd = 1;
            }
            size_t first = static_cast<size_t>(std::max(0L, p - back));
            size_t last = std::min(n, pos + static_cast<size_t>(fwd) + 1); // one past
            const int own = states_[pos]->event_index();
            // States sharing the position's event could fill the forward part and leave no way on.
            // With indexes 4, 4, 5, where the second is a dummy, and one state ahead, the window
            // would end at the dummy; the loop extends it to include event 5.
            while (last < n && states_[last - 1]->event_index() <= own)
                ++last;
            for (size_t k = first; k < last; ++k)
                Resampling(states_[k], 1);
            range_ = membership_;
            if (verbosity() > 0)
                post_on_reporting_objectf(
                    "StateChain::updateDecodeWindow(Event*)\t  Decoding window reseted between "
                    "events (index) %i - %i (decodingwin_length = %li, distance = %i, chain size "
                    "= %zu)",
                    states_[first]->event_index(), states_[last - 1]->event_index(),
                    static_cast<long>(range_.size()), L, n);
        }
    }
    // The new members are pushed before the old ones are popped. A state in both windows goes from
    // 1 to 2 and back to 1, and keeps its inference; popped first, it would touch 0 and be erased.
    for (State* s : membership_)
        s->push_decodeWindow();
    for (State* s : previous)
        s->pop_decodeWindow();
}

// Adds a state and what it can lead to. Outside an open score that is the state and its jump
// destinations. In an open score the walk goes on event by event: from event 5 with a maximum
// depth of 3 and no jumps it collects 5, 6, 7 and 8.
void StateChain::Resampling(State* s, int depth) {
    while (s) {
        // A state must be listed once only, since a second entry would have it pushed, inferred
        // and summed twice.
        if (!in_membership(s)) membership_.push_back(s);
        const Event* e = s->event();
        const std::vector<long>* jumps = (score_ && e) ? score_->find_jump(e->index()) : nullptr;
        const bool open = aligner_ && aligner_->open_score();
        const int max_depth = aligner_ ? aligner_->open_score_depth() : 0;
        if (jumps && !jumps->empty()) {
            std::vector<State*> targets;
            for (long j : *jumps) {
                const Event* d = score_->event(j);
                const size_t k = first_state_at_or_after(static_cast<int>(j));
                // The search may land on a later event, so the index is compared again. A jump to
                // event 0 of a longer score finds the state of event 1 and is dropped here.
                if (d && k < states_.size() && states_[k]->event_index() == j)
                    targets.push_back(states_[k]);
            }
            if (!targets.empty()) s->addMultipleSuccessors(s, targets);
            for (State* t : targets)
                if (!in_membership(t)) {
                    membership_.push_back(t);
                    // Only newly added destinations are followed, and with a growing depth, so
                    // jumps that lead back to one another come to an end.
                    if (open && depth < max_depth) Resampling(t, depth + 1);
                }
            // Declared jumps replace the plain step to the next event, so the walk does not go on
            // along the row from here.
            return;
        }
        if (!open || !score_ || !e) return;
        const Event* next = score_->event(e->index() + 1);
        if (!next) return;
        const size_t k = first_state_at_or_after(next->index());
        if (k >= states_.size()) return;
        if (!in_membership(states_[k])) membership_.push_back(states_[k]);
        if (depth >= max_depth) return;
        s = states_[k];
        ++depth;
    }
}

// ---- positioning ----

void StateChain::setPosition(const Event* e) {
    ListeningHost* h = host();
    if (verbosity() > 0) {
        const Event* pos = h ? h->position() : nullptr;
        post_on_reporting_objectf("StateChain::setPosition(Event*):\tevent cuenum %d (previous "
                                  "position: event cuenum %d)",
                                  e ? e->index() : -1, pos ? pos->index() : -1);
    }
    // The target is kept as a pointer, not a row number, because deleteInference may remove the
    // dummy and shift the row. It stays null for no event, for event 0 or for an event without a
    // state, and positioning then stops the alignment.
    State* target = nullptr;
    const Previous before = previous();
    if (e && e->index() != 0) {
        const size_t k = first_state_at_or_after(e->index());
        if (k < states_.size() && states_[k]->event_index() == e->index()) target = states_[k];
    }
    deleteInference();
    position_on_state(target, before);
}

// Copies the text and index for the reports, because callers go on to clear best_ and may delete
// the state it points to. At verbosity 0 nothing is reported, so nothing is gathered.
StateChain::Previous StateChain::previous() const {
    if (verbosity() <= 0 || !best_) return {};
    return {pitch_list(best_, "none"), best_->event_index()};
}

void StateChain::position_on_state(State* s, const Previous& before) {
    if (!s) {
        stopAlignment();
        if (states_.size() > 1 && verbosity() > 0)
            CORVALA_ERROR("StateChain::setPosition(state):\t no state has a non-null initial "
                          "probability!");
        return;
    }
    if (!alignment_on_ && tracing_modes())
        CORVALA_WARNING("Execution mode: Starting alignment (StateChain)");
    alignment_on_ = true;
    if (tracing_modes())
        CORVALA_WARNING("Execution mode: Positionning Listening Machine on Event %d %s",
                        s->event_index(), s->isDummy() ? "(dummy silence state)" : "");
    if (verbosity() > 0)
        post_on_reporting_objectf("StateChain::setPosition(State*):\tstate %s, event cuenum %d "
                                  "(previous state: %s, event cuenum %d)",
                                  pitch_list(s, "none").c_str(), s->event_index(),
                                  before.pitches.c_str(), before.index);
    // The whole mass is placed on the entry of the state's first part. Both callers have cleared
    // the inference and emptied the window before this, so the window update that follows has no
    // old member to pop and cannot erase the entry.
    if (StateRecursion* first = s->firstSubState()) first->stateInSet(1.0);
    updateDecodeWindow(s->event());
}

void StateChain::waitPosition(const Event* e, const Event* before) {
    if (!e || !before || e->index() == 0) {
        stopAlignment();
        return;
    }
    const Previous previous_state = previous();
    deleteInference();
    // The search must come after deleteInference, which removes an earlier dummy and so may shift
    // the row.
    const size_t k = first_state_at_or_after(e->index());
    if (k >= states_.size() || states_[k]->event_index() != e->index()) {
        // Every event from 1 on has a state; without one there is nothing to wait for.
        stopAlignment();
        return;
    }
    if (verbosity() > 1) {
        const StateRecursion* first = states_[k]->firstSubState();
        post_on_reporting_objectf(
            "StateChain::waitPosition(Event*): event->index() = %i, found state->event()->index() "
            "= %i, found state first substate->event()->index() = %i",
            e->index(), states_[k]->event_index(), first ? first->event_index() : -1);
    }
    // The dummy carries the event before the awaited one, which keeps the indexes ascending. It
    // leads to the awaited state but is linked from no predecessor here: its mass comes from
    // position_on_state. After the insertion the awaited state is at k + 1.
    auto* d = new StateDummyMarkov(before, this, settings().probaMarkov);
    d->addSuccessorUnique(states_[k]);
    states_.insert(states_.begin() + static_cast<long>(k), d);
    dummy_ = d;
    if (verbosity() > 0) {
        const StateRecursion* first = states_[k + 1]->firstSubState();
        post_on_reporting_objectf(
            "StateChain::waitPosition(iterator): (*state_it)->firstSubState()->event->index() = %i",
            first ? first->event_index() : -1);
        std::ostringstream dummy;
        dummy << "\t" << *d;
        post_on_reporting_object(dummy.str().c_str());
    }
    if (tracing_modes())
        CORVALA_WARNING(
            "Execution mode: Creating dummy state/silence on Event %d (before Event %d)",
            d->event_index(), e->index());
    position_on_state(d, previous_state);
}

void StateChain::removeDummyState() {
    if (!dummy_) return;
    const bool tracing = tracing_modes();
    auto m = std::find(membership_.begin(), membership_.end(), dummy_);
    if (m != membership_.end()) {
        if (tracing)
            CORVALA_WARNING("Execution mode: Removing dummy state/silence from decode window");
        membership_.erase(m);
        range_ = membership_;
    }
    // When the range is the whole chain, membership_ need not list the dummy, so range_ is
    // searched separately.
    auto r = std::find(range_.begin(), range_.end(), dummy_);
    if (r != range_.end()) range_.erase(r);
    if (best_ == dummy_) best_ = nullptr;
    auto it = std::find(states_.begin(), states_.end(), dummy_);
    if (it != states_.end()) {
        // The chain finds its dummy by value, so its place cannot differ from a remembered
        // one: the warning that would compare them has nothing to say.
        if (tracing)
            CORVALA_WARNING("Execution mode: Removing dummy state/silence from StateChain "
                            "window");
        states_.erase(it);
    }
    delete dummy_;
    dummy_ = nullptr;
}

// ---- printing ----

std::ostream& StateChain::show(std::ostream& os) const {
    os << "Chain of Semi-Markov/Markov States\n"
       << std::string(103, '-') << "\n\n"
       << std::string(104, '-') << "\n";
    for (size_t i = 0; i < states_.size(); ++i)
        os << i << "- " << *states_[i] << "\n";
    return os;
}

void StateChain::print() const {
    std::ostringstream text;
    show(text);
    open_text_in_editor("tmp.corvala.listening.txt", text.str());
}

// Covers the whole row and not only the window, so states reached later are transposed as well.
void StateChain::transposePitches(float d) {
    for (State* s : states_)
        s->transposePitches(d);
}

// Nothing here keeps the new chain, so it is the caller's to delete. Until set_alignment gives it
// an aligner it has no host and uses its own settings.
AbstractStateChain* AbstractStateChain::make(corvala_core* core) {
    return new StateChain(core);
}

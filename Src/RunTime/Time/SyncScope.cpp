/*
 * Keeps a scope's position in beats level with the host's clock, converts between beats and
 * seconds, and passes each change down to the scopes that follow it. A change first brings the
 * position up to the present, moves the elapsed part of the prediction into the past maps, lets
 * the strategy write new future maps, then runs what is due and does the same for the dependants.
 * Both directions of conversion switch from past to future at `adjusted_position` and
 * `adjusted_date`, so the two must move together. Callbacks may free scopes in the middle of this,
 * hence the retained pointers and the checked walks over dependants.
 */
#include "RunTime/Time/SyncScope.h"

#include "Base/Prefetch.h"
#include "Base/SpareBlocks.h"
#include "Base/Tabulation.h"
#include "Exp/Environment/VarManagement.h"
#include "RunTime/Time/SchedulerHost.h"
#include "RunTime/Time/SynchroStrategy.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {
// The tolerance favours the prediction: a value that rounding left just short of the switch point
// is still read from the future map.
bool at_or_past(double x, double bound) {
    return x + DATE_EPSILON > bound;
}

// The elapsed part of a prediction joins the history where the history ends: a part that
// starts earlier is cut there (it would repeat what is already recorded), and a gap before
// a later start is held at the last recorded value, so that every part keeps its abscissae.
void append_history(ScalarInterpolatedMap& past, ScalarInterpolatedMap& elapsed) {
    if (elapsed.segments.empty()) return;
    // With a history ending at 10, a part over 8 to 12 is cut to 10 to 12, and one over 8 to 10
    // adds nothing. One starting at 13 is preceded by a flat stretch of length 3. A part with an
    // infinite start gets no such filler, since the stretch would have no finite length.
    const double end = past.domain_end();
    const double start = elapsed.domain_start();
    if (start < end) {
        if (elapsed.domain_end() <= end) return;
        elapsed.keep_after(end);
    } else if (start > end && std::isfinite(start)) {
        const double y = past.apply(end);
        past.add_last(IT_LINEAR, start - end, y, y);
    }
    past.concat(elapsed);
}
} // namespace

SyncScope::SyncScope(GlobalQueue& scheduler_, SharedPtr<SynchroStrategy> strategy, entry_ptr owner,
                     bool physical)
    : TS_scheduler(scheduler_, std::move(owner)), physical_(physical),
      strategy_(std::move(strategy)) {}

sync_scope_ptr SyncScope::make(GlobalQueue& scheduler, SharedPtr<SynchroStrategy> strategy,
                               entry_ptr owner, double start, sync_scope_ptr reference, double date,
                               bool physical) {
    sync_scope_ptr s(new SyncScope(scheduler, std::move(strategy), std::move(owner), physical));
    if (date < 0) date = s->now();
    s->adjusted_position = start;
    s->adjusted_date = date;
    s->position_ = start;
    s->position_date = date;
    s->past_start_ = start;
    s->past_date_ = date;
    if (reference) {
        s->reference_ = reference;
        s->link_to(reference.get());
        if (s->strategy_) {
            // The latency shifts the position and the switch point alike, while the past maps
            // still begin at the given start: with start 0 and latency 0.5, the scope stands at
            // 0.5 and the past point stays at 0. A NaN latency is ignored, as it would spoil every
            // later position.
            const double lat = s->strategy_->latency_in_reference_beats(*reference);
            if (lat != 0 && !std::isnan(lat)) {
                s->position_ += lat;
                s->adjusted_position = s->position_;
            }
        }
    }
    // The count taken here is given back by the destructor, or by `set_strategy` when the strategy
    // is exchanged.
    if (s->strategy_) {
        ++s->strategy_->referring_scopes;
        s->strategy_->compute_futures(*s);
        ++s->plannings;
    }
    return s;
}

void* SyncScope::operator new(std::size_t size) {
    return SpareBlocks<SyncScope>::take(size);
}

void SyncScope::operator delete(void* p, std::size_t size) noexcept {
    SpareBlocks<SyncScope>::give(p, size);
}

// Dependants hold this scope as their reference, so none is left here.
SyncScope::~SyncScope() {
    forget_observed_variables();
    // Must come while `reference_` still owns the reference, because unlinking writes into that
    // scope's list.
    unlink();
    if (strategy_) --strategy_->referring_scopes;
    // Named explicitly, since `SyncScope::clear` would retain this scope while it is already being
    // destroyed.
    TS_scheduler::clear();
}

ScalarInterpolatedMap& SyncScope::past_sec2beat() const {
    // The value comes first and the abscissa second, so the two past maps take the same pair in
    // opposite order.
    if (!past_sec2beat_) past_sec2beat_ = ScalarInterpolatedMap::point_map(past_start_, past_date_);
    return *past_sec2beat_;
}

ScalarInterpolatedMap& SyncScope::past_beat2sec() const {
    if (!past_beat2sec_) past_beat2sec_ = ScalarInterpolatedMap::point_map(past_date_, past_start_);
    return *past_beat2sec_;
}

double SyncScope::now() const {
    const SchedulerHost* h = host();
    return h ? h->now() : 0.0;
}

double SyncScope::beat2sec(double b) const {
    // Without a prediction beats and seconds count as the same number.
    if (!future_beat2sec) return b;
    if (at_or_past(b, adjusted_position)) return future_beat2sec->apply_kept(b);
    return past_beat2sec().apply(b);
}

double SyncScope::beat2sec_left(double b) const {
    if (at_or_past(b, adjusted_position))
        return future_beat2sec ? future_beat2sec->apply_left(b) : b;
    return past_beat2sec().apply_left(b);
}

double SyncScope::sec2beat(double s) const {
    if (!future_sec2beat) return s;
    if (at_or_past(s, adjusted_date)) return future_sec2beat->apply_kept(s);
    return past_sec2beat().apply(s);
}

double SyncScope::sec2beat_read_only(double s) const {
    if (!future_sec2beat) return s;
    if (at_or_past(s, adjusted_date)) return future_sec2beat->apply(s);
    return past_sec2beat().apply(s);
}

void SyncScope::set_real_beat_position(double p) {
    // Position and date are set as a pair, since the next advance measures from both. The maps are
    // left alone: a caller that wants the prediction to follow has to re-plan.
    position_ = p;
    position_date = now();
}

void SyncScope::advance_time_to(double t) {
    if (physical_) {
        position_ = t;
        position_date = t;
        return;
    }
    const double e = t - position_date;
    // Written as a negation so that a NaN step is refused too, along with steps backwards and
    // steps within the tolerance.
    if (!(e > DATE_EPSILON) || !std::isfinite(e)) return;
    // From beat 4 at date 2.0, if the map gives beat 5 for date 2.5, the scope moves to beat 5 at
    // 2.5. When the map gives no finite beat, neither field changes, so a later call still starts
    // from the last good pair.
    const double d = sec2beat(t) - position_;
    if (std::isfinite(d)) {
        position_ += d;
        position_date = t;
    }
}

double SyncScope::real_beat_position() const {
    const double t = now();
    if (physical_) return t;
    const double e = t - position_date;
    if (!(e > DATE_EPSILON) || !std::isfinite(e)) return position_;
    const double p = sec2beat_read_only(t);
    return std::isfinite(p) ? p : position_;
}

void SyncScope::warm_own(int hops) const {
    const ScalarInterpolatedMap* maps[] = {future_sec2beat.get(), future_beat2sec.get()};
    for (const ScalarInterpolatedMap* m : maps) {
        if (!m) continue;
        if (hops == 1)
            prefetch_line(m);
        else if (hops == 2)
            m->warm();
    }
}

double SyncScope::real_beat_position() {
    advance_time_to(now());
    return position_;
}

double SyncScope::beats_in_seconds_from_now(double d) {
    advance_time();
    if (!future_beat2sec) return d;
    const double s0 = future_beat2sec->apply(position_);
    // Returned as it is, because subtracting two infinities would give NaN.
    if (std::isinf(s0)) return s0;
    // If beat 4 falls at 2.0 s and beat 6 at 3.0 s, a delay of 2 beats from beat 4 gives 1.0 s.
    return future_beat2sec->apply(position_ + d) - s0;
}

double SyncScope::seconds_in_beats_from_now(double d) {
    advance_time();
    if (!future_sec2beat) return d;
    return future_sec2beat->apply(position_date + d) - future_sec2beat->apply(now());
}

double SyncScope::add_durations(double a, duration_type ua, double b, duration_type ub) {
    // The sum is in the unit of `a`; only `b` is ever converted, and its conversion counts from
    // the present position, not from the end of `a`. Adding zero returns before the position is
    // moved.
    if (b == 0) return a;
    if (ua == ub) return a + b;
    if (ua == RELATIVE) return a + seconds_in_beats_from_now(b);
    return a + beats_in_seconds_from_now(b);
}

void SyncScope::update_nims(var_management* changed) {
    if (!strategy_) return;
    // The elapsed part of the old prediction becomes the past before it is replaced; a new
    // prediction starts now and would leave nothing of it otherwise.
    adjust_futurs();
    if (changed &&
        std::find(dynamic_vars_.begin(), dynamic_vars_.end(), changed) != dynamic_vars_.end()) {
        // A copy of the pointer keeps the strategy alive during its own call, which may replace
        // the one the scope holds through `set_strategy`.
        const SharedPtr<SynchroStrategy> by = computed_strategy ? computed_strategy : strategy_;
        by->update_dynamic_param(*this);
        // The update may have left the scope without a strategy, so the test at the top has to be
        // repeated.
        if (!strategy_) return;
    }
    strategy_->compute_futures(*this);
    ++plannings;
    adjust_futurs();
}

void SyncScope::update_ts(var_management* changed) {
    // The callbacks run below may drop the last owner of this scope, whose fields are still read
    // afterwards.
    sync_scope_ptr hold = sync_scope_ptr::retain(this);
    advance_time();
    update_nims(changed);
    // This scope runs before its dependants are listed, so the snapshot already includes those its
    // callbacks added and leaves out those they ended.
    run_until(-1.0);
    // Each dependant runs what the new plan makes due at once; taken in the order of their
    // first entries, simultaneous instances of different scopes keep the order of the
    // queue keys (priority, then creation) instead of the order of the scopes' addresses,
    // which changes from one run to the next.
    std::vector<SyncScope*> snapshot = dependants();
    // Takes the count of unlinks along with the snapshot, before any dependant runs; a later
    // departure then shows as a difference. The sort may still read the scopes, as nothing has run
    // since they were listed.
    DependantWalk walk(unlinks_);
    std::stable_sort(snapshot.begin(), snapshot.end(),
                     [](const SyncScope* a, const SyncScope* b) { return replans_before(a, b); });
    for (SyncScope* d : snapshot) {
        if (!first_dependant_) break;
        if (still_dependant(d, walk)) d->update_ts(changed);
    }
}

void SyncScope::set_beat_pos_and_propagate(double p) {
    set_real_beat_position(p);
    update_ts(nullptr);
}

void SyncScope::jump_to_beatpos(double p) {
    sync_scope_ptr hold = sync_scope_ptr::retain(this);
    // Every scope down the tree gets the same beat, without a new plan and without running
    // entries, unlike `set_beat_pos_and_propagate`.
    set_real_beat_position(p);
    const std::vector<SyncScope*> snapshot = dependants();
    DependantWalk walk(unlinks_);
    for (SyncScope* d : snapshot)
        if (still_dependant(d, walk)) d->jump_to_beatpos(p);
}

void SyncScope::clear_future_nims() {
    future_sec2beat.reset();
    future_beat2sec.reset();
}

void SyncScope::clear() {
    sync_scope_ptr hold = sync_scope_ptr::retain(this);
    TS_scheduler::clear();
    clear_future_nims();
    // The head is read afresh on each turn, since clearing one dependant may remove others.
    // Unlinking first guarantees that the list shrinks even if the dependant outlives the call.
    while (SyncScope* d = first_dependant_) {
        d->unlink();
        d->clear();
    }
}

void SyncScope::adjust_futurs() {
    advance_time();
    if (!future_sec2beat || !future_beat2sec) return;
    // Nothing has elapsed since the last cut, so the maps need no copying. Both position and date
    // must agree: a jump in beats at an unchanged date still has to be recorded.
    if (std::fabs(position_ - adjusted_position) < DATE_EPSILON &&
        std::fabs(now() - adjusted_date) < DATE_EPSILON)
        return;
    // The history can reach beyond the present point after a jump backwards: with beats recorded
    // up to 6 and the position set to 3, the beat map is cut at 3 before anything is appended.
    if (past_sec2beat().domain_end() > position_date) past_sec2beat().keep_before(position_date);
    if (past_beat2sec().domain_end() > position_) past_beat2sec().keep_before(position_);
    // The prediction is shared with whoever computed it: cut copies.
    sim_t fs = future_sec2beat->clone();
    sim_t fb = future_beat2sec->clone();
    // Each copy keeps what lies ahead and hands back what lies behind. For a prediction starting
    // at beat 4, date 2, and a scope now at beat 6, date 3, the past gains dates 2 to 3 and beats
    // 4 to 6, and the switch point becomes beat 6, date 3.
    append_history(past_sec2beat(), *fs->keep_suffix_return_prefix_nim(position_date));
    append_history(past_beat2sec(), *fb->keep_suffix_return_prefix_nim(position_));
    future_sec2beat = fs;
    future_beat2sec = fb;
    adjusted_position = position_;
    adjusted_date = position_date;
}

double SyncScope::get_tempo(double beat) const {
    if (!future_sec2beat) return -1.0;
    if (const SynchroStrategy* p = strategy_ ? strategy_->is_primitive() : nullptr)
        return p->get_tempo(beat);
    // Seconds per beat are measured over a ten-thousandth of a beat: a rise of 0.00005 s means 0.5
    // s per beat, hence 120. An infinite date on either side gives tempo 0, while -1 stands for no
    // prediction. Only the other map was tested above, so a strategy has to set both.
    const double b0 = future_beat2sec->apply(beat);
    const double b1 = future_beat2sec->apply(beat + 1e-4);
    if (std::isinf(b0) || std::isinf(b1)) return 0.0;
    return 60.0 / ((b1 - b0) / 1e-4);
}

const ScalarInterpolatedMap* SyncScope::ideal_tempo() const {
    return strategy_ ? strategy_->ideal_tempo.get() : nullptr;
}
const ScalarInterpolatedMap* SyncScope::ideal_beat2sec() const {
    return strategy_ ? strategy_->ideal_beat2sec.get() : nullptr;
}
const ScalarInterpolatedMap* SyncScope::ideal_sec2beat() const {
    return strategy_ ? strategy_->ideal_sec2beat.get() : nullptr;
}

double SyncScope::get_ideal_tempo(double beat) const {
    return strategy_ ? strategy_->get_ideal_tempo(beat) : -1.0;
}

void SyncScope::attach_vm_parameters(var_management* vm) {
    // A variable is watched once at most; a second registration would leave one behind when the
    // scope detaches.
    if (!vm || watched_first_ == vm || find_watched(vm) != watched_more_.end()) return;
    TemporalScope* self = this;
    if (!watched_first_) {
        watched_first_ = vm;
        watched_first_at_ = vm->attach(self);
    } else {
        watched_more_.emplace_back(vm, vm->attach(self));
    }
}

void SyncScope::attach_dynamic_parameters(var_management* vm) {
    if (!vm) return;
    attach_vm_parameters(vm);
    if (std::find(dynamic_vars_.begin(), dynamic_vars_.end(), vm) == dynamic_vars_.end())
        dynamic_vars_.push_back(vm);
}

void SyncScope::set_strategy(SharedPtr<SynchroStrategy> strategy) {
    // Returning here also keeps the count of referring scopes unchanged. Nothing is planned by the
    // exchange: the old maps stay in force until `compute_futures` is next called, as
    // `update_nims` does right after a dynamic update.
    if (strategy == strategy_) return;
    if (strategy_) --strategy_->referring_scopes;
    strategy_ = std::move(strategy);
    if (strategy_) ++strategy_->referring_scopes;
}

std::vector<std::pair<var_management*, std::size_t>>::iterator
SyncScope::find_watched(const var_management* vm) {
    // Searches only the overflow list, so callers compare with `watched_first_` themselves.
    return std::find_if(watched_more_.begin(), watched_more_.end(),
                        [vm](const auto& w) { return w.first == vm; });
}

// Each is taken out before it is told, as a record that goes may call back here.
void SyncScope::forget_observed_variables() {
    TemporalScope* self = this;
    while (watched_first_ || !watched_more_.empty()) {
        var_management* vm = watched_first_;
        std::size_t at = watched_first_at_;
        if (vm) {
            watched_first_ = nullptr;
        } else {
            std::tie(vm, at) = watched_more_.back();
            watched_more_.pop_back();
        }
        // The place handed back is the one `attach` returned, kept current by
        // `observer_slot_moved`.
        vm->detach(self, at);
    }
    dynamic_vars_.clear();
}

void SyncScope::variable_gone(var_management* vm) {
    // The records are dropped without a `detach`, in contrast to `forget_observed_variables`. The
    // variable also leaves the dynamic list, which would otherwise keep its pointer.
    dynamic_vars_.erase(std::remove(dynamic_vars_.begin(), dynamic_vars_.end(), vm),
                        dynamic_vars_.end());
    if (watched_first_ == vm) {
        watched_first_ = nullptr;
        return;
    }
    const auto at = find_watched(vm);
    if (at != watched_more_.end()) watched_more_.erase(at);
}

void SyncScope::observer_slot_moved(var_management* vm, std::size_t at) {
    if (watched_first_ == vm) {
        watched_first_at_ = at;
        return;
    }
    const auto w = find_watched(vm);
    if (w != watched_more_.end()) w->second = at;
}

std::vector<var_management*> SyncScope::watched_variables() const {
    std::vector<var_management*> out;
    if (watched_first_) out.push_back(watched_first_);
    for (const auto& w : watched_more_)
        out.push_back(w.first);
    return out;
}

SharedPtr<TemporalScope> SyncScope::as_temporal_scope() {
    return SharedPtr<TemporalScope>::retain(this);
}

void SyncScope::set_reference(sync_scope_ptr ref) {
    // Unlinking comes before the assignment: `reference_` may hold the last ownership of the old
    // reference, whose list is written here.
    unlink();
    reference_ = std::move(ref);
    if (reference_) link_to(reference_.get());
}

void SyncScope::link_to(SyncScope* ref) {
    // A scope already in this list keeps its place in it, and the unlink count does not move.
    if (dependant_of_ == ref) return;
    unlink();
    dependant_of_ = ref;
    // New dependants join at the tail, which keeps the list in the order of joining.
    prev_dependant_ = ref->last_dependant_;
    next_dependant_ = nullptr;
    if (prev_dependant_)
        prev_dependant_->next_dependant_ = this;
    else
        ref->first_dependant_ = this;
    ref->last_dependant_ = this;
}

void SyncScope::unlink() {
    SyncScope* ref = dependant_of_;
    if (!ref) return;
    if (prev_dependant_)
        prev_dependant_->next_dependant_ = next_dependant_;
    else
        ref->first_dependant_ = next_dependant_;
    if (next_dependant_)
        next_dependant_->prev_dependant_ = prev_dependant_;
    else
        ref->last_dependant_ = prev_dependant_;
    dependant_of_ = prev_dependant_ = next_dependant_ = nullptr;
    // Tells a walk in progress that its snapshot may hold scopes that are gone. Joining needs no
    // such mark, as a newcomer cannot make an address in the snapshot invalid.
    ++ref->unlinks_;
}

std::vector<SyncScope*> SyncScope::dependants() const {
    std::vector<SyncScope*> out;
    for (SyncScope* d = first_dependant_; d; d = d->next_dependant_)
        out.push_back(d);
    return out;
}

bool SyncScope::still_dependant(const SyncScope* d, DependantWalk& walk) const {
    // Say A, B and C were listed and A's callback ends C: the count differs, the members are
    // listed again as A and B, so B is still visited and C is skipped. Further checks search that
    // sorted list until another dependant leaves.
    if (walk.seen_unlinks != unlinks_) {
        walk.members.clear();
        for (const SyncScope* m = first_dependant_; m; m = m->next_dependant_)
            walk.members.push_back(m);
        std::sort(walk.members.begin(), walk.members.end(), std::less<const SyncScope*>());
        walk.seen_unlinks = unlinks_;
        walk.listed = true;
    }
    // While nobody has left, the whole snapshot holds and no list is built. `std::less` is used
    // because plain `<` does not promise an order between unrelated pointers.
    return !walk.listed || std::binary_search(walk.members.begin(), walk.members.end(), d,
                                              std::less<const SyncScope*>());
}

std::ostream& SyncScope::show(std::ostream& os) const {
    // The indentation is shared by all printing, so it is saved here and put back at the end.
    const Tabulation first = tab;
    os << tab << "temporalScope (" << static_cast<const void*>(this) << "):\n";
    ++tab;
    os << tab << "in scope by: " << (scope() ? scope()->action_name() : std::string("<none>"))
       << '\n';
    os << tab << "specified as: ";
    if (strategy_)
        strategy_->show(os);
    else
        os << "<none>\n";
    os << tab << "pending actions:\n";
    ++tab;
    os << tab;
    TS_scheduler::show(os);
    tab = first;
    return os;
}

bool SyncScope::take_stop_request() {
    // The queue's own request is asked first because `||` skips its right side: the other way
    // round, a raised `stop_run_pass` would leave that request standing and end the next pass too.
    const bool stop = TS_scheduler::take_stop_request() || stop_run_pass;
    stop_run_pass = false;
    return stop;
}

bool SyncScope::earliest_key(std::int32_t& priority, std::uint64_t& creation) const {
    const TimedEntry* e = earliest();
    // With nothing waiting, both outputs keep what the caller put in them.
    if (!e) return false;
    priority = e->priority;
    creation = e->creation;
    return true;
}

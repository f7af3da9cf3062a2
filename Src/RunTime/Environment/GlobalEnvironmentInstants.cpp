// The environment lock's hand-off, logical instants, time queries, resets and musician
// data of the global environment.
#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/MessageShells.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double beat_epsilon = 1e-4;
constexpr double scheduler_date_tolerance = 0.1;
constexpr double rnow_message_period = 0.5;
constexpr double detection_delay_epsilon = 0.001;

// Process-wide on purpose: it only sizes the batch storage, and only grows.
std::atomic<size_t> g_batch_capacity{0};

void raise_batch_capacity(size_t wanted) {
    size_t seen = g_batch_capacity.load(std::memory_order_relaxed);
    while (seen < wanted &&
           !g_batch_capacity.compare_exchange_weak(seen, wanted, std::memory_order_relaxed)) {
    }
}

} // namespace

size_t GlobalEnvironment::batch_capacity() {
    return g_batch_capacity.load(std::memory_order_relaxed);
}

void GlobalEnvironment::dated_hold(double date) const {
    if (core_) core_->start_runing_global_scheduler(date);
}

// The outermost hold of an environment with a core ends here.
void GlobalEnvironment::outermost_release() const {
    const bool scheduler_thread = core_->current_thread_is_global_scheduler();
    core_->stop_runing_global_scheduler();
    const size_t n = core_->out_batch.size();
    if (n > 0) {
        raise_batch_capacity(n + 1);
        statistics_.update_messages(static_cast<long>(n));
        if (scheduler_thread) {
            // The scheduler's own thread sends at once, but only after the lock is free:
            // the host may call back into the object while it sends.
            // The thread's sending storage trades places with the batch, so that neither
            // is allocated again; a send that re-enters the object uses storage of its own.
            struct Sending {
                MessageBatch own;
                MessageBatch* batch = take_sending_batch();
                ~Sending() { give_back_sending_batch(batch); }
                MessageBatch& list() { return batch ? *batch : own; }
            } sending;
            const bool any = core_->prepare_out_messages(&sending.list()) != nullptr;
            core_->out_batch.reserve(batch_capacity());
            env_lock_.unlock();
            if (any) core_->send_messages(sending.list());
            return;
        }
        // A batch the timer level sent earlier trades places with the instant's, so that
        // neither is allocated again.
        std::unique_ptr<MessageBatch> spare = core_->global_scheduler().take_batch();
        const bool any = core_->prepare_out_messages(spare.get()) != nullptr;
        core_->out_batch.reserve(batch_capacity());
        if (any) SendMessagesAtTimerLevel(core_->global_scheduler(), spare.release());
    }
    env_lock_.unlock();
}

GlobalEnvironment::instant_callback_t
GlobalEnvironment::register_callback_at_end_logical_instant(int key, instant_callback_t fn) {
    auto it = end_callbacks_.find(key);
    instant_callback_t previous = it == end_callbacks_.end() ? nullptr : it->second;
    if (!fn) {
        if (it != end_callbacks_.end()) end_callbacks_.erase(it);
    } else if (!previous) {
        end_callbacks_.emplace(key, fn);
    }
    return previous;
}

int GlobalEnvironment::callback_first_new_key_at_end_logical_instant() const {
    return end_callbacks_.empty() ? 0 : end_callbacks_.begin()->first - 1;
}

int GlobalEnvironment::callback_last_new_key_at_end_logical_instant() const {
    return end_callbacks_.empty() ? 0 : end_callbacks_.rbegin()->first + 1;
}

const Value& GlobalEnvironment::system_value(int slot) const {
    static const Value undef;
    const long index = system_slot(slot);
    return index < 0 ? undef : globals_.get_vm(static_cast<size_t>(index)).current();
}

void GlobalEnvironment::record_system(int slot, const Value& v, double date, double beats) {
    const long index = system_slot(slot);
    if (index >= 0) globals_.get_vm(static_cast<size_t>(index)).h_insert(v.forget(), date, beats);
}

inline void GlobalEnvironment::record_instant_date(int slot, double x, double date, double beats,
                                                   long event) {
    if (var_management* vm = system_vars_[slot]) vm->h_insert_float(x, date, beats, event);
}

void GlobalEnvironment::wake_system_observers(int slot) {
    var_management* vm = system_vars_[slot];
    if (!vm || !vm->observed()) return;
    vm->propagate_observers();
    vm->propagate_ts_observers();
}

// Out of line: a scheduler's wake-up, the instant that matters for speed, never needs it.
[[gnu::noinline]] void GlobalEnvironment::event_positions(const Event* event, double date, double T,
                                                          double& R, double& X, double& Y) {
    const Score* score = core_ ? core_->get_score() : nullptr;
    current_event_index = event->index();
    next_event_index = score ? std::max(0L, score->nextEvent(current_event_index)) : 0;
    next_event_with_rests_index =
        score ? std::max(0L, score->nextEvent_with_silence(current_event_index)) : 0;
    const double elapsed = date == -1.0 ? 0.0 : T - date;
    const double position = current_sub_event ? current_sub_event->beatcum() : event->beatcum();
    R = position;
    if (elapsed > detection_delay_epsilon)
        R = position + get_duration_in_beats_using_ideal_nims(position, elapsed, get_ratio());
    event_instant = true;
    if ((!event->isEvent() || event->isNosync()) && current_event_index > 0 && R > 0) {
        const double now0 = now;
        X = musician_scope ? rcnow + musician_scope->sec2beat(T) - musician_scope->sec2beat(now0)
                           : rcnow;
        Y = conservative_ns_scope ? rnow_ns + conservative_ns_scope->sec2beat(T) -
                                        conservative_ns_scope->sec2beat(now0)
                                  : rnow_ns;
    } else {
        X = Y = R;
        synchronised_position = true;
    }
}

// Flattened: the record's writing of each date is inlined, a call cost as much as it.
[[gnu::flatten]] void GlobalEnvironment::start_logical_instant(const Event* event, double date) {
    const double now0 = now, rnow0 = rnow;
    const double clock = core_ ? core_->GetExternalTime() : now0;

    double T;
    if (!event) {
        const double sched = core_ ? core_->global_scheduler().current_date : -1.0;
        T = sched == -1.0 || std::fabs(sched - clock) > scheduler_date_tolerance ? clock : sched;
    } else if (event->index() != 0) {
        T = clock;
    } else {
        if (core_) core_->global_scheduler().init_now();
        tempo_events_.init();
        detected_events_.init();
        T = 0.0;
    }
    T = std::max(T, now0);

    double R = rnow0, Y = rnow_ns, X = rcnow;
    event_instant = synchronised_position = rnow_changed = rcnow_changed = rnow_ns_changed = false;

    if (event) {
        event_positions(event, date, T, R, X, Y);
    } else if (T != now0 && musician_scope && musician_scope->has_predicted_map()) {
        // The instants of one wake-up share its date: the position has not moved since.
        const double b = musician_scope->sec2beat(T);
        const double d = b - musician_scope->sec2beat(now0);
        R += d;
        X += d;
        Y += d;
    }

    if (const Score* score = core_ ? core_->get_score() : nullptr) {
        const long last = score->get_cur_index();
        if (next_event_with_rests_index > 0 && next_event_with_rests_index <= last)
            R = std::min(R, score->event(next_event_with_rests_index)->beatcum());
        if (next_event_index > 0 && next_event_index <= last)
            Y = std::min(Y, score->event(next_event_index)->beatcum());
    }

    ++instant_count_;
    statistics_.update_inter(T - previous_instant_date_);
    previous_instant_date_ = T;

    // What an assignment records as its event: the index of the instance's environment.
    const GlobalEnvironment* owner = core_ ? core_->global_environment() : nullptr;
    const long ev = owner ? owner->current_event_index : NO_EVENT_YET;
    now = T;
    record_instant_date(SV_NOW, T, T, R, ev);

    if (event || R - rnow0 > beat_epsilon) {
        rnow = R;
        record_instant_date(SV_RNOW, R, T, R, ev);
        rnow_changed = true;
        if (last_rnow_message_date_ == -1.0 || T - last_rnow_message_date_ > rnow_message_period) {
            last_rnow_message_date_ = T;
            rnow_message_args_.assign(1, rnow);
            if (editor_message) editor_message("rnow", rnow_message_args_);
        }
    } else if (verbose(core_) >= 3) {
        std::fprintf(stderr, "DEBUG: ## relative time increment < BEAT_EPSILON: %g\n", R - rnow0);
    }

    if (synchronised_position) {
        rcnow = X;
        rnow_ns = Y;
        record_instant_date(SV_RCNOW, X, T, R, ev);
        record_instant_date(SV_RNOW_NS, Y, T, R, ev);
        rcnow_changed = rnow_ns_changed = true;
    } else {
        if (std::fabs(X - rcnow) > beat_epsilon) {
            rcnow = X;
            record_instant_date(SV_RCNOW, X, T, R, ev);
            rcnow_changed = true;
        }
        if (std::fabs(Y - rnow_ns) > beat_epsilon) {
            rnow_ns = Y;
            record_instant_date(SV_RNOW_NS, Y, T, R, ev);
            rnow_ns_changed = true;
        }
    }

    if (!event) {
        if (rcnow_changed) wake_system_observers(SV_RCNOW);
        if (rnow_ns_changed) wake_system_observers(SV_RNOW_NS);
        if (rnow_changed) wake_system_observers(SV_RNOW);
    }
}

void GlobalEnvironment::end_logical_instant() {
    statistics_.add_logical_instant();
    // Functions neither add nor remove entries during the pass.
    for (const auto& [key, fn] : end_callbacks_)
        fn(core_);
}

void GlobalEnvironment::empty_logical_instant() {
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    end_logical_instant();
}

bool GlobalEnvironment::rt_tempo_is_undef() const {
    return system_value(SV_RT_TEMPO).forget().is<UndefValue>();
}

bool GlobalEnvironment::score_tempo_is_undef() const {
    return system_value(SV_SCORE_TEMPO).forget().is<UndefValue>();
}

bool GlobalEnvironment::tempo_coef_is_not_undef() const {
    return !system_value(SV_TEMPO_COEF).forget().is<UndefValue>();
}

void GlobalEnvironment::reset_now_origin() {
    if (!core_ || core_->being_destroyed()) return;
    if (core_->global_scheduler().has_pending()) {
        CORVALA_ERROR("reset origin while active actions: please report");
        CORVALA_INTERNAL_ERROR();
    }
    rnow = 0.0;
    now = 0.0;
    record_system(SV_NOW, FloatValue(0.0), 0.0, 0.0);
    last_fired_event = nullptr;
    core_->global_scheduler().init_now();
}

void GlobalEnvironment::reset_system_variables() {
    last_fired_event = nullptr;
    current_sub_event = nullptr;
    tempo_events_.init();
    detected_events_.init();
    tempo_tracking = true;
    tempo_limitation = false;
    current_event_index = -5555;
    next_event_index = next_event_with_rests_index = 0;
    previous_instant_date_ = 0.0;
    rnow = rnow_ns = rcnow = 0.0;
    instant_count_ = 0;
    install_predefined_variables();
    reset_now_origin();
    statistics_.Reset();
    if (core_ && core_->get_score()) set_musician_data(0.0);
    const long coef = system_slot(SV_TEMPO_COEF);
    if (coef >= 0)
        for (TemporalScope* s : musician_scopes())
            s->attach_vm_parameters(&globals_.get_vm(static_cast<size_t>(coef)));
}

void GlobalEnvironment::set_musician_data(double beat) {
    const Score* score = core_ ? core_->get_score() : nullptr;
    if (!score) return;
    const auto& changes = score->tempo_changes();
    const size_t n = changes.size();
    const double c = n ? changes[0].first : 0.0;
    const double v = n ? std::fabs(changes[0].second) : 60.0;
    sim_t m(new ScalarInterpolatedMap(IT_LINEAR, c, v, 0.0, v));
    tempo_reset_positions.clear();
    if (n >= 2) {
        for (size_t k = 0; k + 1 < n; ++k) {
            const double t = changes[k].second;
            m->add_last(IT_LINEAR, changes[k + 1].first - changes[k].first, std::fabs(t),
                        std::fabs(t));
            if (t > 0) tempo_reset_positions.push_back(changes[k].first);
        }
        const double t = changes[n - 1].second;
        m->add_last(IT_LINEAR, 0.0, std::fabs(t), std::fabs(t));
        if (t > 0) tempo_reset_positions.push_back(changes[n - 1].first);
    } else if (n == 1 && changes[0].second > 0) {
        // A lone change resets the tempo where it stands, as every change does in a longer list.
        tempo_reset_positions.push_back(changes[0].first);
    }
    score_tempo_map = m;
    for (TemporalScope* s : musician_scopes()) {
        s->clear();
        s->jump_to_beatpos(beat);
    }
    set_musician_bpm_sim_from_score_bpm();
    for (TemporalScope* s : musician_scopes())
        s->set_beat_pos_and_propagate(beat);
}

void GlobalEnvironment::set_musician_bpm_sim(sim_t bpm, double beat, double date) {
    if (!bpm || bpm->segments.empty()) {
        CORVALA_ERROR("missing tempo map: score possibly not yet loaded (Internal error (a) in "
                      "GlobalEnvironment::set_musician_bpm_sim)");
        return;
    }
    for (TemporalScope* s : musician_scopes())
        s->advance_time();
    ideal_tempo = bpm;
    // The last tempo holds for ever: the beat-to-second map must reach beyond the score.
    sim_t extended = bpm->clone();
    extended->add_last(IT_LINEAR, std::numeric_limits<double>::infinity(), bpm->end_value(),
                       bpm->end_value());
    sim_t spb = extended->inverse_symb();
    spb->scale_in_place(60.0);
    // The musician reaches `beat` at `date`: a start from the middle of the score counts its
    // dates from there.
    ideal_beat2sec = spb->integrate_symb(beat, date);
    ideal_sec2beat = ideal_beat2sec ? ideal_beat2sec->reciproc() : nullptr;
    share_ideal_maps_with_strategies();
    for (TemporalScope* s : musician_scopes())
        s->clear_future_nims();
    // The new map is followed as written, times the coefficient the user set: the ratio
    // the listening machine had measured on the old one no longer holds.
    reset_manual_ratio(global_coef, false);
    // Every scope, the physical one included, plans with the new map, and what follows the
    // tempo is told.
    for (TemporalScope* s : musician_scopes())
        s->update_ts(nullptr);
    if (SharedPtr<TemporalScope> physical = physical_scope()) physical->update_ts(nullptr);
    propagate_tempo();
    wake_system_observers(SV_TEMPO_COEF);
    if (core_ && core_->is_fastforward()) core_->global_scheduler().clock().recompute_end_date();
}

const Event* GlobalEnvironment::Position() const {
    const auto& d = detected_events_.detections();
    if (!d.empty()) return d.back().event;
    const Score* score = core_ ? core_->get_score() : nullptr;
    return score ? score->event(0) : nullptr;
}

const Event* GlobalEnvironment::lastDetectedEvent() const {
    const auto& d = detected_events_.detections();
    return d.size() >= 2 ? d.back().event : nullptr;
}

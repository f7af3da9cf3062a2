/*
 * Predicts how a scope follows a reference scope, as a pair of inverse maps between seconds and
 * beats. A prediction takes the reference's seconds-to-beats map, shifts it by the latency,
 * derives a tempo curve in beats per second from it, extends that curve past the reference's next
 * event, clips it to the tempo bounds, and integrates it from the scope's own position. When the
 * scope has drifted from the reference, a correction whose area cancels the drift is added to the
 * curve before the integration. The computed-tempo strategy instead builds its maps from an
 * evaluated tempo. With a parameter source, the target strategies read their settings again before
 * each prediction, so that refresh must come before bounds, window or latency are used.
 */
#include "RunTime/Time/RelativeStrategies.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/WakeUpQueue.h"
#include "Tree/duration.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// The internal-error report names the operation as the system always has, whatever file
// holds it now, so that reports read alike from one version to the next.
void adjust_ref_with_lat_fault(int line) {
    internal_error_report("Src/RunTime/TemporalScope", line,
                          "void SynchroStrategy_relative::adjust_ref_with_lat(const TemporalScope "
                          "&, sim_t &, double &, double &)");
}

// Stands for "none ahead": a scope without a next event, a search without a next target, a window
// that never closes.
constexpr double INF = std::numeric_limits<double>::infinity();
// As a constructor argument it means that no bound is given, and the base constructor turns it
// into the neutral value without a report.
constexpr double NaN_BOUND = std::numeric_limits<double>::quiet_NaN();
// A scope this close to its reference trajectory is on it.
constexpr double ON_TRAJECTORY = 1e-4;

// An absent window is an infinite one: compute_dynamic_target then takes over the reference's
// tempo but leaves the scope at its own position, so the drift is never caught up.
SyncSpan window_or_infinite(const std::optional<SyncSpan>& w) {
    return w ? *w : SyncSpan{INF, RELATIVE};
}

// A correction that starts at now: `width` seconds going from `from` to `to`, then 0.
sim_t correction(double now, double width, double from, double to) {
    // The zero-length segments make the curve jump from 0 to `from` at now and back to 0 at the
    // end, so nothing outside the width is touched. The area is the number of beats added or
    // removed: 4 s from -0.5 to 0 removes one beat.
    sim_t c = ScalarInterpolatedMap::point_map(0.0, now, 3);
    c->add_last(IT_LINEAR, 0.0, 0.0, 0.0);
    c->add_last(IT_LINEAR, width, from, to);
    c->add_last(IT_LINEAR, 0.0, 0.0, 0.0);
    return c;
}

} // namespace

// A NaN bound given here is silently neutral. One that arrives later through take_parameters is
// stored as it is, and compute_min_max_tempo reports it.
SynchroStrategy_relative::SynchroStrategy_relative(tempo_progression_t p, strategy_ptr r,
                                                   std::optional<SyncSpan> lat, double tmin,
                                                   double tmax, interpolate_type kind)
    : SynchroStrategy(p), ref(std::move(r)), latency(lat), tempo_min(std::isnan(tmin) ? 0.0 : tmin),
      tempo_max(std::isnan(tmax) ? NEUTRAL_TEMPO_MAX : tmax), catch_up(kind) {
    // The reference strategy keeps a bare pointer to this one, so the destructor has to take it
    // out again. `ref` must not be replaced without moving that registration too.
    if (ref) ref->referring_syncs.insert(this);
}

SynchroStrategy_relative::~SynchroStrategy_relative() {
    if (ref) ref->referring_syncs.erase(this);
}

// The scope's own reference comes first and the strategy's fallback serves a scope that has none.
// The result can still be null, and callers return without a prediction then.
SyncScope* SynchroStrategy_relative::reference_of(SyncScope& scope) const {
    return scope.reference() ? scope.reference().get() : fallback_reference;
}

// Tempo in BPM at beat `x`: -1 without a map, 0 when the reference never gets that far. Callers
// test for v > 0 before they divide by it.
double SynchroStrategy_relative::tempo_of_reference(const SyncScope& r, double x) {
    if (!r.future_sec2beat) return -1.0;
    if (const SynchroStrategy* p = r.strategy() ? r.strategy()->is_primitive() : nullptr)
        return p->get_tempo(x);
    // The slope is measured over 1e-4 beat. If a beat lasts 0.5 s there, the two dates differ by
    // 5e-5 s, the quotient is 0.5 s a beat, and the result is 120 BPM.
    const double b0 = r.future_beat2sec->apply(x);
    const double b1 = r.future_beat2sec->apply(x + 1e-4);
    if (std::isinf(b0) || std::isinf(b1)) return 0.0;
    return 60.0 / ((b1 - b0) / 1e-4);
}

// A null result tells update_dynamic_param to leave the reference as it is.
SharedPtr<SyncScope> SynchroStrategy_computed_ref::resolve_reference() const {
    return resolve ? resolve() : SharedPtr<SyncScope>();
}

std::ostream& SynchroStrategy_computed_ref::show(std::ostream& os) const {
    return show_headed(os, "Synchro(from exe or tempovar): ");
}

// The flag is lowered first so that the refresh really reads the new source, then raised so that
// the first compute_futures uses those values instead of evaluating the expressions a second time.
void SynchroStrategy_relative::set_source(std::shared_ptr<const SyncParameterSource> s) {
    source = std::move(s);
    fresh_ = false;
    refresh_parameters();
    fresh_ = true;
}

void SynchroStrategy_relative::refresh_parameters() {
    // Without a source the values given to the constructor stay in force.
    if (!source) return;
    // A scope is made and planned in the same instant: the values read for it serve.
    if (fresh_) {
        fresh_ = false;
        return;
    }
    SyncParameters p;
    // When the source cannot evaluate, for instance because the instance that holds the variables
    // has gone, the last parameters stand.
    if (source->evaluate(p)) take_parameters(p);
}

// Values are stored unchecked, NaN included, since compute_min_max_tempo repairs the bounds at
// each use. Derived strategies call this first and then take their own settings.
void SynchroStrategy_relative::take_parameters(const SyncParameters& p) {
    latency = p.latency;
    tempo_min = p.tempo_min;
    tempo_max = p.tempo_max;
}

// Reads again what "@sync" names and moves the scope to it. Nothing happens when the name gives no
// scope or the one already followed.
void SynchroStrategy_relative::update_dynamic_param(SyncScope& scope) {
    if (!ref) return;
    sync_scope_ptr named = ref->resolve_reference();
    if (!named || named == scope.reference()) return;
    // Following a scope that follows this one would re-plan each from the other for ever.
    for (const SyncScope* s = named.get(); s; s = s->reference().get()) {
        // The walk begins at the named scope itself, so a scope that names itself is refused as
        // well as one found further up the chain.
        if (s == &scope) {
            CORVALA_ERROR("@sync names a scope that follows this one: the reference is kept");
            return;
        }
    }
    scope.set_reference(std::move(named));
}

// Gives usable bounds whatever was written, and returns true when they restrict nothing, so that
// callers can skip a clip. The stored parameters are left alone, so a bad bound is reported again
// at the next prediction.
bool SynchroStrategy_relative::compute_min_max_tempo(double& min, double& max) const {
    const auto report = [this](const char* text) {
        CORVALA_ERROR("%s", text);
        if (const yy::location* at = source ? source->where() : nullptr) post_location(*at);
    };
    min = tempo_min;
    if (std::isnan(min)) {
        report("min tempo specification is not a number");
        min = 0;
    } else if (min >= NEUTRAL_TEMPO_MAX || std::isinf(min)) {
        report("min tempo specification too big");
        min = 0;
    } else if (min < 0) {
        // A negative minimum is raised to 0 without a report.
        min = 0;
    }
    max = tempo_max;
    if (std::isnan(max)) {
        report("max tempo specification is not a number");
        max = NEUTRAL_TEMPO_MAX;
    }
    // Tested after the minimum has been repaired, so a rejected minimum does not cost a valid
    // maximum. With 130 and 90 the maximum is dropped and 130 stays as the lower bound.
    if (min > max) max = NEUTRAL_TEMPO_MAX;
    return min == 0 && max >= NEUTRAL_TEMPO_MAX;
}

// Changes the curve in place, so it must be given a curve the caller owns, such as a fresh
// derivative, and not a map that a scope still uses.
void SynchroStrategy_relative::clip(ScalarInterpolatedMap& t, double min_bpm, double max_bpm) {
    // The bounds are written in BPM; the curve is in beats per second.
    t.limitor(min_bpm / 60.0, max_bpm / 60.0);
}

// A latency in seconds is converted along the reference's predicted map from now, so a tempo
// change within that span counts. At a steady 120 BPM, 0.5 s gives 1 beat.
double SynchroStrategy_relative::latency_in_reference_beats(SyncScope& r) const {
    if (!latency) return 0.0;
    const double l = latency->value;
    if (l == 0 || std::isnan(l)) return 0.0;
    if (latency->unit == RELATIVE) return l;
    const double now = r.now();
    return r.sec2beat(now + l) - r.sec2beat(now);
}

// Moves the reference map `f` earlier so that at now it reads the reference's position plus the
// latency, and updates `ref_pos` to match. The latency is kept both in beats (`lat_rel`) and in
// seconds (`shift`): one beat at 120 BPM gives a shift of 0.5 s. `f` must be the caller's own
// handle, as it is replaced here.
void SynchroStrategy_relative::adjust_ref_with_lat(SyncScope& r, sim_t& f, double& ref_pos,
                                                   double& ref_next) const {
    if (!latency || latency->value == 0 || std::isnan(latency->value)) return;
    const double l = latency->value;
    const bool beats = latency->unit == RELATIVE;
    const double now = r.now();
    double lat_rel = 0, shift = 0;
    const bool conservative = r.strategy() && r.strategy()->progression == 1;
    // The reference's own map is enough when its progression is not 1 or when no event is awaited.
    // Otherwise the latency may reach beyond the next event, and the scope from
    // get_prog_ts_version is used to measure it.
    if (!conservative || std::isinf(ref_next)) {
        if (beats) {
            lat_rel = l;
            shift = r.beat2sec(r.real_beat_position() + l) - now;
        } else {
            lat_rel = r.sec2beat(now + l) - r.real_beat_position();
            shift = l;
        }
    } else {
        SyncScope* p = r.strategy()->get_prog_ts_version();
        if (!p) {
            CORVALA_ERROR("Problem in function adjust_ref_with_lat, not yet implemented");
            adjust_ref_with_lat_fault(__LINE__);
            return;
        }
        p->adjust_futurs();
        const double pos = r.real_beat_position();
        if (beats) {
            shift = p->beat2sec(pos + l) - now;
            lat_rel = l;
        } else {
            lat_rel = p->sec2beat(now + l) - pos;
            shift = l;
        }
        // How many beats the awaited event moves ahead. A latency in beats moves it by just that.
        // One in seconds moves it by what `p` covers up to `l` seconds after the event's date, as
        // the tempo there may differ from the tempo now.
        double step = lat_rel;
        if (!beats) {
            const double q = p->sec2beat(r.next_event_date + l) - ref_next;
            if (q > 0)
                step = q;
            else {
                // A step that does not advance is reported, and the beats measured from now are
                // used in its place.
                CORVALA_ERROR("Problem in function adjust_ref_with_lat when future latency is "
                              "computed");
                adjust_ref_with_lat_fault(__LINE__);
            }
        }
        ref_next += step;
        // The map is rebuilt through the current point (now, pos) from the tempo that holds up to
        // the moved event. If no such tempo exists, `f` stays the reference's own map and is
        // merely shifted.
        const sim_t tempo = r.strategy()->get_future_tempo_primitive(r, ref_next);
        if (tempo) {
            sim_t b2s, s2b;
            build_sims_from_bpm_sim(*tempo, b2s, s2b, pos, now);
            f = s2b;
        }
    }
    f = f->translate(-shift);
    const double shifted = f->apply(now);
    // A mismatch is written to the error stream and the computation goes on.
    if (std::fabs(shifted - (ref_pos + lat_rel)) >= DATE_EPSILON)
        std::cerr << "problem in latency? new_ref_pos= " << shifted
                  << " ref_pos+lat_rel=" << ref_pos + lat_rel
                  << " diff=" << shifted - (lat_rel + ref_pos) << std::endl;
    // The value read from the map is kept rather than the sum, so that the trajectory integrated
    // from `ref_pos` starts exactly where the map is.
    ref_pos = shifted;
}

// Adds to `t` a slowdown that begins at the reference's next event, and returns its length in
// seconds so that the caller can date the scope's own next event at its end.
double SynchroStrategy_relative::continue_past_next_event(sim_t& t, const SyncScope& r,
                                                          double ref_next, double target) {
    const double v = tempo_of_reference(r, ref_next);
    // The ramp from v down to 0 covers v/60 * w / 2 beats: it ends on the target. Without
    // a usable tempo or distance, the ramp lasts 2 s.
    double w = 2.0;
    // With 4 beats to the target at 120 BPM, w = 2 * 4 / 2 = 4 s, and a ramp from 2 beats per
    // second to 0 over 4 s covers those 4 beats.
    const double distance = target - ref_next;
    if (std::isfinite(target) && v > 0 && distance > 0) w = 2.0 * distance / (v / 60.0);
    // The added curve is 0 up to the event's date, which leaves the tempo before it unchanged. The
    // maximum keeps a negative date from giving a negative span.
    sim_t m(new ScalarInterpolatedMap(0.0, 0.0, std::max(r.next_event_date, 0.0)));
    m->add_last(IT_LINEAR, w, v / 60.0, 0.0);
    t = t->add_sim(m);
    return w;
}

// Starting the integral at the scope's own position keeps that position continuous, whatever the
// tempo does. Both maps are set together because each must remain the inverse of the other.
void SynchroStrategy_relative::install(SyncScope& scope, const ScalarInterpolatedMap& t,
                                       double from_beat) {
    scope.future_sec2beat = t.integrate_symb(scope.now(), from_beat);
    scope.future_beat2sec = scope.future_sec2beat->reciproc();
}

// Both bounds are NaN, hence neutral, and there is no latency: the evaluated tempo is used as it
// comes.
SynchroStrategy_computed_tempo::SynchroStrategy_computed_tempo(strategy_ptr r, evaluator t)
    : SynchroStrategy_relative(0, std::move(r), std::nullopt, NaN_BOUND, NaN_BOUND,
                               interpolate_type(0)),
      tempo(std::move(t)) {}

// Evaluates the tempo again and rebuilds the ideal maps from it, starting at the scope's present
// position and date. compute_futures calls it after advance_time so that both are current.
void SynchroStrategy_computed_tempo::update_coef(SyncScope& scope) {
    const double pos = scope.real_beat_position();
    const double now = scope.now();
    if (!tempo) {
        CORVALA_ERROR("attribute position not yet implemented");
        if (ref && ref->ideal_tempo) set_ideal_sims(ref->ideal_tempo, pos, now);
        return;
    }
    const ComputedTempoValue v = tempo();
    // A curve without segments does not count as a curve. It goes on to the number case, which
    // finds no BPM, reports it and uses 60.
    if (v.curve && !v.curve->segments.empty()) {
        set_ideal_sims_wrt_external_time(v.curve->clone(), pos, now);
        return;
    }
    double bpm = 60.0;
    if (v.bpm)
        bpm = *v.bpm;
    else
        CORVALA_ERROR("Bad argument in computed tempo (%s), set to 60", v.bad_kind.c_str());
    set_ideal_sims(sim_t(new ScalarInterpolatedMap(bpm, 0.0, 0.0)), pos, now);
}

void SynchroStrategy_computed_tempo::compute_futures(SyncScope& scope) {
    scope.advance_time();
    update_coef(scope);
    // Without ideal maps the scope keeps the prediction it had.
    if (!ideal_beat2sec || !ideal_sec2beat) return;
    const double pos = scope.real_beat_position();
    // The two shifts take the same point with its coordinates swapped, since one map goes from
    // beats to seconds and the other back. After them both pass through (position_date, pos).
    scope.future_beat2sec = ideal_beat2sec->shift(pos, scope.position_date);
    scope.future_sec2beat = ideal_sec2beat->shift(scope.position_date, pos);
    // A prediction that does not pass through the scope's own position would move every
    // pending date: say so, with both maps, where a developer looks.
    const double b = scope.future_sec2beat->apply(scope.position_date);
    if (std::fabs(b - pos) >= DATE_EPSILON) {
        std::cerr << "---- real_beat_pos=" << pos << "  b=" << b << '\n'
                  << "---- real_beat_pos_date=" << scope.position_date
                  << "  s=" << scope.future_beat2sec->apply(pos) << '\n'
                  << "---- ideal_sec2beat: NIM { ";
        scope.future_sec2beat->show_body(std::cerr) << " }\n";
        std::cerr << "---- ideal_beat2sec: NIM { ";
        scope.future_beat2sec->show_body(std::cerr) << " }" << std::endl;
    }
}

SynchroStrategy_target_stat::SynchroStrategy_target_stat(tempo_progression_t p, strategy_ptr r,
                                                         std::vector<double> ts, double ph,
                                                         double per, std::optional<SyncSpan> lat,
                                                         double tmin, double tmax,
                                                         interpolate_type kind)
    : SynchroStrategy_relative(p, std::move(r), lat, tmin, tmax, kind), targets(std::move(ts)),
      phase(ph), period(per) {}

// Targets are not taken here: next_target_after asks the source for them at each search.
void SynchroStrategy_target_stat::take_parameters(const SyncParameters& p) {
    SynchroStrategy_relative::take_parameters(p);
    phase = p.phase;
    period = p.period;
}

// Finds the target that a ramp or a correction should aim at, or INF when none is left.
double SynchroStrategy_target_stat::next_target_after(double x, bool strict) const {
    // Targets written as expressions are read at each search: a label or a variable may
    // name another position by now.
    std::vector<double> evaluated;
    // A written list counts as listed even when each of its entries was dropped as invalid. The
    // search then gives INF and does not fall back on the grid.
    const bool listed = source ? source->targets(evaluated) : !targets.empty();
    const std::vector<double>& positions = source ? evaluated : targets;
    if (listed) {
        // Both searches need ascending positions. In {4, 8} from beat 4, the strict search gives 8
        // and the other gives 4: a correction has to aim beyond the current position, while an
        // event may lie on a target.
        const auto at = strict ? std::upper_bound(positions.begin(), positions.end(), x)
                               : std::lower_bound(positions.begin(), positions.end(), x);
        return at == positions.end() ? INF : *at;
    }
    // A grid without a positive period has no next target.
    if (!(period > 0) || std::isnan(phase)) return INF;
    return phase + std::ceil(x / period) * period;
}

// Builds the reference trajectory first, then compares the scope with it. On the trajectory the
// scope adopts it whole; off it, the scope gets the same tempo plus a correction tied to the next
// target.
void SynchroStrategy_target_stat::compute_futures(SyncScope& scope) {
    refresh_parameters();
    scope.advance_time();
    SyncScope* r = reference_of(scope);
    if (!r) return;
    // The reference is adjusted before its map, position and next event are read, since all three
    // feed this prediction.
    r->adjust_futurs();
    if (!r->future_sec2beat) return;
    // A clone, so that the latency shift leaves the reference's own map alone.
    sim_t f = r->future_sec2beat->clone();
    double ref_pos = r->real_beat_position();
    double ref_next = r->next_event_position;
    adjust_ref_with_lat(*r, f, ref_pos, ref_next);
    double min = 0, max = 0;
    const bool neutral = compute_min_max_tempo(min, max);
    scope.next_event_position = INF;
    scope.next_event_date = INF;
    const double now = scope.now();
    sim_t t = f->derivate(now);
    if (std::isfinite(ref_next) && std::isfinite(r->next_event_date)) {
        const double w =
            continue_past_next_event(t, *r, ref_next, next_target_after(ref_next, false));
        scope.next_event_date = r->next_event_date + w;
        // A placeholder: the position can be read from the scope's maps only once they are
        // installed, which the last lines do.
        scope.next_event_position = -1;
    }
    if (!neutral) clip(*t, min, max);
    const sim_t s = t->integrate_symb(now, ref_pos);
    const double pos = scope.real_beat_position();
    // Positive when the scope is ahead of the trajectory, in beats.
    const double d = pos - s->apply(now);
    if (std::fabs(d) <= ON_TRAJECTORY) {
        scope.future_sec2beat = s;
        scope.future_beat2sec = s->reciproc();
    } else {
        // Without a target ahead there is no correction: the scope takes the reference's tempo and
        // keeps its drift.
        const double target = next_target_after(pos, true);
        if (std::isfinite(target)) {
            const double w = target - pos;
            // Both shapes have an area of -d. With d = 1 and w = 4, the flat one holds -0.25
            // throughout, and the ramp goes from -0.5 to 0; each removes one beat. A bound reached
            // in the clip below can reduce that.
            const sim_t c = catch_up == IT_LINEAR ? correction(now, w, -d / w, -d / w)
                                                  : correction(now, w, -2 * d / w, 0.0);
            t = t->add_sim(c);
            // Done even with neutral bounds: a strong negative correction could push the tempo
            // below 0, and the scope would run backwards. The minimum is at least 0, so the clip
            // prevents it.
            clip(*t, min, max);
        }
        install(scope, *t, pos);
    }
    if (scope.next_event_position == -1)
        scope.next_event_position = scope.sec2beat(scope.next_event_date);
}

SynchroStrategy_target_dyn::SynchroStrategy_target_dyn(tempo_progression_t p, strategy_ptr r,
                                                       std::optional<SyncSpan> w,
                                                       std::optional<SyncSpan> lat, double tmin,
                                                       double tmax, interpolate_type kind)
    : SynchroStrategy_relative(p, std::move(r), lat, tmin, tmax, kind),
      window(window_or_infinite(w)) {}

void SynchroStrategy_target_dyn::take_parameters(const SyncParameters& p) {
    SynchroStrategy_relative::take_parameters(p);
    window = window_or_infinite(p.window);
}

void SynchroStrategy_target_dyn::compute_futures(SyncScope& scope) {
    refresh_parameters();
    // `last_` belongs to the strategy, so scopes that share this strategy and are predicted at the
    // same instant can share the work.
    compute_dynamic_target(*this, scope, window, nullptr, &last_);
}

SynchroStrategy_target_mixte::SynchroStrategy_target_mixte(tempo_progression_t p, strategy_ptr r,
                                                           std::vector<double> ts, double ph,
                                                           double per, std::optional<SyncSpan> lat,
                                                           double tmin, double tmax,
                                                           std::optional<SyncSpan> w,
                                                           interpolate_type kind)
    : SynchroStrategy_target_stat(p, std::move(r), std::move(ts), ph, per, lat, tmin, tmax, kind),
      window(window_or_infinite(w)) {}

void SynchroStrategy_target_mixte::take_parameters(const SyncParameters& p) {
    SynchroStrategy_target_stat::take_parameters(p);
    window = window_or_infinite(p.window);
}

void SynchroStrategy_target_mixte::compute_futures(SyncScope& scope) {
    refresh_parameters();
    // Passing itself as `mixte` makes the window compete with the static targets. No cache is
    // passed.
    compute_dynamic_target(*this, scope, window, this);
}

// Shared by the dynamic and mixed strategies; a null `mixte` means that the window alone drives
// the catch-up. A tight or infinite window needs no correction and takes a short path, which
// `reuse` can make cheaper. Any other window goes through trajectory, drift and correction.
void compute_dynamic_target(const SynchroStrategy_relative& s, SyncScope& scope,
                            const SyncSpan& window, const SynchroStrategy_target_stat* mixte,
                            FollowedPrediction* reuse) {
    scope.advance_time();
    SyncScope* r = s.reference_of(scope);
    if (!r) {
        if (!mixte) {
            CORVALA_ERROR("missing ts reference (Internal error in "
                          "SynchroStrategy_target_dyn::compute_futures (a))");
        }
        return;
    }
    if (!r->future_sec2beat) {
        if (!mixte)
            CORVALA_ERROR("missing tempo map: score possibly not yet loaded (Internal error in "
                          "SynchroStrategy_target_dyn::compute_futures (b))");
        return;
    }
    r->adjust_futurs();
    // Only a latency changes the reference's prediction here; without one it is read as it
    // is, never copied.
    const bool shifted = s.latency && s.latency->value != 0 && !std::isnan(s.latency->value);
    sim_t f = shifted ? r->future_sec2beat->clone() : r->future_sec2beat;
    // The shifted map is a new object at each prediction, so the cache, which recognises a map by
    // its address, could not match it.
    if (shifted) reuse = nullptr;
    double ref_pos = r->real_beat_position();
    double ref_next = r->next_event_position;
    s.adjust_ref_with_lat(*r, f, ref_pos, ref_next);
    double min = 0, max = 0;
    const bool neutral = s.compute_min_max_tempo(min, max);
    const double now = scope.now();
    double w = std::max(window.value, 0.0);
    scope.next_event_position = INF;
    scope.next_event_date = INF;
    const bool linear = s.catch_up == IT_LINEAR;

    if (w <= 1e-4 || std::isinf(w)) {
        // A tight window puts the scope on the reference at once, while an infinite one leaves it
        // where it is.
        if (w <= 1e-4) scope.set_real_beat_position(ref_pos);
        const double pos = scope.real_beat_position();
        // With a positive minimum the scope keeps moving even where the reference stands still, so
        // the reference's awaited event does not bound it and INF remains.
        if (min == 0) {
            scope.next_event_position = ref_next;
            scope.next_event_date = r->next_event_date;
        }
        // The cached slope depends on the map, the instant and the bounds, so all of them must
        // agree. The cache holds on to its source map, which keeps that address from being taken
        // by a new map meanwhile.
        if (reuse && reuse->source.get() == f.get() && reuse->now == now &&
            reuse->tempo_min == min && reuse->tempo_max == max) {
            // At the same position the finished maps are shared as well. At another one, the slope
            // alone serves and is integrated again below.
            if (reuse->sec2beat && reuse->from_beat == pos) {
                scope.future_sec2beat = reuse->sec2beat;
                scope.future_beat2sec = reuse->beat2sec;
                return;
            }
        } else {
            sim_t t = f->derivate(now);
            if (!neutral) SynchroStrategy_relative::clip(*t, min, max);
            if (!reuse) {
                scope.future_sec2beat = t->integrate_symb(now, pos);
                scope.future_beat2sec = scope.future_sec2beat->reciproc();
                return;
            }
            *reuse = FollowedPrediction{f, now, min, max, std::move(t), 0.0, {}, {}};
        }
        scope.future_sec2beat = reuse->slope->integrate_symb(now, pos);
        scope.future_beat2sec = scope.future_sec2beat->reciproc();
        reuse->from_beat = pos;
        reuse->sec2beat = scope.future_sec2beat;
        reuse->beat2sec = scope.future_beat2sec;
        return;
    }

    sim_t t = f->derivate(now);
    if (window.unit == RELATIVE) {
        // Turns a window in beats into seconds at the reference's current tempo: 2 beats at 120
        // BPM become 1 s.
        const double v = SynchroStrategy_relative::tempo_of_reference(*r, ref_pos);
        // Without a usable reference tempo the window counts seconds, one beat a second.
        if (v > 0) w = w * 60.0 / v;
    }
    if (std::isfinite(ref_next) && std::isfinite(r->next_event_date)) {
        const double target = mixte ? mixte->next_target_after(ref_next, false) : INF;
        const double v = SynchroStrategy_relative::tempo_of_reference(*r, ref_next);
        // The slowdown after the reference's next event lasts for the window. With static targets
        // it is cut to the time that ends on the next one if that is shorter: a window of 5 s,
        // with a target 4 beats further at 120 BPM, gives 4 s.
        double ramp = w;
        if (mixte) {
            double ws = 2.0;
            const double distance = target - ref_next;
            if (std::isfinite(target) && v > 0 && distance > 0) ws = 2.0 * distance / (v / 60.0);
            ramp = std::min(w, ws);
        }
        sim_t m(new ScalarInterpolatedMap(0.0, 0.0, std::max(r->next_event_date, 0.0)));
        m->add_last(IT_LINEAR, ramp, v / 60.0, 0.0);
        t = t->add_sim(m);
        scope.next_event_date = r->next_event_date + ramp;
        scope.next_event_position = -1;
    }
    if (!neutral) SynchroStrategy_relative::clip(*t, min, max);
    const sim_t traj = t->integrate_symb(now, ref_pos);
    const double pos = scope.real_beat_position();
    const double d = pos - traj->apply(now);
    if (std::fabs(d) <= ON_TRAJECTORY) {
        scope.future_sec2beat = traj;
        scope.future_beat2sec = traj->reciproc();
    } else {
        // The window is the time allowed for one beat of drift, and other drifts scale from it.
        // With w = 2 s, a drift of 0.25 beat takes 0.5 s in the linear case and sqrt(0.25) * 2 = 1
        // s otherwise.
        const double dd = linear ? std::fabs(d * w) : std::sqrt(std::fabs(d)) * w;
        double width = dd;
        double from = 0, to = 0;
        if (!mixte) {
            if (linear) {
                // A constant rate of 1/w held for |d| * w seconds has an area of |d|. The sign is
                // opposite to the drift, so a scope that is ahead slows down.
                from = to = d >= 0 ? -1.0 / w : 1.0 / w;
            } else {
                // `to` stays 0, so this is a ramp. For d = 0.25 and w = 2 it starts at -0.5 and
                // lasts 1 s, and its area is the 0.25 beat to remove.
                from = d >= 0 ? -2.0 * std::sqrt(d) / w : 2.0 * std::sqrt(-d) / w;
            }
        } else {
            const double target = mixte->next_target_after(pos, true);
            // Without a target ahead, `dist` equals `dd` and the window alone sets the width.
            const double dist = std::isfinite(target) ? target - pos : dd;
            double rate;
            if (dd > dist) {
                width = dist;
                rate = std::fabs(2 * d / dist);
            } else {
                // A ramp down to 0 over the width corrects twice the drift its start rate
                // times its width would: it starts at 2|d| / width so the whole drift goes.
                rate = 2.0 * std::fabs(d) / dd;
            }
            // `rate` has no sign until here. `to` is still 0, so the mixed strategy ramps down
            // even when the catch-up kind is linear; the kind affects `dd` alone.
            from = d >= 0 ? -rate : rate;
        }
        t = t->add_sim(correction(now, width, from, to));
        // Not skipped for neutral bounds, since the correction may have brought the tempo below 0.
        SynchroStrategy_relative::clip(*t, min, max);
        scope.future_sec2beat = t->integrate_symb(now, pos);
        scope.future_beat2sec = scope.future_sec2beat->reciproc();
    }
    // Resolves the placeholder set with the ramp, now that both branches have installed the maps.
    if (scope.next_event_position == -1)
        scope.next_event_position = scope.sec2beat(scope.next_event_date);
}

namespace {
std::ostream& show_window(std::ostream& os, const SyncSpan& w) {
    return os << tab << "dyn targets[" << CorvDuration(w.value, w.unit) << "]\n";
}
} // namespace

// The reference prints itself one level deeper, so a chain of strategies shows as nested blocks.
// The indentation is a shared counter and must be restored before returning.
std::ostream& SynchroStrategy_relative::show(std::ostream& os) const {
    ++tab;
    show_common(os);
    os << tab << "REF: ";
    if (ref)
        ref->show(os);
    else
        os << "<none>\n";
    --tab;
    return os;
}

std::ostream& SynchroStrategy_computed_tempo::show(std::ostream& os) const {
    if (tempo)
        os << "Synchro(computed tempo): " << tempo_text << '\n';
    else if (!position_text.empty())
        os << "Synchro(computed position): " << position_text << '\n';
    else
        os << "Synchro(computed tempo BUT NOW refering expression (internal error))";
    return SynchroStrategy_relative::show(os);
}

// `targets` is the list given to the constructor. Targets read from a source are not stored in it,
// so an empty list prints the phase and period.
std::ostream& SynchroStrategy_target_stat::show_targets(std::ostream& os) const {
    os << tab << "targets: ";
    if (targets.empty()) return os << "(" << phase << " %% " << period << ")\n";
    os << "{";
    for (std::size_t i = 0; i < targets.size(); ++i)
        os << (i ? ", " : "") << targets[i];
    return os << "}\n";
}

std::ostream& SynchroStrategy_target_stat::show(std::ostream& os) const {
    os << "Synchro(target static): \n";
    ++tab;
    show_targets(os);
    --tab;
    return SynchroStrategy_relative::show(os);
}

std::ostream& SynchroStrategy_target_dyn::show(std::ostream& os) const {
    os << "Synchro(target dynamic): \n";
    ++tab;
    show_window(os, window);
    --tab;
    return SynchroStrategy_relative::show(os);
}

std::ostream& SynchroStrategy_target_mixte::show(std::ostream& os) const {
    os << "Synchro(target mixte): \n";
    ++tab;
    show_targets(os);
    show_window(os, window);
    --tab;
    return SynchroStrategy_relative::show(os);
}

/*
 * Turns a tempo in BPM into a pair of reciprocal maps, beats to seconds and seconds to beats, and
 * plans a scope's future with them. Each strategy can hold an ideal tempo with its two maps. A
 * primitive strategy advances the scope, asks next_event_position how far to look, asks
 * get_future_tempo_primitive for a BPM curve, then integrates that curve from the scope's present
 * beat and date. The variable and musician strategies differ in those two answers, while the
 * physical one hands out copies of its ideal maps. The rest prints the listing.
 */
#include "RunTime/Time/SynchroStrategy.h"

#include "Base/Tabulation.h"
#include "Listening/TempoClass.h"
#include "RunTime/Time/SyncScope.h"

#include <cmath>

void SynchroStrategy::build_sims_from_bpm_sim(const ScalarInterpolatedMap& tempo, sim_t& beat2sec,
                                              sim_t& sec2beat, double x0, double y0) {
    sim_t inv = tempo.inverse_symb();
    // The inverse of BPM is minutes per beat, so 60 gives seconds: 120 BPM becomes 1/120, then 0.5
    // s per beat.
    inv->scale_in_place(60.0);
    beat2sec = inv->integrate_symb(x0, y0);
    sec2beat = beat2sec->reciproc();
}

void SynchroStrategy::set_ideal_sims(sim_t tempo, double x0, double y0) {
    ideal_tempo = std::move(tempo);
    build_sims_from_bpm_sim(*ideal_tempo, ideal_beat2sec, ideal_sec2beat, x0, y0);
}

// Here the tempo is a function of seconds, not beats, so its integral leads to beats: 120 BPM held
// for 3 s from (0, 0) gives 360, then 6 beats.
void SynchroStrategy::set_ideal_sims_wrt_external_time(sim_t tempo, double x0, double y0) {
    ideal_tempo = std::move(tempo);
    sim_t s = ideal_tempo->integrate_symb(x0, y0);
    s->scale_in_place(1.0 / 60.0);
    ideal_sec2beat = s;
    ideal_beat2sec = s->reciproc();
}

SharedPtr<SyncScope> SynchroStrategy::resolve_reference() const {
    return {};
}

double SynchroStrategy::get_ideal_tempo(double beat) const {
    if (!ideal_tempo) return -1.0;
    // The small shift reads past a breakpoint: with a tempo change at beat 4, asking for beat 4
    // gives the new tempo.
    return ideal_tempo->apply(beat + 1e-4);
}

SynchroStrategy_physic::SynchroStrategy_physic() {
    set_ideal_sims(sim_t(new ScalarInterpolatedMap(60.0, 0.0, 0.0)), 0.0, 0.0);
}

void SynchroStrategy_physic::compute_futures(SyncScope& scope) {
    scope.future_sec2beat = ideal_sec2beat->clone();
    scope.future_beat2sec = ideal_beat2sec->clone();
}

int SynchroStrategy_primitive::event_horizon() const {
    if (progression == 1 || progression == 2) return 1;
    if (progression == 3) return bypasses_tempo_reset() ? -1 : 8;
    return -1;
}

void SynchroStrategy_primitive::compute_futures(SyncScope& scope) {
    if (!ideal_tempo || ideal_tempo->breakpoints.empty()) return;
    // Must come first: the horizon and the origin of the new maps are both read from the scope's
    // current position.
    scope.advance_time();
    const double next = next_event_position(scope);
    scope.next_event_position = next;
    const sim_t tempo = get_future_tempo_primitive(scope, next);
    if (!tempo) return;
    // Integrating through the present beat and date makes the new maps continue from where the
    // scope stands.
    build_sims_from_bpm_sim(*tempo, scope.future_beat2sec, scope.future_sec2beat,
                            scope.real_beat_position(), scope.now());
    // An infinite horizon is its own date; the map is not evaluated there.
    scope.next_event_date = std::isinf(next) ? next : scope.future_beat2sec->apply_left(next);
}

SynchroStrategy_var::SynchroStrategy_var(t_tempo_var* v, tempo_progression_t p)
    : SynchroStrategy_primitive(p), var(v) {
    set_ideal_sims(sim_t(new ScalarInterpolatedMap(var ? var->get_tempo() : 60.0, 0.0, 0.0)), 0.0,
                   0.0);
}

double SynchroStrategy_var::next_event_position(SyncScope& scope) const {
    if (!var) return std::numeric_limits<double>::infinity();
    return var->nextEventPos(scope.real_beat_position(), event_horizon());
}

sim_t SynchroStrategy_var::get_future_tempo_primitive(const SyncScope&, double) const {
    // drop_scopes clears var while a scope may still hold this strategy; the null result makes
    // compute_futures keep that scope's maps.
    if (!var) return {};
    return sim_t(new ScalarInterpolatedMap(var->get_tempo(), 0.0, 0.0));
}

double SynchroStrategy_var::get_tempo(double beat) const {
    return var ? var->get_tempo(beat) : -1.0;
}

SynchroStrategy_musician::SynchroStrategy_musician(const MusicianSource* src, tempo_progression_t p)
    : SynchroStrategy_primitive(p), source(src) {}

double SynchroStrategy_musician::next_event_position(SyncScope& scope) const {
    const int n = event_horizon();
    // A horizon of -1 means no limit and is not a rank the source could look up.
    if (n < 0 || !source) return std::numeric_limits<double>::infinity();
    return source->next_event_position(scope.real_beat_position(), n);
}

double SynchroStrategy_musician::find_next_pos_bpm_reset(double x) const {
    return source ? source->next_tempo_reset(x) : std::numeric_limits<double>::infinity();
}

sim_t SynchroStrategy_musician::get_future_tempo_primitive(const SyncScope& scope,
                                                           double next) const {
    if (!ideal_tempo || !source) return {};
    const double x = scope.real_beat_position();
    double coef = source->global_coef();
    // A zero or broken coefficient would turn the ratio into inf or NaN and the prediction
    // into NaN: it counts as 1.
    if (coef == 0 || !std::isfinite(coef)) coef = 1.0;
    // Dividing by coef cancels the scaling below up to the reset. With an ideal of 120, a ratio of
    // 0.9 and a coef of 0.5, r is 1.8 and the scaled tempo 60: 108 before the reset, 60 from it
    // on.
    const double r = source->ratio() / coef;
    const sim_t scaled = ideal_tempo->scale_y(coef);
    return scaled->compute_future_tempo(r, find_next_pos_bpm_reset(x), x, next);
}

double SynchroStrategy_musician::get_tempo(double x) const {
    if (!ideal_tempo) return -1.0;
    const double ideal = ideal_tempo->apply(x);
    // A reset at x itself is returned as x, so the strict test drops the ratio there. Without a
    // source the position is infinite, hence the second test.
    if (find_next_pos_bpm_reset(x) > x && source) return ideal * source->ratio();
    return ideal;
}

namespace {
void show_map(std::ostream& os, const char* title, const char* none, const sim_t& map) {
    os << tab << title;
    if (map) {
        os << "NIM { ";
        map->show_body(os);
        os << " }";
    } else {
        os << none;
    }
    os << '\n';
}
} // namespace

std::ostream& SynchroStrategy::show_common(std::ostream& os) const {
    os << tab << "SynchroStrategy 0 " << static_cast<const void*>(this) << '\n';
    os << tab << "refered by: " << shared_count() << '\n';
    os << tab << "refeering syncs (" << referring_syncs.size() << "): ";
    // One identical mark per referring strategy, so three give "0 0 0 "; the pointers are not
    // followed.
    for (std::size_t i = 0; i < referring_syncs.size(); ++i)
        os << "0 ";
    os << '\n';
    os << tab << "refeering TS: " << referring_scopes << '\n';
    os << tab << "anticipation window:" << progression << '\n';
    show_map(os, "ideal tempo: ", "<no ideal tempo>", ideal_tempo);
    show_map(os, "ideal beat2sec: ", "<no ideal beat2sec>", ideal_beat2sec);
    show_map(os, "ideal sec2beat: ", "<no ideal sec2beat>", ideal_sec2beat);
    return os;
}

std::ostream& SynchroStrategy::show_headed(std::ostream& os, const char* header) const {
    os << header << '\n';
    // The indentation outlives this call, so the increment and decrement must stay paired.
    ++tab;
    show_common(os);
    --tab;
    return os;
}

std::ostream& SynchroStrategy_physic::show(std::ostream& os) const {
    return os << "Synchro(physical time)\n";
}

std::ostream& SynchroStrategy_musician::show(std::ostream& os) const {
    os << "Synchro(musician time: ";
    switch (progression) {
    case 1:
        os << "conservative)";
        break;
    case 2:
        os << "conservative no silence)";
        break;
    case 3:
        os << "progressive)";
        break;
    default:
        os << "<<error>>";
    }
    return os << '\n';
}

std::ostream& SynchroStrategy_var::show(std::ostream& os) const {
    // ensure_scopes makes progressions 1 and 3 only; a 2 would also print as progressive.
    return os << "Synchro(tempovar " << (name.empty() ? std::string("<tempovar>") : name)
              << (progression == 1 ? " conservative time)" : " progressive time)");
}

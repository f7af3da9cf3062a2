/*
 * Follows the tempo implied by successive assignments of a variable, counted as beats one period
 * apart. A dated assignment corrects the tempo through the base oscillator, then advances the
 * position, moves the scopes there and refreshes the ratio. `init` puts the declared values back
 * and remakes the scopes.
 */
#include "Listening/TempoClass.h"

#include "Base/Error.h"

#include <cmath>
#include <limits>

void t_tempo_var::tempoOsc(double date) {
    double next = 0.0;
    // The first assignment after `init` has no earlier date, so it only sets position 0. Later
    // ones advance by a period even when the dates coincide; just the tempo correction is skipped.
    if (last_date >= 0.0) {
        next = position + period;
        const double elapsed = date - last_date;
        if (elapsed > 0) {
            // The beats the current tempo covers in the elapsed time, through the ideal maps
            // of the declared tempo scaled by the ratio.
            const double covered = elapsed * tempo_ratio * initial_tempo / 60.0;
            t_tempo::tempoOsc(0.0, period, covered, tempo, coherence);
        }
    }
    last_date = date;
    position = next;
    ensure_scopes();
    move_scopes_to(position);
    tempo_ratio = initial_tempo > 0 ? tempo / initial_tempo : 1.0;
}

double t_tempo_var::get_tempo(double beat) const {
    if (beat < 0) return initial_tempo;
    if (beat < position) CORVALA_ERROR("Not yet implemented: arbitrary get_tempo on tempovar");
    return tempo;
}

void t_tempo_var::tempo_spb_update_without_coef(double spb) {
    if (!(spb > 0) || !std::isfinite(spb)) return;
    const double bpm = 60.0 / spb;
    const double ideal = initial_tempo;
    tempo_ratio = ideal > 0 ? bpm / ideal : 1.0;
    tempo = bpm;
}

void t_tempo_var::PositionUpdate(double beat) {
    position = beat;
    ensure_scopes();
    move_scopes_to(beat);
}

double t_tempo_var::nextEventPos(double x, int n) const {
    if (n < 0 || !(period > 0)) return std::numeric_limits<double>::infinity();
    // With period 2, x = 5 and n = 1 give (1 + 2) * 2 = 6.
    return (n + std::floor(x / period)) * period;
}

void t_tempo_var::init() {
    kappa_min = 1.0;
    eta = 0.9;
    alpha = 300.0;
    tempo = initial_tempo;
    period = initial_period;
    position = -1.0;
    last_date = -1.0;
    tempo_ratio = 1.0;
    coherence = 0.94;
    drop_scopes();
    ensure_scopes();
}

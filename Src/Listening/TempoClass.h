// The tempo variable of the score language.
// STAND-IN: the fields and operations that a variable record reads and writes; the
// listening machine completes it with its oscillator and its two temporal scopes.
#pragma once

class TemporalScope;

class t_tempo_var {
public:
    t_tempo_var() = default;
    t_tempo_var(const t_tempo_var&) = default;
    t_tempo_var& operator=(const t_tempo_var&) = default;
    virtual ~t_tempo_var() = default;

    // Back to the declared tempo, period and position.
    void init();
    // A new observed date in seconds.
    void tempoOsc(double date);
    double get_tempo() const { return tempo; }
    void tempo_spb_update_without_coef(double seconds_per_beat);
    void PositionUpdate(double beat);

    double tempo = 60.0; // BPM
    double period = 1.0; // "freq"
    double position = 0.0;
    double last_date = -1.0;
    // The conservative and the progressive scope.
    TemporalScope* scopes[2] = {nullptr, nullptr};
};

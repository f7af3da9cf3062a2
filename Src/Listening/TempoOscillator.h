// The phase-coupled tempo oscillator: each new onset corrects the tempo by the phase error
// between where the current tempo predicts the onset and where the score puts it, by an
// amount that shrinks as the oscillator's coherence (turned into a concentration) grows.
#pragma once

#include <array>
#include <cstddef>

class t_tempo {
public:
    static constexpr std::size_t KAPPA_ENTRIES = 9001;

    virtual ~t_tempo() = default;

    // One correction step. `a` is the beat advance the score gives between two onsets,
    // `b` the advance the current tempo predicts for the elapsed time; the first argument
    // is not used.
    void tempoOsc(double unused, double a, double b, double& tempo, double& coherence) const;

    // The concentration whose mean resultant length is just below |r|.
    static double kappa_of(double r);
    // A(k) = I1(k) / I0(k) rounded to five places, for k = 1.000 + 0.001 i. Filled once,
    // read-only afterwards, shared by every oscillator.
    static const std::array<double, KAPPA_ENTRIES>& kappa_table();

    double kappa_min = 1.0;
    double eta = 0.9;
    double alpha = 300.0;
};

/*
 * Turns one phase error into a bounded tempo change. A step first updates the caller's coherence,
 * then looks it up in the shared table to get a concentration, which sets the gain. The coherence
 * is therefore updated even when the tempo is kept.
 */
#include "Listening/TempoOscillator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const std::array<double, t_tempo::KAPPA_ENTRIES>& t_tempo::kappa_table() {
    static const std::array<double, KAPPA_ENTRIES> table = [] {
        std::array<double, KAPPA_ENTRIES> t{};
        for (std::size_t i = 0; i < KAPPA_ENTRIES; ++i) {
            const double k = 1.0 + 0.001 * static_cast<double>(i);
            const double a = std::cyl_bessel_i(1.0, k) / std::cyl_bessel_i(0.0, k);
            t[i] = std::round(a * 1e5) / 1e5;
        }
        return t;
    }();
    return table;
}

double t_tempo::kappa_of(double r) {
    const auto& table = kappa_table();
    const double x = std::fabs(r);
    if (table.front() >= x) return 1.0;
    if (x >= table.back()) return 10.0;
    // Needs a table that never decreases. The search finds the first entry at or above x, and
    // stepping back one gives the concentration of the entry below it.
    const auto at = std::lower_bound(table.begin(), table.end(), x);
    const auto i = static_cast<double>(at - table.begin());
    return 1.0 + 0.001 * (i - 1.0);
}

void t_tempo::tempoOsc(double, double a, double b, double& tempo, double& coherence) const {
    const double phi = static_cast<float>(std::clamp(b - a, -0.5, 0.5));
    coherence -= eta * (coherence - std::cos(2.0 * std::numbers::pi * phi));
    const double kappa = static_cast<float>(std::max(kappa_min, kappa_of(coherence)));
    const double gain = (11.0 - kappa) / alpha;
    // A gain of zero or below (a minimum concentration of 11 or more) would divide by
    // zero or turn the correction round: such an oscillator keeps its tempo.
    if (!(gain > 0)) return;
    // A positive phi means too many beats were predicted, so the tempo falls: gain 1/30 and phi
    // 0.1 give c of about 0.042, taking 60 BPM to about 57.6.
    const double c = static_cast<float>(gain * std::atan(phi / gain));
    tempo /= 1.0 + c;
}

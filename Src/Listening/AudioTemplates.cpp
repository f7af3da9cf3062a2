/*
 * Turns a list of pitches into one spectrum. Each builder fills the floor, adds the pitches it can
 * place and normalises last, so a chord weighs as much in total as a single note. The harmonic
 * builder converts a pitch to a frequency, snaps each partial to the grid and adds a Gaussian
 * there; the piano builder adds table rows. If no pitch can be placed, the template is flat.
 */
#include "Listening/AudioTemplates.h"

#include "Base/Error.h"
#include "Listening/AudioPianoTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float template_floor = 1e-4f;

void normalise(std::vector<float>& t) {
    double sum = 0.0;
    for (float v : t)
        sum += v;
    const float total = static_cast<float>(sum);
    for (float& v : t)
        v /= total;
}

} // namespace

float audio_pitch_frequency(float pitch, double tune) {
    const double q = std::fabs(pitch);
    // Pitch 81 gives an exponent of ln 2, thus twice the tune (880 Hz at 440), and so does 8100
    // midicents.
    const double exponent = pitch <= 127.0f ? (q - 69.0) * std::numbers::ln2 / 12.0
                                            : (q - 6900.0) * std::numbers::ln2 / 1200.0;
    return static_cast<float>(std::exp(exponent) * static_cast<double>(static_cast<float>(tune)));
}

float snap_to_grid(float f, const std::vector<float>& frequencies) {
    // The frequencies must ascend. Returning here for anything above the last one means the search
    // below finds an element to read.
    if (frequencies.empty() || f > frequencies.back()) return f;
    auto above = std::lower_bound(frequencies.begin(), frequencies.end(), f);
    if (above == frequencies.begin()) return *above;
    auto below = above - 1;
    return (f - *below) <= (*above - f) ? *below : *above;
}

void make_harmonic_template(std::vector<float>& t, const std::vector<float>& pitches,
                            const std::vector<double>& harmonics, float variance, double tune,
                            const SpectralGrid& grid) {
    const std::vector<float>& freqs = grid.frequencies;
    t.assign(static_cast<std::size_t>(grid.bins), template_floor);
    if (freqs.empty()) return normalise(t);
    const float spread = std::pow(2.0f, variance / 12.0f) - 1.0f;
    for (float p : pitches) {
        if (p == 0.0f) continue;
        const float f0 = audio_pitch_frequency(p, tune);
        if (!(f0 > 0.0f)) continue;
        for (double hd : harmonics) {
            const float h = static_cast<float>(hd);
            const double a = std::exp(-(hd - 1.0) / 4.0);
            const float centre = snap_to_grid(h * f0, freqs);
            // A spread of 1 semitone widens a 440 Hz partial to about 26 Hz; the grid resolution
            // is the lower limit.
            const float s = std::max(grid.resolution, h * f0 * spread);
            if (!(s > 0.0f)) continue;
            auto first = std::lower_bound(freqs.begin(), freqs.end(), centre - 4.0f * s);
            auto last = std::upper_bound(freqs.begin(), freqs.end(), centre + 4.0f * s);
            if (last == freqs.end() || first >= last) continue;
            // Dividing by the width keeps the area of a lobe the same: twice as wide, half as
            // high.
            const double norm = static_cast<double>(s) * 2.5066282746310002;
            for (auto it = first; it != last; ++it) {
                const int k = static_cast<int>(it - freqs.begin());
                const float d = grid.bin_frequency(k) - centre;
                const float g = std::exp(-(d * d) / (2.0f * s * s));
                t[k] = static_cast<float>(t[k] + a * g / norm);
            }
        }
    }
    normalise(t);
}

void make_piano_template(std::vector<float>& t, const std::vector<float>& pitches, int bins) {
    t.assign(static_cast<std::size_t>(std::max(bins, 0)), template_floor);
    const AudioPianoTable& table = AudioPianoTable::get();
    const std::size_t n = std::min<std::size_t>(t.size(), AudioPianoTable::bins);
    for (float p : pitches) {
        const float key = p < 128.0f ? p * 100.0f : p;
        // Skipped before the lookup, so that an empty pitch is not reported as missing.
        if (key == 0.0f) continue;
        const std::vector<float>* row = table.find(key);
        if (!row) {
            CORVALA_ERROR("Pitch %.0f not present on a piano! IGNORED!", static_cast<double>(key));
            continue;
        }
        for (std::size_t k = 0; k < n; ++k)
            t[k] += (*row)[k];
    }
    if (!t.empty()) normalise(t);
}

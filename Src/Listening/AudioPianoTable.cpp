#include "Listening/AudioPianoTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double bin_hz = AudioPianoTable::sample_rate / (AudioPianoTable::window - 2.0);
constexpr double row_sum_low = 2583.0;
constexpr double row_sum_high = 6185.0;
constexpr double largest_value = 534.0;
constexpr double floor_low = 0.03;
constexpr double floor_spread = 0.05;

// Stretched tuning in cents: the treble rises to about +41 cents at C8, the bass falls
// to about -20 cents at A0, as a tuner's stretch curve does.
double stretch_cents(int key) {
    if (key >= 69) return 41.4 * std::pow((key - 69) / 39.0, 2.0);
    return -20.0 * std::pow((69 - key) / 48.0, 2.0);
}

// Inharmonicity coefficient of the string: stiffer (relatively) towards the treble.
double inharmonicity(int key) {
    return 4e-4 * std::pow(2.0, (key - 69) / 24.0);
}

// Radiated amplitude of a partial: the soundboard radiates little below about 90 Hz
// (which makes the bass fundamentals weak), partials fall with their number and the
// highest frequencies are damped.
double partial_amplitude(int h, double f) {
    const double x = std::pow(f / 90.0, 4.0);
    return x / (1.0 + x) * std::pow(h, -1.3) / (1.0 + std::pow(f / 3000.0, 2.0));
}

// Deterministic irregular values in [0, 1): a per-row linear congruential sequence.
struct Irregular {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

std::vector<float> make_row(int i) {
    const int key = AudioPianoTable::first_key + i;
    const int n = AudioPianoTable::bins;
    const double f0 = 440.0 * std::pow(2.0, (key - 69) / 12.0 + stretch_cents(key) / 1200.0);
    const double b = inharmonicity(key);

    std::vector<double> lobes(n, 0.0);
    for (int h = 1;; ++h) {
        const double f = h * f0 * std::sqrt(1.0 + b * h * h);
        const double centre = f / bin_hz;
        if (centre > n + 3) break;
        const double a = partial_amplitude(h, f);
        for (int k = std::max(0, static_cast<int>(centre) - 6);
             k < std::min(n, static_cast<int>(centre) + 7); ++k) {
            const double d = k - centre;
            lobes[k] += a * std::exp(-d * d / 2.0);
        }
    }
    const auto peak_at = std::max_element(lobes.begin(), lobes.end()) - lobes.begin();
    const double lobe_max = lobes[peak_at];
    double lobe_sum = 0.0;
    for (double& v : lobes)
        lobe_sum += (v /= lobe_max);

    std::vector<double> noise(n), floor(n);
    Irregular irregular{0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1)};
    double noise_sum = 0.0, floor_sum = 0.0;
    for (int k = 0; k < n; ++k) {
        noise[k] = (0.75 + 0.5 * irregular.next()) * std::exp(-k / 80.0);
        floor[k] = floor_low + floor_spread * irregular.next();
        noise_sum += noise[k];
        floor_sum += floor[k];
    }

    // Weights of the lobes and the noise that give the row its sum: the lobes take 70%
    // unless the peak would then pass the largest value, in which case the noise takes
    // what the capped peak leaves.
    const double sum = row_sum_low + (row_sum_high - row_sum_low) * i / (AudioPianoTable::keys - 1);
    const double budget = sum - floor_sum;
    const double floor_peak = floor[peak_at], noise_peak = noise[peak_at];
    double lobe_weight = 0.7 * budget / lobe_sum;
    double noise_weight = (budget - lobe_sum * lobe_weight) / noise_sum;
    if (lobe_weight + noise_weight * noise_peak + floor_peak > largest_value) {
        lobe_weight = (largest_value - floor_peak - budget * noise_peak / noise_sum) /
                      (1.0 - lobe_sum * noise_peak / noise_sum);
        noise_weight = (budget - lobe_sum * lobe_weight) / noise_sum;
    }

    std::vector<float> row(n);
    for (int k = 0; k < n; ++k)
        row[k] = static_cast<float>(floor[k] + lobe_weight * lobes[k] + noise_weight * noise[k]);
    return row;
}

} // namespace

AudioPianoTable::AudioPianoTable() {
    for (int i = 0; i < keys; ++i)
        rows_[static_cast<std::size_t>(i)] = make_row(i);
}

const AudioPianoTable& AudioPianoTable::get() {
    static const AudioPianoTable table;
    return table;
}

const std::vector<float>* AudioPianoTable::find(float midicents) const {
    const float index = midicents / 100.0f - first_key;
    if (!(index >= 0.0f && index < keys) || index != std::floor(index) ||
        (static_cast<float>(first_key) + index) * 100.0f != midicents)
        return nullptr;
    return &rows_[static_cast<std::size_t>(index)];
}

// The spectra a pitch set is expected to produce, compared frame by frame with the
// analysed spectrum. Two builders: a harmonic model (a Gaussian lobe on each partial of
// each pitch, widened by the pitch spread) and a piano model (the sum of piano spectra).
// Both start from a floor of 1e-4, so that no bin of a template is zero and the
// divergence stays finite, and normalise to a sum of 1.
//
// Pitches up to 127 are MIDI note numbers, above 127 midicents; 0 is no pitch.
#pragma once

#include "Dsp/SpectralGrid.h"

#include <vector>

// The fundamental of pitch p (its magnitude) with A4 at `tune` Hz.
float audio_pitch_frequency(float pitch, double tune);

// The grid frequency nearest to f (the lower of two equally near); f itself above the
// last one.
float snap_to_grid(float f, const std::vector<float>& frequencies);

// Harmonic model. `harmonics` are the partial numbers to place; `variance` is the pitch
// spread in semitones. A partial whose lobe (four widths each side) reaches the top of
// the grid is dropped whole: a truncated lobe would misplace its weight.
void make_harmonic_template(std::vector<float>& t, const std::vector<float>& pitches,
                            const std::vector<double>& harmonics, float variance, double tune,
                            const SpectralGrid& grid);

// Piano model over `bins` bins (at most the table's 513). A pitch that is not a piano key
// is reported and adds nothing.
void make_piano_template(std::vector<float>& t, const std::vector<float>& pitches, int bins);

// Analysis window functions.
#pragma once

#include <cstddef>
#include <vector>

// The periodic Hann window of n points, (1 - cos(2 pi i / n)) / 2, computed in double
// precision: periodic rather than symmetric so that overlapping frames sum to a constant
// and the spectrum of a pure bin-centred cosine has exactly three non-zero bins.
std::vector<float> periodic_hann(std::size_t n);

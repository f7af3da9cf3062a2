// The numerical library on interpolated maps.
#pragma once

#include "Exp/Values/Values.h"

// The smallest (largest) value each dimension takes over its domain: a Float for a map
// of one dimension, a Tab of Floats otherwise; Undef for a map without dimension.
Value nim_min_val(const nim_t& n);
Value nim_max_val(const nim_t& n);

// The easing formulas of curve segments in single precision. Curves sample often and
// assign what they compute, so they trade the maps' double precision for speed; the
// constants are the single-precision roundings of the maps' constants.
//
// Entry: `curve_easing`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/curves.md.
#pragma once

#include "Exp/Maps/InterpolationType.h"

// The value at x of a segment of the given type, start y0, height and width. No clamping:
// the caller keeps x within the segment. Types outside the easing range (1 to 31) are an
// internal fault and give 0.
float curve_easing(float x, interpolate_type type, float y0, float height, float width);

// The first dimension of a map as a list of keyframes (time, value, easing) that a
// timeline application imports.
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Libraries/Function_nim.h"
#include "Exp/Maps/NewInterpolatedMap.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Toward zero, without the undefined conversion of a NaN or of a value beyond a long.
long truncated(double x) {
    // NaN needs its own test because it fails both comparisons below and would reach the cast.
    // Ordinary values lose their fraction: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(x)) return 0;
    if (x >= 9.2233720368547758e18) return std::numeric_limits<long>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<long>::min();
    return static_cast<long>(x);
}

// A null `easing` leaves the "interpolation" key out altogether; the first frame uses this, as no
// segment leads to it.
Value keyframe(long time, const Value& value, const std::string* easing) {
    auto m = std::make_shared<map_t>();
    m->emplace(string_value("time"), IntValue(time));
    m->emplace(string_value("value"), value);
    if (easing) m->emplace(string_value("interpolation"), string_value(*easing));
    return MapValue(std::move(m));
}

// Indexed by `t - IT_LINEAR`, so the names must follow the order of the enumeration. The assertion
// below checks their number, not their order.
constexpr const char* easing_names[] = {
    "linear",          "back-in",          "back-out",           "back-in-out",
    "bounce-in",       "bounce-out",       "bounce-in-out",      "cubic-in",
    "cubic-out",       "cubic-in-out",     "circular-in",        "circular-out",
    "circular-in-out", "elastic-in",       "elastic-out",        "elastic-in-out",
    "exponential-in",  "exponential-out",  "exponential-in-out", "quadratic-in",
    "quadratic-out",   "quadratic-in-out", "quartic-in",         "quartic-out",
    "quartic-in-out",  "quintic-in",       "quintic-out",        "quintic-in-out",
    "sine-in",         "sine-out",         "sine-in-out"};
static_assert(std::size(easing_names) == IT_SINE_IN_OUT, "one easing per code up to sine-in-out");

} // namespace

std::string interpolation_type2vezer(interpolate_type t) {
    // The range test guards the table access; types outside it are reported, and the export
    // continues with the fallback name.
    if (t >= IT_LINEAR && t <= IT_SINE_IN_OUT) return easing_names[t - IT_LINEAR];
    lib0_error("@nim2vezer: interpolation type %s is not handled", interpol_to_str(t).c_str());
    return "linear";
}

Value nim2vezer(const nim_t& n) {
    if (!n || n->dimension() == 0) return Value();
    const ScalarInterpolatedMap& m = n->dimensions().front();
    auto frames = std::make_shared<data_tab_t>();
    // A dimension without segments, or whose breakpoints do not number one more than its segments,
    // gives an empty "keyframes" list rather than an error.
    if (!m.segments.empty() && m.breakpoints.size() == m.segments.size() + 1) {
        frames->push_back(
            keyframe(truncated(m.breakpoints[0]), IntValue(truncated(m.segments[0].y0)), nullptr));
        // Each frame stands at the end of its segment and carries the easing that leads to it, so
        // n segments give n + 1 frames. Start values after the first are not exported, so a jump
        // between segments does not show.
        for (size_t j = 0; j < m.segments.size(); ++j) {
            const std::string easing = interpolation_type2vezer(m.segments[j].kind);
            frames->push_back(keyframe(truncated(m.breakpoints[j + 1]),
                                       FloatValue(m.segments[j].end_value()), &easing));
        }
    }
    auto result = std::make_shared<map_t>();
    result->emplace(string_value("keyframes"), TabValue(std::move(frames)));
    return MapValue(std::move(result));
}

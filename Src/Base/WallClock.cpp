/*
 * Reports monotonic elapsed time from an origin set on first use.
 */
#include "Base/WallClock.h"

#include <chrono>

namespace {
std::chrono::steady_clock::time_point time_origin() {
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return origin;
}
} // namespace

double GetCurrentUnixTime() {
    // Fixed before the second clock reading, so the first result cannot be negative.
    const auto origin = time_origin();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

double GetCurrentUnixTimeMs() {
    return GetCurrentUnixTime() * 1000.0;
}

// The damped oscillator y'' + 2 zeta w y' + w^2 y = 0 as the state (y, y'), split into a
// spring part and a damping part for the mixed method, with its closed form: a problem
// whose exact answer is known, for the ODE tests and the integration benchmark alike.
#pragma once

#include <cmath>
#include <vector>

namespace damped_oscillator {

inline constexpr double W = 2.0;
inline constexpr double ZETA = 0.1;

inline long spring(double, const std::vector<double>* y, std::vector<double>* d) {
    (*d)[0] = (*y)[1];
    (*d)[1] = -W * W * (*y)[0];
    return 0;
}
inline long damping(double, const std::vector<double>* y, std::vector<double>* d) {
    (*d)[0] = 0;
    (*d)[1] = -2 * ZETA * W * (*y)[1];
    return 0;
}
inline long oscillator(double t, const std::vector<double>* y, std::vector<double>* d) {
    spring(t, y, d);
    (*d)[1] += -2 * ZETA * W * (*y)[1];
    return 0;
}
// y(0) = 1, y'(0) = 0.
inline double closed_form(double t) {
    const double wd = W * std::sqrt(1 - ZETA * ZETA);
    return std::exp(-ZETA * W * t) * (std::cos(wd * t) + ZETA * W / wd * std::sin(wd * t));
}

} // namespace damped_oscillator

// The interpolated-map value (subsystem 5).
// STAND-IN: holds only what the value model calls; the interpolated-maps issue replaces
// it (one ScalarInterpolatedMap per dimension, construction from literals, apply ...).
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

class RealNimList;

class NewInterpolatedMap {
public:
    // STAND-IN for a scalar map: its breakpoint abscissae and values.
    struct Dimension {
        std::vector<double> x;
        std::vector<double> y;
    };

    NewInterpolatedMap() = default; // no dimension
    explicit NewInterpolatedMap(std::vector<Dimension> dims) : dims_(std::move(dims)) {}
    NewInterpolatedMap(const NewInterpolatedMap&) = default; // copies every dimension
    // The map of an evaluated literal. STAND-IN: no dimension.
    explicit NewInterpolatedMap(const RealNimList&) {}

    std::size_t dimension() const { return dims_.size(); }

    // The value of the first dimension at x, and of dimension d at x. STAND-IN: linear
    // between breakpoints, constant outside them; NaN for a missing dimension.
    double apply(double x) const { return apply(0, x); }
    double apply(std::size_t d, double x) const;

    // Three-way: fewer dimensions first, then fewer segments in the first dimension,
    // then the dimensions in order.
    long _compare(const NewInterpolatedMap& other) const;

    // The printed form in the score language (STAND-IN text).
    std::ostream& show(std::ostream& os) const;

private:
    std::vector<Dimension> dims_;
};

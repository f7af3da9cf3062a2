// An interpolated-map literal read into numbers, each time the literal is evaluated: the
// start abscissae and, per breakpoint, its first number, the start and end values, the
// interpolation type, its parameters and the slopes at both ends, one entry per dimension.
// The dimension is found on the way, from the first vector met; plain numbers are spread
// over it. A literal in error yields no map. It lives only while its map is built.
#pragma once

#include "Exp/Maps/InterpolationType.h"
#include "Exp/Maps/NimList.h"
#include "Exp/Values/Values.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RealNimPoint {
public:
    // Set by the first failure; every later reading operation then fails at once.
    bool error = false;
    bool dimension_fixed = false;
    uint64_t dimension = 1;
    std::vector<interpolate_type> types;
    // Per dimension, the segment's width when relative, else the absolute date it reaches.
    std::vector<double> abscissae;
    std::vector<double> starts;
    std::vector<double> ends;
    std::vector<double> start_slopes;
    // A following cubic step starts with them.
    std::vector<double> end_slopes;
    bool relative = true;
    std::vector<double> u, v, w, alpha;

    // An ordinary breakpoint; a dim above 0 fixes the dimension from the start.
    RealNimPoint(int dim, const std::vector<double>& starts, const TaggedValue& abscissa,
                 bool relative, const TaggedValue& type, const TaggedValue& end);
    // A generated step: `value` is an increment; `tangent` is the end slope of a cubic step
    // (null for a linear one). It starts where `previous` ends, or at `initial` when it is
    // the first breakpoint.
    RealNimPoint(int dim, KindPoly kind, const TaggedValue& abscissa, bool relative,
                 const TaggedValue& value, const TaggedValue* tangent,
                 const std::vector<double>* initial, const RealNimPoint* previous);

    // Fixes the dimension to n (spreading the single entries read so far), or tells
    // whether it already is n.
    bool adjust(size_t n);
    // A number, spread over the dimensions, or a tab.
    bool process_argument(std::vector<double>& out, const TaggedValue& value);
    bool fill(std::vector<double>& out, const TabValue& tab);
    bool fill(std::vector<double>& out, const std::vector<double>& in);
    bool fill(std::vector<double>& out, double x);
    void reserve_tween();
    void reserve_poly();
    // The slopes at both ends of an ordinary breakpoint, from its types.
    void compute_tg();

private:
    bool fail();
    bool read_type(const TaggedValue& type);
};

class RealNimList {
public:
    uint64_t dimension = 0;
    bool dimension_known = false;
    // Set by the first failure: the evaluation stops and the literal yields no map.
    bool error = false;
    bool has_initial_values = false;
    std::vector<double> start_abscissae;
    std::vector<double> initial_values;
    std::vector<RealNimPoint> breakpoints;

    // A literal built by hand, breakpoint by breakpoint.
    RealNimList() = default;
    // Evaluates every expression of the literal, in written order.
    explicit RealNimList(const NimList& list);

    // Brings the literal and every breakpoint built so far to the dimension n, or tells
    // whether it already is n.
    bool adjust(size_t n);
    // Reads one of the literal's own vectors (start abscissae, initial values, start
    // values of a breakpoint): a number, or a tab that fixes the dimension.
    bool fill_real_vect(std::vector<double>& out, const TaggedValue& value);

private:
    bool add_point(const NimPoint& point);
};

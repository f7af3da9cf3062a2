// A scalar function of one real variable, defined piecewise by segments laid end to end
// between ascending breakpoints. Every dimension of a map value is one, and so are the
// schedulers' beat-to-second, second-to-beat and tempo maps, which look it up at every
// wake-up: a lookup is one binary search and one segment evaluation, without allocation.
#pragma once

#include "Base/SharedPtr.h"
#include "Exp/Maps/SimpleScalarNim.h"

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

class RealNimList;
class Score;
class ScalarInterpolatedMap;
using sim_t = SharedPtr<ScalarInterpolatedMap>;

// Where the "Bad NIM initialization" report sends the reader.
constexpr const char* NIM_MAINTAINERS_CONTACT = "corvala-maintainers@corvala.invalid";

class ScalarInterpolatedMap : public SharedObject<ScalarInterpolatedMap> {
    // The linear stretch `apply_kept` last answered from, between two breakpoints (the
    // upper one infinite past the last): inside it an answer is the start value plus the
    // offset times the rise over the width (times the slope, for a stretch without end),
    // the very operations `apply` does there. First in the object, so that a kept answer
    // reads one line.
    mutable double kept_lo_ = 0.0;
    mutable double kept_hi_ = 0.0;
    mutable double kept_y0_ = 0.0;
    mutable double kept_rise_ = 0.0;
    mutable double kept_width_ = 0.0;
    enum class Kept : unsigned char { none, bounded, endless };
    mutable Kept kept_ = Kept::none;

public:
    // x0 ... xn, ascending (equal neighbours allowed); segment i runs from xi to xi+1.
    std::vector<double> breakpoints;
    std::vector<SimpleScalarNim> segments;

    // The empty map: a valid object that every operation answers.
    ScalarInterpolatedMap() = default;
    // The constant y over [x0, x0 + d].
    ScalarInterpolatedMap(double y, double x0, double d);
    ScalarInterpolatedMap(interpolate_type k, double x0, double y0, double d, double y1);
    ScalarInterpolatedMap(interpolate_type k, double x0, double y0, double d, double y1, double u,
                          double v, double w, double alpha);
    ScalarInterpolatedMap(const SimpleScalarNim& s, double x0);
    // Dimension i of an evaluated map literal (ScalarInterpolatedMapLiteral.cpp).
    ScalarInterpolatedMap(const RealNimList& list, size_t i);

    // Copies start unshared.
    ScalarInterpolatedMap(const ScalarInterpolatedMap& o);
    ScalarInterpolatedMap(ScalarInterpolatedMap&& o) noexcept;
    ScalarInterpolatedMap& operator=(const ScalarInterpolatedMap& o);
    ScalarInterpolatedMap& operator=(ScalarInterpolatedMap&& o) noexcept;
    ~ScalarInterpolatedMap() = default;

    // Append one segment; only for a new map or one whose vectors were just emptied.
    void init(interpolate_type k, double x0, double y0, double d, double y1);
    void init(interpolate_type k, double x0, double y0, double d, double y1, double u, double v,
              double w, double alpha);
    void init(double x0, const SimpleScalarNim& s);

    sim_t clone() const;
    // The value y at the abscissa x: the start of every map the algebra builds, replaced by
    // its first add_last. Room is made for `segments` segments, so that a map built step
    // by step allocates once.
    static sim_t point_map(double y, double x, size_t segments = 0);
    void reserve(size_t segments);

    // Lookups. apply is right-continuous at breakpoints (a jump shows its upper value at
    // its own abscissa), apply_left left-continuous.
    double apply(double x) const;
    double apply_left(double x) const;
    // apply, bit for bit, with the linear stretch it answered from kept: the temporal
    // scopes convert new dates at every wake-up (the instant's, the end of the run window),
    // mostly inside one stretch of constant tempo, which then costs no search. Only under
    // the lock of the one environment whose scopes read the map; any change of the map in
    // place drops what is kept.
    double apply_kept(double x) const {
        if (kept_lo_ < x && x < kept_hi_) {
            const double off = x - kept_lo_;
            if (kept_ == Kept::endless) return kept_y0_ + off * kept_rise_;
            if (kept_ == Kept::bounded && off < kept_width_)
                return kept_y0_ + off * kept_rise_ / kept_width_;
        }
        return apply_keeping(x);
    }
    // Brings the start of both arrays into the caches, ahead of a lookup.
    void warm() const;
    std::pair<int, double> apply_and_index(double x) const;
    long index(double x) const;
    long index_left(double x) const;

    // Growth; true when the map changed or the request was accepted.
    bool add_first(interpolate_type k, double d, double y0);
    bool add_first(interpolate_type k, double d, double y0, double y1);
    bool add_last(const SimpleScalarNim& s);
    bool add_last(interpolate_type k, double d, double y1);
    bool add_last(interpolate_type k, double d, double y0, double y1);
    bool add_last(double slope);
    void remove_first_bp(long k);

    // Cutting and joining, in place.
    void keep_before(double x);
    void keep_after(double x);
    sim_t keep_suffix_return_prefix_nim(double x);
    void concat(const ScalarInterpolatedMap& other);

    bool check(bool verbose) const;
    bool check_plus(bool verbose) const;
    bool is_increasing() const;
    bool is_continuous() const;
    long _compare(const ScalarInterpolatedMap& other) const;
    // The same order, except that every NaN is one number after all others: a strict weak
    // order, for container keys.
    long key_compare(const ScalarInterpolatedMap& other) const;

    std::ostream& show_body(std::ostream& os) const;

    // Calculus (ScalarInterpolatedMapCalculus.cpp). New maps; the operand is unchanged.
    // A segment without a closed form goes through its chords, so that no part of a map
    // is ever replaced by the empty segment.
    sim_t linearize(double tol) const;
    // Between two abscissae inside the map, a <= b.
    double integrate(double a, double b) const;
    // The antiderivative that takes the value c0 at xs, defined from xs on.
    sim_t integrate_symb(double xs, double c0) const;
    sim_t derivate(double xs) const;
    double domain_start() const;
    // The last finite breakpoint.
    double domain_end() const;

    // Inversions (ScalarInterpolatedMapInverse.cpp). reciproc is the inverse function of a
    // non-decreasing map (beat-to-second into second-to-beat), inverse_symb the pointwise
    // 1/y (beats per minute into minutes per beat).
    sim_t reciproc() const;
    sim_t inverse_symb() const;
    sim_t positive_nim() const;

    // Transformations (ScalarInterpolatedMapTransform.cpp).
    sim_t translate(double dx) const;
    // Moved so that it starts at the point (x, y).
    sim_t shift(double x, double y) const;
    sim_t scale_x(double k) const;
    sim_t scale_y(double k) const;
    void scale_in_place(double k);
    // Clipped into [lo, hi], in place.
    void limitor(double lo, double hi);
    bool in_range(double lo, double hi) const;

    // Pointwise combination (ScalarInterpolatedMapCombine.cpp): both maps are cut on the
    // union of their breakpoints and combined interval by interval; outside its own
    // breakpoints each map holds its first start value before and its end value after.
    using segment_op = SimpleScalarNim (SimpleScalarNim::*)(const SimpleScalarNim&) const;
    sim_t combine(const ScalarInterpolatedMap& o, segment_op op) const;
    sim_t add_sim(sim_t o) const;
    sim_t times_sim(sim_t o) const;
    sim_t divide_sim(sim_t o) const;
    // The map over [a, b] as one segment, for an interval inside one segment or outside
    // the map.
    SimpleScalarNim slice(double a, double b) const;
    // The same function with every abscissa of the ascending list xs as a breakpoint.
    sim_t align_breakpoints(const std::vector<double>& xs) const;
    // this + o over [a, b] as one segment; i and j index the segments of this map and of o
    // that hold [a, b] (a negative index is looked up).
    SimpleScalarNim add_slice(const ScalarInterpolatedMap& o, double a, double b, long i,
                              long j) const;

    // Tempo maps, beats to BPM (ScalarInterpolatedMapTempo.cpp). Markers map beat
    // positions to the dates they were played at; the result holds, from each marker to
    // the next, the tempo played between them. Empty on error, with a report.
    static sim_t get_bpm_from_beatpos(const ScalarInterpolatedMap& markers);
    // The score's tempo marks, a "newtempo" mark taking the accompaniment's tempo; refills
    // the tempo reset positions of the score's environment.
    static sim_t make_bpm_sim_from_score_and_accompaniment(const Score& score,
                                                           const ScalarInterpolatedMap& accomp);
    // The predicted tempo from xn to the horizon xe: r times this map before the reset at
    // xr, this map from it on, 0 from xe on. Empty for a map without segments.
    sim_t compute_future_tempo(double r, double xr, double xn, double xe) const;

    // The value after the last breakpoint: the end value of the last segment (0 without
    // segment, as apply answers).
    double end_value() const { return segments.empty() ? 0.0 : segments.back().end_value(); }

private:
    void drop_kept() const { kept_ = Kept::none; }
    // apply, keeping the stretch it answered from when that is linear.
    double apply_keeping(double x) const;

    // The segments of a result in which every segment without a closed form (as `closed`
    // tells) is replaced by its chords, counting a typical number of chords for those.
    size_t pieces_estimate(bool (SimpleScalarNim::*closed)() const) const;

    // Position of the first breakpoint strictly greater than x (upper search), or not
    // smaller than x (lower search); breakpoints.size() when there is none. NaN finds
    // nothing below it.
    size_t upper_position(double x) const;
    size_t lower_position(double x) const;
};

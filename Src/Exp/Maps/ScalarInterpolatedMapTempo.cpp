/*
 * Builds tempo maps from three sources: a map of markers, the tempo changes of a score, and an
 * existing tempo map read ahead from a given position. Results are laid from left to right, each
 * add_last starting where the previous piece stopped, so the widths alone place the pieces and
 * their order matters. The first two builders produce flat steps in beats per minute; the third
 * copies, scales or cuts the segments of its map. Building from a score also rewrites the list of
 * reset positions held by the score's environment.
 */
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>

namespace {
// The same value as NIM_EPS. A span shorter than this is treated as a single point.
constexpr double future_epsilon = 2.220446049250313e-11;
}

// The abscissae of the markers are beats and their values seconds, so each interval gives 60 times
// beats over seconds: one beat in 0.5 s is 120. The first usable tempo is laid from beat 0 up to
// its marker. The result is null when no interval can give a tempo, so callers must test it.
sim_t ScalarInterpolatedMap::get_bpm_from_beatpos(const ScalarInterpolatedMap& markers) {
    const std::vector<double>& x = markers.breakpoints;
    if (x.size() < 2) {
        CORVALA_ERROR("bad argument in 'get_bpm_from_beatpos': not enough markers (a)");
        return nullptr;
    }
    // Skips the leading intervals whose time does not advance, since the division below needs a
    // positive duration. The negated test skips NaN as well.
    size_t j = 0;
    while (j + 1 < x.size() && !(markers.apply(x[j + 1]) - markers.apply(x[j]) > 0))
        ++j;
    if (j + 1 == x.size()) {
        CORVALA_ERROR("bad argument in 'get_bpm_from_beatpos': not enough positive markers (b)");
        return nullptr;
    }
    const double b = 60.0 * (x[j + 1] - x[j]) / (markers.apply(x[j + 1]) - markers.apply(x[j]));
    sim_t result(new ScalarInterpolatedMap);
    result->init(IT_LINEAR, 0.0, b, x[j + 1], b);
    for (size_t i = j + 2; i < x.size(); ++i) {
        const double width = x[i] - x[i - 1];
        // Markers on the same beat add no piece, and the next width is measured from the later of
        // them.
        if (width > 0) {
            const double t = 60.0 * width / (markers.apply(x[i]) - markers.apply(x[i - 1]));
            result->add_last(IT_LINEAR, width, t, t);
        }
    }
    return result;
}

// P is the tempo in force and B the beat where it began; each change lays P flat from B to its own
// beat before replacing it. After the starting point at 60, a change to 120 at beat 0 and one to
// 90 at beat 8 give 120 over 8 beats, then a point at 90, with the reset positions 0, 8, 8.
sim_t ScalarInterpolatedMap::make_bpm_sim_from_score_and_accompaniment(
    const Score& score, const ScalarInterpolatedMap& accompaniment) {
    corvala_core* core = corvala_from(&score);
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    std::vector<double> scratch;
    // The positions are written straight into the environment, and cleared first so that a second
    // build does not add to the first. Without an environment they go to a local vector that dies
    // with the call.
    std::vector<double>& resets = genv ? genv->tempo_reset_positions : scratch;
    resets.clear();
    sim_t result(new ScalarInterpolatedMap(IT_LINEAR, 0.0, 60.0, 0.0, 60.0));
    double P = 60.0, B = 0.0;
    for (const Event* e : score.events()) {
        if (!e || !e->scoretempochange()) continue;
        const double h = e->beatcum();
        // A kind of tempo change not handled below keeps the tempo in force.
        double T = P;
        switch (e->tempo_spec()) {
        case TEMPO_BPM:
            T = std::fabs(e->ScoreBpm());
            break;
        case TEMPO_ATEMPO:
            T = P;
            break;
        case TEMPO_NEWTEMPO:
            T = accompaniment.apply(h);
            break;
        }
        result->add_last(IT_LINEAR, h - B, P, P);
        resets.push_back(h);
        P = T;
        B = h;
    }
    if (resets.size() < 2) return result;
    result->add_last(IT_LINEAR, 0.0, P, P);
    if (B > 0) resets.push_back(B);
    return result;
}

// The prediction is r times this map before the reset xr and the map itself from xr on;
// the piece that holds xn starts at T0 and only a segment cut inside is rebuilt, so the
// segments the walk crosses keep their own curves.
sim_t ScalarInterpolatedMap::compute_future_tempo(double r, double xr, double xn, double xe) const {
    if (segments.empty()) {
        CORVALA_ERROR("Big problem in compute_future_tempo_cons function of sim!!");
        CORVALA_INTERNAL_ERROR();
        return nullptr;
    }
    // The factor applies strictly before xr, so a prediction starting exactly on the reset takes
    // the map's own value.
    const double T0 = xn < xr ? r * apply(xn) : apply(xn);
    sim_t result(new ScalarInterpolatedMap);
    auto linear = [&](double a, double b, double width) {
        result->add_last(SimpleScalarNim(IT_LINEAR, width, a, b));
    };
    // A finite prediction ends with a segment of width 0 and value 0 at xe. An infinite xe leaves
    // the last piece open.
    auto close = [&]() {
        if (std::isfinite(xe) && !result->segments.empty() &&
            std::isfinite(result->breakpoints.back()))
            result->add_last(
                SimpleScalarNim::with_fields(IT_LINEAR, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0));
        return result;
    };
    if (xe - xn < future_epsilon) {
        result->init(IT_LINEAR, xn, T0, 0.0, T0);
        return close();
    }
    const std::vector<double>& X = breakpoints;
    const size_t n = X.size();
    const size_t nseg = segments.size();
    const double ye = apply_left(xe);
    // P is the first breakpoint at or after xn and Q the number of breakpoints up to xe. When P is
    // neither 0 nor n, xn lies in segment P - 1, after its start and at most on its end.
    const size_t P = std::lower_bound(X.begin(), X.end(), xn) - X.begin();
    const size_t Q = std::upper_bound(X.begin(), X.end(), xe) - X.begin();
    if (P == n || (P == 0 && Q == 0)) {
        if (xe <= xr) {
            result->init(IT_LINEAR, xn, T0, xe - xn, r * ye);
        } else {
            result->init(IT_LINEAR, xn, T0, xr - xn, r * ye);
            linear(ye, ye, xe - xr);
        }
        return close();
    }
    // From here on j is the first segment not yet laid; the walk and the tail both start from it.
    size_t j = 0; // the first segment of the walk
    if (P == 0) {
        result->init(IT_LINEAR, xn, T0, X[0] - xn, T0);
    } else {
        const size_t k = P;
        const SimpleScalarNim& S = segments[k - 1];
        const double xs = X[k - 1];
        const double t = xn - xs;
        auto first = [&](double end, double width) {
            if (S.kind == IT_SQRT)
                result->init(IT_SQRT, xn, T0, width, end, S.u * r, (t * S.u + S.v) * r, S.w * r,
                             S.alpha);
            else
                result->init(IT_LINEAR, xn, T0, width, end);
        };
        // The part of S from xr to the abscissa b, whose value there is yb.
        auto second = [&](double b, double yb) {
            const double yr = apply(xr);
            if (S.kind == IT_SQRT) {
                // The parameters count from the segment's start, so moving the origin to xr adds u
                // times the distance to v: with u = 2, v = 1 and a cut 3 further on, v becomes 7,
                // the value the radicand already had there.
                SimpleScalarNim h = SimpleScalarNim::with_fields(
                    IT_SQRT, b - xr, yr, yb - yr, S.u, S.v + (xr - xs) * S.u, S.w, S.alpha);
                h.simplify_ssn();
                result->add_last(h);
            } else {
                linear(yr, yb, b - xr);
            }
        };
        const double xk = X[k];
        // The whole prediction fits inside this one segment, so neither the walk nor the tail is
        // needed.
        if (xe < xk) {
            if (xe <= xr) {
                first(r * ye, xe - xn);
            } else {
                first(r * apply_left(xr), xr - xn);
                second(xe, ye);
            }
            return close();
        }
        if (xk <= xr) {
            first(r * apply_left(xk), xk - xn);
        } else {
            first(r * apply_left(xr), xr - xn);
            second(xk, apply_left(xk));
        }
        j = k;
    }
    // Takes only segments that end by xe. The one that contains the reset is split at xr: a square
    // root is cut into two with its curve kept, another kind becomes two chords.
    for (; j < nseg && X[j + 1] <= xe; ++j) {
        const SimpleScalarNim& s = segments[j];
        const double xj = X[j], xj1 = X[j + 1];
        if (xj >= xr) {
            result->add_last(s);
        } else if (xj1 <= xr) {
            result->add_last(s.scale_y(r));
        } else if (s.kind == IT_SQRT) {
            const double yj = apply(xj), yr = apply(xr);
            SimpleScalarNim a = SimpleScalarNim::with_fields(
                IT_SQRT, xr - xj, yj, apply_left(xr) - yj, s.u, s.v, s.w, s.alpha);
            // Simplified and scaled only once its unscaled ends are set, so that one factor covers
            // the height and the start value together.
            a.simplify_ssn();
            a.scale_in_place(r);
            result->add_last(a);
            SimpleScalarNim b =
                SimpleScalarNim::with_fields(IT_SQRT, xj1 - xr, yr, s.end_value() - yr, s.u,
                                             s.v + (xr - xj) * s.u, s.w, s.alpha);
            b.simplify_ssn();
            result->add_last(b);
        } else {
            linear(r * apply(xj), r * apply_left(xr), xr - xj);
            linear(apply(xr), s.end_value(), xj1 - xr);
        }
    }
    // The tail, from the end of the walk to xe.
    if (j == nseg) {
        const double xL = X.back();
        if (xr >= xe) {
            linear(r * ye, r * ye, xe - xL);
        } else if (xr <= xL) {
            linear(ye, ye, xe - xL);
        } else {
            linear(r * ye, r * ye, xr - xL);
            linear(ye, ye, xe - xr);
        }
    } else {
        const double xm = X[j];
        if (xe <= xr) {
            SimpleScalarNim s = segments[j].scale_y(r);
            s.keep_before(xe - xm);
            result->add_last(s);
        } else if (xr <= xm) {
            SimpleScalarNim s = segments[j];
            s.keep_before(xe - xm);
            result->add_last(s);
        } else {
            SimpleScalarNim a = segments[j].scale_y(r);
            a.keep_before(xr - xm);
            result->add_last(a);
            SimpleScalarNim b = segments[j];
            // keep_after must come first, because the next offset counts from the new start. For a
            // segment starting at 4, a reset at 6 and an end at 9, this drops 2 and then keeps 3.
            b.keep_after(xr - xm);
            b.keep_before(xe - xr);
            result->add_last(b);
        }
    }
    return close();
}

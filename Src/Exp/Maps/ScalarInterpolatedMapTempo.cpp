#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double future_epsilon = 2.220446049250313e-11;
}

sim_t ScalarInterpolatedMap::get_bpm_from_beatpos(const ScalarInterpolatedMap& markers) {
    const std::vector<double>& x = markers.breakpoints;
    if (x.size() < 2) {
        CORVALA_ERROR("bad argument in 'get_bpm_from_beatpos': not enough markers (a)");
        return nullptr;
    }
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
        if (width > 0) {
            const double t = 60.0 * width / (markers.apply(x[i]) - markers.apply(x[i - 1]));
            result->add_last(IT_LINEAR, width, t, t);
        }
    }
    return result;
}

sim_t ScalarInterpolatedMap::make_bpm_sim_from_score_and_accompaniment(
    const Score& score, const ScalarInterpolatedMap& accompaniment) {
    corvala_core* core = corvala_from(&score);
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
    std::vector<double> scratch;
    std::vector<double>& resets = genv ? genv->tempo_reset_positions : scratch;
    resets.clear();
    sim_t result(new ScalarInterpolatedMap(IT_LINEAR, 0.0, 60.0, 0.0, 60.0));
    double P = 60.0, B = 0.0;
    for (const Event* e : score.events()) {
        if (!e || !e->scoretempochange()) continue;
        const double h = e->beatcum();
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

// Every interval between the cuts is one slice of this map, scaled by r before the reset:
// pieces that lie in one segment keep its curve, and collinear neighbours merge on append.
sim_t ScalarInterpolatedMap::compute_future_tempo(double r, double xr, double xn, double xe) const {
    if (segments.empty()) {
        CORVALA_ERROR("Big problem in compute_future_tempo_cons function of sim!!");
        CORVALA_INTERNAL_ERROR();
        return nullptr;
    }
    const double T0 = xn < xr ? r * apply(xn) : apply(xn);
    sim_t result(new ScalarInterpolatedMap);
    bool started = false;
    auto append = [&](const SimpleScalarNim& s, double at) {
        if (!started) {
            result->init(at, s);
            started = true;
        } else {
            result->add_last(s);
        }
    };
    if (xe - xn < future_epsilon) {
        result->init(IT_LINEAR, xn, T0, 0.0, T0);
    } else {
        double a = xn;
        const double x0 = breakpoints.front();
        if (xn <= x0) {
            const double end = std::min(x0, xe);
            append(SimpleScalarNim(IT_LINEAR, end - xn, T0, T0), xn);
            a = end;
        }
        std::vector<double> cuts;
        for (double b : breakpoints)
            if (b > a && b < xe) cuts.push_back(b);
        if (xr > a && xr < xe) cuts.push_back(xr);
        cuts.push_back(xe);
        std::sort(cuts.begin(), cuts.end());
        for (double b : cuts) {
            if (b <= a) continue;
            SimpleScalarNim piece = slice(a, b);
            append(a < xr ? piece.scale_y(r) : piece, a);
            a = b;
        }
    }
    if (std::isfinite(xe) && !result->segments.empty() && std::isfinite(result->breakpoints.back()))
        result->add_last(
            SimpleScalarNim::with_fields(IT_LINEAR, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0));
    return result;
}

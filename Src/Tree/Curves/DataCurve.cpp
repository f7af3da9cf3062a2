/*
 * Plays a map as a curve by moving only its abscissa. A build turns the map's breakpoints into a
 * single group that drives one generated variable linearly from breakpoint to breakpoint. Firing
 * then reads that variable, applies the map to it, stores the result in the sampling references
 * and runs the optional action. The map's own interpolation thus shapes the output, while the
 * group supplies only the progress along x.
 */
#include "Tree/Curves/DataCurve.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Tree/Action.h"

#include <algorithm>

namespace {

// Breakpoints closer than this are one sampling date.
constexpr double MERGE_DISTANCE = 1e-4;

} // namespace

DataCurveModel::DataCurveModel(corvala_core* core_, std::string name_,
                               const yy::location& location_,
                               const std::list<Reference*>& references, Expression* map_expression_,
                               const CorvDuration& grain_)
    : core(core_), name(std::move(name_)), location(location_), map_expression(map_expression_),
      sampling_references(references.begin(), references.end()),
      abscissa(new Var(core_, anonymous_name("datacurve2", true), yy::location())), grain(grain_) {
    settle_curve_grain(grain, curve_name(),
                       "Curve %s: Sampling-rate is not specified, use 0.2 beat.");
}

// The groups go first because they were built on the abscissa. The sampling references are not
// freed here.
DataCurveModel::~DataCurveModel() {
    groups.clear();
    delete abscissa;
    ARoot::release(nullptr, map_expression);
}

std::string DataCurveModel::curve_name() const {
    return is_an_anonymous_name(name) ? std::string() : name;
}

bool DataCurveModel::build_curve(const NewInterpolatedMap& map) {
    groups.clear();
    std::vector<double> xs;
    for (const auto& dim : map.dimensions())
        xs.insert(xs.end(), dim.breakpoints.begin(), dim.breakpoints.end());
    // Several dimensions are joined end to end and need sorting before close points can be merged:
    // 0, 1, 2 and 0, 0.5, 2 become 0, 0.5, 1, 2. A single dimension is used in the order the map
    // gives, which must be ascending, since a point below the last kept one is dropped.
    if (map.dimension() >= 2) std::sort(xs.begin(), xs.end());
    std::vector<double> kept;
    // The distance is taken from the last point kept, not the last one seen, so a run of close
    // points cannot vanish entirely: of 0, 0.00006 and 0.00012, only the middle one is dropped.
    for (double x : xs)
        if (kept.empty() || x - kept.back() > MERGE_DISTANCE) kept.push_back(x);
    // The previous groups are already cleared, so a failed build leaves the model with none.
    if (kept.empty()) {
        CORVALA_ERROR("DataCurve %s: the map has no breakpoint to play", curve_name().c_str());
        return false;
    }
    // The group's copies in running curves keep these alive when a later firing rebuilds.
    auto points = std::make_shared<CurvePoints>();
    // These lists hold plain pointers to heap objects owned by points; growth of the owning
    // vectors moves the owners, not the objects.
    std::vector<CorvDuration*> delays;
    std::vector<Expression*> values;
    std::vector<Expression*> interpolations;
    // Each delay equals the step in x, so the abscissa advances one unit per unit of delay.
    // Breakpoints 2, 3, 5 give delays 0, 1, 2 and values 2, 3, 5, with two "linear" entries, one
    // per segment.
    for (size_t i = 0; i < kept.size(); ++i) {
        points->delays.push_back(
            std::make_unique<CorvDuration>(i == 0 ? 0.0 : kept[i] - kept[i - 1], RELATIVE));
        delays.push_back(points->delays.back().get());
        points->expressions.emplace_back(new FloatValue(kept[i]));
        values.push_back(points->expressions.back().get());
        if (i + 1 < kept.size()) {
            points->expressions.emplace_back(
                StringValue(std::make_shared<std::string>("linear")).clone());
            interpolations.push_back(points->expressions.back().get());
        }
    }
    groups.emplace_back(core, abscissa, delays, values, interpolations, grain, this);
    // The group must share ownership before the local pointer goes, or its delays and expressions
    // would be freed on return.
    groups.back().points = std::move(points);
    return true;
}

void DataCurveModel::fire_action(double date,
                                 const std::shared_ptr<NewInterpolatedMap>& map) const {
    const double x = abscissa->eval()->get_double();
    const size_t r = sampling_references.size();
    // A null map counts as dimension 0 and so ends in the error branch below, without being
    // dereferenced.
    const size_t d = map ? map->dimension() : 0;
    if (d == 1) {
        double y = 0.0;
        if (!map->apply(x, y)) {
            CORVALA_ERROR("bad nim application in data curve (?a)");
            return;
        }
        // A mismatch is reported but does not stop the sample: the first reference, if there is
        // one, still receives y and the others keep their former values.
        if (r != 1)
            CORVALA_ERROR("DataCurve: mismatch between nim dimension (1) and the number of "
                          "sampling variables (%lu)",
                          static_cast<unsigned long>(r));
        if (r > 0) sampling_references.front()->set_reference(FloatValue(y));
    } else {
        // Per thread: samples of curves of several instances may be computed at once.
        thread_local std::vector<double> ys;
        ys.assign(d, 0.0);
        if (d == 0 || !map->apply(x, ys)) {
            CORVALA_ERROR("bad nim application in data curve (?b)");
            return;
        }
        // A single reference receives all outputs as one tab, so a map of dimension 3 gives it
        // three elements.
        if (r == 1) {
            auto tab = std::make_shared<data_tab_t>();
            for (double y : ys)
                tab->emplace_back(FloatValue(y));
            sampling_references.front()->set_reference(TabValue(std::move(tab)));
        } else {
            if (r != d)
                CORVALA_ERROR("DataCurve: mismatch between nim dimension (%lu) and the number of "
                              "sampling variables (%lu)",
                              static_cast<unsigned long>(d), static_cast<unsigned long>(r));
            // Only the common part is stored: with two references and three outputs the third
            // output is dropped; with three references and two outputs the third reference is left
            // unchanged.
            for (size_t i = 0; i < std::min(r, d); ++i)
                sampling_references[i]->set_reference(FloatValue(ys[i]));
        }
    }
    // The action runs after the references are set, so it sees the new sample; a failed
    // application returns earlier and skips it.
    if (action) action(date);
}

void DataCurveModel::set_env(Environment* env, const std::list<std::string>& names,
                             int level) const {
    grain.set_env(env, names, level);
    // This reaches only the groups that exist at the time of the call, not those of a later build.
    for (const SeqContFunction& g : groups)
        g.set_env(env, names, level);
    if (map_expression) map_expression->set_env(env, names, level);
    abscissa->set_env(env, names, level);
    for (Reference* r : sampling_references)
        r->set_env(env, names, level);
}

// The stored name is written as it is, so a generated one appears here although messages leave it
// blank.
std::ostream& DataCurveModel::show(std::ostream& os) const {
    os << "Curve " << name << " " << tab << "{ ";
    for (size_t i = 0; i < sampling_references.size(); ++i)
        os << (i ? ", " : "") << sampling_references[i]->name;
    os << " : ";
    if (map_expression) map_expression->show(os, 0);
    return os << " }\n";
}

/*
 * Searches for neighbours in tabs of points with nanoflann trees. `build` checks a tab and copies
 * its coordinates into a tree, the registry keeps that tree under the tab, and the searches look
 * it up from their first argument. `check_param` turns the arguments into a query, whose
 * neighbours are then collected, visited or folded. A tab must be registered before it is
 * searched, and rebuilt after its points change, because the tree holds its own copy of the
 * coordinates.
 */
#include "Exp/Libraries/Function_knn.h"

#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Values/TabLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr std::size_t leaf_size = 20;

const data_tab_t* identity(const Value& tab) {
    const TabValue* t = tab->as<TabValue>();
    return t ? t->val.get() : nullptr;
}

} // namespace

// ---- the adaptor ----

KDTreeTabOfTabAdaptor::KDTreeTabOfTabAdaptor(unsigned dim, const Value& t,
                                             std::vector<double> coordinates, std::size_t leaf)
    : dimension(dim), tab(t), coordinates_(std::move(coordinates)),
      count_(dim ? coordinates_.size() / dim : 0) {
    // Points without coordinates, as in [[], []], leave nothing to divide or index: the count
    // comes from the tab itself, here 2, and no index is made.
    if (dimension == 0) {
        count_ = identity(tab) ? identity(tab)->size() : 0;
        return;
    }
    index_ = std::make_unique<index_t>(static_cast<int32_t>(dimension), *this,
                                       nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
}

// ---- the registry ----

KnnRegistry::entries_t::const_iterator KnnRegistry::locate(const Value& tab) const {
    // The caller must hold `lock_`. Identity is tried first because it costs one lookup; a
    // different tab with equal contents is then found by comparing with the registered tabs in
    // turn.
    const data_tab_t* id = identity(tab);
    if (!id) return entries_.end();
    auto it = entries_.find(id);
    if (it != entries_.end()) return it;
    return std::find_if(entries_.begin(), entries_.end(), [&tab](const auto& entry) {
        return value_compare(tab.forget(), entry.second->tab.forget()) == 0;
    });
}

// The answer shares ownership of the tree, so a search keeps it alive even if a function it
// applies deletes or replaces the registration.
KnnRegistry::tree_t KnnRegistry::find(const Value& tab) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = locate(tab);
    return it == entries_.end() ? nullptr : it->second;
}

void KnnRegistry::set(const Value& tab, tree_t tree) {
    std::lock_guard<std::mutex> hold(lock_);
    // One entry may match by identity and others by equal contents, so the lookup restarts after
    // each removal. Leaving one would let a later lookup by contents reach an outdated tree.
    for (auto it = locate(tab); it != entries_.end(); it = locate(tab))
        entries_.erase(it);
    entries_[identity(tab)] = std::move(tree);
}

bool KnnRegistry::erase(const Value& tab) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = locate(tab);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

// ---- common ----

KnnFunction::KnnFunction(ScoreEnvironment* env, const std::string& name, int arity,
                         std::shared_ptr<KnnRegistry> r)
    : PredefinedFunction(env, name, arity), registry(std::move(r)) {}

KnnRegistry::tree_t KnnFunction::build(const Value& tab) const {
    const char* fname = name_text.c_str();
    const TabValue* t = tab->as<TabValue>();
    if (!t || !t->val) {
        lib0_error("%s: bad argument: a tab of tab is expected", fname);
        return nullptr;
    }
    const data_tab_t& points = *t->val;
    if (points.empty()) {
        lib0_error("%s: bad argument: a non-empty tab is expected", fname);
        return nullptr;
    }
    const TabValue* first = points.front()->as<TabValue>();
    if (!first || !first->val) {
        lib0_error("%s: bad argument: a tab of tab is expected", fname);
        return nullptr;
    }
    // The first point sets the dimension for all: [[1.0, 2.0], [3.0, 4.0]] gives dimension 2 and
    // the flat sequence 1.0, 2.0, 3.0, 4.0, from which the adaptor counts 4 / 2 = 2 points.
    const std::size_t dim = first->val->size();
    if (dim > std::numeric_limits<int32_t>::max()) {
        lib0_error("%s: bad argument: points of dimension %zu cannot be indexed", fname, dim);
        return nullptr;
    }
    std::vector<double> coordinates;
    coordinates.reserve(points.size() * dim);
    for (const Value& p : points) {
        const TabValue* point = p->as<TabValue>();
        if (!point || !point->val) {
            lib0_error("%s: bad argument: a tab of tab is expected", fname);
            return nullptr;
        }
        if (point->val->size() != dim) {
            lib0_error("%s: bad argument: point have not the same dimension", fname);
            return nullptr;
        }
        for (const Value& c : *point->val) {
            if (!c->is<FloatValue>()) {
                lib0_error("%s: bad argument: some coordinates are not floats", fname);
                return nullptr;
            }
            // A NaN or an infinity leaves the tree unable to split its points.
            if (!std::isfinite(c->get_double())) {
                lib0_error("%s: bad argument: some coordinates are not finite", fname);
                return nullptr;
            }
            coordinates.push_back(c->get_double());
        }
    }
    return std::make_shared<const KDTreeTabOfTabAdaptor>(static_cast<unsigned>(dim), tab,
                                                         std::move(coordinates), leaf_size);
}

// ---- registration ----

Value Knn::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    // The new tree is complete before the registry is touched, so a tab that fails the checks does
    // not disturb an earlier registration.
    KnnRegistry::tree_t tree = build(args[0]);
    if (!tree) return Value();
    registry->set(args[0], std::move(tree));
    return args[0];
}

Value KnnRebuild::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    // `old` must stay held: `set` erases the registry's entry while `old->tab` is still its
    // argument. Using `old->tab` also keeps the registration on the original tab when the caller
    // passed an equal one.
    KnnRegistry::tree_t old = registry->find(args[0]);
    if (!old) return BoolValue(false);
    // The points are checked again: the tab may have been changed in any way since.
    KnnRegistry::tree_t tree = build(old->tab);
    // On failure the previous tree stays registered.
    if (!tree) return BoolValue(false);
    registry->set(old->tab, std::move(tree));
    return BoolValue(true);
}

Value KnnDelete::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return BoolValue(registry->erase(args[0]));
}

Value KnnRandom::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const char* fname = name_text.c_str();
    if (!args[0].is_numeric()) {
        lib0_error("%s: bad type for argument 1: expect a numeric, got %s", fname,
                   args[0]->kindname());
        return Value();
    }
    const long dim = args[0]->get_int();
    if (dim <= 1) {
        lib0_error("%s: dimension (first arg) must be greather than 1 (got %li)", fname, dim);
        return Value();
    }
    if (!args[1].is_numeric()) {
        lib0_error("%s: bad type for argument 2: expect a numeric, got %s", fname,
                   args[1]->kindname());
        return Value();
    }
    const double range = args[1]->get_double();
    if (range == 0) {
        lib0_error("%s: range (second argument) cannot be zero", fname);
        return Value();
    }
    if (!args[2].is_numeric()) {
        lib0_error("%s: bad type for argument 3: expect a numeric, got %s", fname,
                   args[2]->kindname());
        return Value();
    }
    const long count = args[2]->get_int();
    if (count <= 0) {
        lib0_error("%s: number of generated points (third argument) must be positive (got %li)",
                   fname, count);
        return Value();
    }
    // Dividing the limit avoids the product of `dim` and `count`, which could overflow; both are
    // positive here. With a limit of 100 and 4 points, dimension 25 passes and 26 is refused.
    if (static_cast<unsigned long>(dim) > max_tab_size / static_cast<unsigned long>(count)) {
        lib0_error("%s: %li points of dimension %li exceed the %zu coordinates a tab may hold",
                   fname, count, dim, max_tab_size);
        return Value();
    }
    // Coordinates are multiples of range / modulus, and more points give finer steps. For 500
    // points and range 2.0 the modulus is 2500: a draw of 1250 gives 1250 * 2.0 / 2500 = 1.0.
    // Small, negative or NaN spreads fall back to 1000 steps.
    const double spread = std::trunc(10.0 * static_cast<double>(count) / range);
    // Beyond the draws' own range a larger modulus changes nothing but the scale.
    const long modulus = std::isnan(spread) || spread < 1000            ? 1000
                         : spread > std::numeric_limits<int32_t>::max() ? (1L << 31)
                                                                        : static_cast<long>(spread);
    auto points = std::make_shared<data_tab_t>();
    points->reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        auto point = std::make_shared<data_tab_t>();
        point->reserve(static_cast<std::size_t>(dim));
        for (long d = 0; d < dim; ++d)
            point->push_back(FloatValue(static_cast<double>(integer_draw() % modulus) * range /
                                        static_cast<double>(modulus)));
        points->push_back(TabValue(std::move(point)));
    }
    return TabValue(std::move(points));
}

// ---- queries ----

KnnSearch::KnnSearch(ScoreEnvironment* env, const std::string& name, int arity,
                     std::shared_ptr<KnnRegistry> r, bool is_radius)
    : KnnFunction(env, name, arity, std::move(r)), radius(is_radius) {}

// `q` may be only partly filled when the answer is false, so callers must not use it then.
bool KnnSearch::check_param(_param_t& args, bool applies_function, query_t& q) const {
    const char* fname = name_text.c_str();
    if (bad_arg_number(args)) return false;
    if (bad_arg_type<TabValue>(args[0], 1) || bad_arg_type<TabValue>(args[1], 2)) return false;
    if (!args[2].is_numeric()) {
        lib0_error("%s: bad argument 3: expect a numeric, got a %s", fname, args[2]->kindname());
        return false;
    }
    // The registry lock is free again after this call, so a score function applied during the
    // search may itself create or delete registrations without deadlock.
    q.tree = registry->find(args[0]);
    if (!q.tree) {
        lib0_error("%s: tab is not registered. You should call @kdd_create() first", fname);
        return false;
    }
    const data_tab_t empty;
    const data_tab_t& query = args[1]->as<TabValue>()->val ? *args[1]->as<TabValue>()->val : empty;
    // The tree reads `dimension` doubles from the query pointer, so a shorter query would be read
    // past its end.
    if (query.size() != q.tree->dimension) {
        lib0_error("%s: bad query: points have dim %i, while query has dim %li", fname,
                   static_cast<int>(q.tree->dimension), static_cast<long>(query.size()));
        return false;
    }
    q.point.clear();
    for (const Value& c : query) {
        if (!c->is<FloatValue>()) return false;
        q.point.push_back(c->get_double());
    }
    if (applies_function) {
        const Value& f = args[3];
        if (!f->is<FctValue>() && !f->is<PafValue>() && !f->is<ProcValue>()) {
            lib0_error("%s: bad argument 4: expect a function or a process, got a %s", fname,
                       f->kindname());
            return false;
        }
    }
    // Zero and negative counts become 1, so `nearest` has room for at least one result; 50 asked
    // on 8 points then becomes 8.
    const long k = std::max(1L, args[2]->get_int());
    // Never more room than points: k comes from the score.
    q.k = std::min(static_cast<std::size_t>(k), q.tree->kdtree_get_point_count());
    // The same argument is also read as a radius; zero, negative and NaN fail `r > 0` and become
    // 1.0.
    const double r = args[2]->get_double();
    q.radius = r > 0 ? r : 1.0;
    return true;
}

namespace {

using neighbours_t = std::vector<std::pair<std::size_t, double>>;

neighbours_t nearest(const KDTreeTabOfTabAdaptor& tree, const double* point, std::size_t k) {
    std::vector<std::size_t> indices(k);
    std::vector<double> distances(k);
    nanoflann::KNNResultSet<double, std::size_t> result(k);
    // Must come before the search: it gives the result set the arrays that nanoflann fills in
    // increasing distance.
    result.init(indices.data(), distances.data());
    tree.find(result, point);
    neighbours_t out;
    out.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        out.emplace_back(indices[i], distances[i]);
    return out;
}

neighbours_t within(const KDTreeTabOfTabAdaptor& tree, const double* point, double radius) {
    neighbours_t out;
    nanoflann::RadiusResultSet<double, std::size_t> result(radius, out);
    tree.find(result, point);
    // The tree reports points in the order it visits them, so they are sorted by distance; equal
    // distances are ordered by index to make the answer repeatable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    });
    return out;
}

Value applied(const Value& f, std::initializer_list<Value> arguments) {
    local_pack<> pack(arguments.size());
    std::size_t i = 0;
    for (const Value& a : arguments)
        (*pack)[i++] = a;
    return f->apply(*pack);
}

Value index_value(std::size_t i) {
    return IntValue(static_cast<long>(i));
}

// The radius visit: stops as soon as the function answers false.
struct RadiusCallbackScan {
    double radius;
    const Value& function;
    // Part of nanoflann's result-set interface: nothing is stored, so the size is 0, and the
    // constant `worstDist` lets the tree skip branches beyond the radius.
    std::size_t size() const { return 0; }
    bool full() const { return true; }
    double worstDist() const { return radius; }
    bool addPoint(double dist, std::size_t index) {
        // The limit is strict: with radius 2.0 a distance of 2.0 is passed over without calling
        // the function, and true lets the walk go on.
        if (!(dist < radius)) return true;
        return applied(function, {index_value(index), FloatValue(dist)})->get_bool();
    }
};

// The radius fold.
struct RadiusCallbackCombine {
    double radius;
    const Value& function;
    Value accumulator;
    std::size_t size() const { return 0; }
    bool full() const { return true; }
    double worstDist() const { return radius; }
    bool addPoint(double dist, std::size_t index) {
        // Points are folded in the order the tree visits them, not by distance, so a function that
        // depends on order must not expect the nearest first.
        if (dist < radius)
            accumulator = applied(function, {accumulator, index_value(index), FloatValue(dist)});
        return true;
    }
};

} // namespace

// Answers two tabs in step, nearest first: places in the registered tab, counted from 0, and
// distances. Neighbours 3 at 0.5 and 0 at 2.0 give [[3, 0], [0.5, 2.0]].
Value KnnSearchTab::apply(_param_t& args) const {
    query_t q;
    if (!check_param(args, false, q)) return Value();
    const neighbours_t found =
        radius ? within(*q.tree, q.point.data(), q.radius) : nearest(*q.tree, q.point.data(), q.k);
    auto indices = std::make_shared<data_tab_t>();
    auto distances = std::make_shared<data_tab_t>();
    indices->reserve(found.size());
    distances->reserve(found.size());
    for (const auto& [i, d] : found) {
        indices->push_back(index_value(i));
        distances->push_back(FloatValue(d));
    }
    auto result = std::make_shared<data_tab_t>();
    result->push_back(TabValue(std::move(indices)));
    result->push_back(TabValue(std::move(distances)));
    return TabValue(std::move(result));
}

// The radius form stops at the first false answer and returns 0 whatever it visited; the k form
// ignores the answers, goes from nearest to farthest and returns the number of neighbours.
Value KnnSearchScan::apply(_param_t& args) const {
    query_t q;
    if (!check_param(args, true, q)) return Value();
    if (radius) {
        RadiusCallbackScan scan{q.radius, args[3]};
        q.tree->find(scan, q.point.data());
        return IntValue(0);
    }
    const neighbours_t found = nearest(*q.tree, q.point.data(), q.k);
    for (const auto& [i, d] : found)
        applied(args[3], {index_value(i), FloatValue(d)});
    return IntValue(static_cast<long>(found.size()));
}

Value KnnSearchReduce::apply(_param_t& args) const {
    query_t q;
    if (!check_param(args, true, q)) return Value();
    if (radius) {
        RadiusCallbackCombine fold{q.radius, args[3], args[4]};
        q.tree->find(fold, q.point.data());
        return fold.accumulator;
    }
    Value accumulator = args[4];
    for (const auto& [i, d] : nearest(*q.tree, q.point.data(), q.k))
        accumulator = applied(args[3], {accumulator, index_value(i), FloatValue(d)});
    return accumulator;
}

// ---- installation ----

void install_predefined_knn_function(ScoreEnvironment* env) {
    // One registry is shared by the functions installed here, so the searches find the trees that
    // "@knn_create" makes. Each call of the installer makes a new one, so trees are not shared
    // between environments.
    auto registry = std::make_shared<KnnRegistry>();
    new Knn(env, "@knn_create", 1, registry);
    new KnnRebuild(env, "@knn_rebuild", 1, registry);
    new KnnDelete(env, "@knn_delete", 1, registry);
    new KnnRandom(env, "@knn_rnd", 3, registry);
    new KnnSearchTab(env, "@knn_search", 3, registry, false);
    new KnnSearchTab(env, "@knn_rsearch", 3, registry, true);
    new KnnSearchScan(env, "@knn_scan", 4, registry, false);
    new KnnSearchScan(env, "@knn_rscan", 4, registry, true);
    new KnnSearchReduce(env, "@knn_combine", 5, registry, false);
    new KnnSearchReduce(env, "@knn_rcombine", 5, registry, true);
}

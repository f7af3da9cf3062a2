// The nearest-neighbour functions, called by name through the registry: the worked
// values, the argument checks, the registry's keys and owner, and answers that match a
// brute-force search on random point sets.
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Exp/Libraries/Function_knn.h"

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace lt;

// A built-in made of a lambda, registered in the instance for the scans and folds.
struct LambdaFunction : PredefinedFunction {
    LambdaFunction(GlobalEnvironment* env, const std::string& name, int arity,
                   std::function<Value(_param_t&)> f)
        : PredefinedFunction(env, name, arity), body(std::move(f)) {}
    Value apply(_param_t& args) const override { return body(args); }
    std::function<Value(_param_t&)> body;
};

// The numbers become Float coordinates, so points({{1, 2}}) holds two Floats; a test that wants
// Int coordinates has to build them with make_tab. A call makes new tabs, so two calls with the
// same numbers give equal tabs that are distinct objects, which the registry tests rely on.
Value points(const std::vector<std::vector<double>>& ps) {
    auto t = std::make_shared<data_tab_t>();
    for (const auto& p : ps) {
        auto q = std::make_shared<data_tab_t>();
        for (double c : p)
            q->push_back(F(c));
        t->push_back(TabValue(std::move(q)));
    }
    return TabValue(std::move(t));
}

// Builds a one-point tab and takes out its inner tab, so a query has the same form as a registered
// point. The element is copied into the return value before the temporary outer tab goes away.
Value query(const std::vector<double>& p) {
    return elements(points({p})).front();
}

// The answer of a search: a tab of indices and a tab of squared distances, read in parallel. No
// hit is written result({}, {}), two empty tabs inside the outer one rather than an empty outer
// tab.
Value result(const std::vector<long>& indices, const std::vector<double>& distances) {
    auto i = std::make_shared<data_tab_t>();
    for (long v : indices)
        i->push_back(I(v));
    auto d = std::make_shared<data_tab_t>();
    for (double v : distances)
        d->push_back(F(v));
    return make_tab({TabValue(i), TabValue(d)});
}

class KnnLibraryTest : public LibraryTest {
protected:
    // A function value that records its arguments and answers `answer(call number)`.
    Value recorder(const std::string& name, int arity, std::function<Value(size_t)> answer) {
        // The lambda keeps the fixture's address to write into `calls`, and its own copy of
        // `answer`, since the recorder's parameter is gone by the time a library function applies
        // it.
        auto* f = new LambdaFunction(&genv, name, arity, [this, answer](_param_t& args) {
            std::vector<Value> row;
            for (size_t i = 0; i < args.size(); ++i)
                row.push_back(args[i]);
            // The row is stored before `answer` runs, so an answer may read the current arguments
            // through calls.back(), and the call number it receives starts at 1. The sum and count
            // functions below depend on this order.
            calls.push_back(row);
            return answer(calls.size());
        });
        return FctValue(f);
    }
    // One row per application, shared by the recorders of a test and never emptied by them. A test
    // that counts calls clears it first or adds to the earlier total.
    std::vector<std::vector<Value>> calls;
};

TEST_F(KnnLibraryTest, EveryFunctionIsRegisteredWithItsArity) {
    const std::vector<std::pair<std::string, long>> table = {
        {"@knn_create", 1},  {"@knn_rebuild", 1},  {"@knn_delete", 1}, {"@knn_rnd", 3},
        {"@knn_search", 3},  {"@knn_rsearch", 3},  {"@knn_scan", 4},   {"@knn_rscan", 4},
        {"@knn_combine", 5}, {"@knn_rcombine", 5},
    };
    for (const auto& [name, arity] : table) {
        const FunctionDefinition* f = function(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->get_arity(), arity) << name;
        EXPECT_FALSE(f->is_evaluable_at_load()) << name;
    }
}

TEST_F(KnnLibraryTest, WorkedValues) {
    // Distances are squared: from (1, 2.5), the first point is at 0.5² = 0.25 and the second at 2²
    // + 1.5² = 6.25. A count above the number of points returns both, and a count of -3 still
    // returns one. The radius is compared with the squared distance and excludes its bound: 0.25
    // finds nothing, 0.26 finds the point. A radius of 0 still finds a point at distance 0.
    const Value tab = points({{1.0, 2.0}, {3.0, 4.0}});
    const Value created = call("@knn_create", {tab});
    // Creation hands back the same tab storage it was given, not an equal copy.
    EXPECT_EQ(created->as<TabValue>()->val, tab->as<TabValue>()->val);
    // The rows run in order and share the registration made above, so the deletions come last: the
    // first answers true, the second finds nothing left, and the rebuilds then answer false
    // without a report. A query with Int coordinates is refused with Undef and no report either.
    check({
        {"@knn_search", {tab, query({1.0, 2.0}), I(1)}, result({0}, {0.0})},
        {"@knn_search", {tab, query({1.0, 2.5}), I(5)}, result({0, 1}, {0.25, 6.25})},
        {"@knn_search", {tab, query({1.0, 2.5}), I(-3)}, result({0}, {0.25})},
        {"@knn_rsearch", {tab, query({1.0, 2.0}), I(0)}, result({0}, {0.0})},
        {"@knn_rsearch", {tab, query({1.0, 2.5}), F(0.25)}, result({}, {})},
        {"@knn_rsearch", {tab, query({1.0, 2.5}), F(0.26)}, result({0}, {0.25})},
        {"@knn_rsearch", {tab, query({2.0, 3.0}), I(100)}, result({0, 1}, {2.0, 2.0})},
        {"@knn_search", {tab, make_tab({I(1), I(2)}), I(1)}, Value(), 0},
        {"@knn_delete", {tab}, B(true)},
        {"@knn_delete", {tab}, B(false)},
        {"@knn_rebuild", {tab}, B(false)},
        {"@knn_rebuild", {I(3)}, B(false)},
    });
    EXPECT_TRUE(errors().empty());
}

TEST_F(KnnLibraryTest, ArgumentChecks) {
    const Value tab = points({{1.0, 2.0}, {3.0, 4.0}});
    // The bad-query rows need a registered tab; otherwise they would get the "not registered"
    // report before their own check is reached.
    call("@knn_create", {tab});
    const Value f = recorder("@rec", 2, [](size_t) { return B(true); });
    struct Case {
        std::string function;
        std::vector<Value> args;
        // The exact text of the single report expected; empty for a call that is made without
        // looking at its outcome.
        std::string error;
    };
    // The last row is refused for the product of its arguments: 4096 × 1048576 is 2^32
    // coordinates, far above 16777216. That product would wrap to 0 in 32 bits, so the row also
    // needs the size to be computed in a wider type.
    const std::vector<Case> cases = {
        {"@knn_create", {points({{1, 2}})}, ""},
        {"@knn_create",
         {make_tab({make_tab({I(1), I(2)})})},
         "@knn_create: bad argument: some coordinates are not floats"},
        {"@knn_create",
         {points({{1.0}, {2.0, 3.0}})},
         "@knn_create: bad argument: point have not the same dimension"},
        {"@knn_create", {make_tab({})}, "@knn_create: bad argument: a non-empty tab is expected"},
        {"@knn_create",
         {make_tab({F(1.0)})},
         "@knn_create: bad argument: a tab of tab is expected"},
        {"@knn_create",
         {make_tab({make_tab({F(1.0)}), F(2.0)})},
         "@knn_create: bad argument: a tab of tab is expected"},
        {"@knn_create",
         {points({{1.0, NAN}})},
         "@knn_create: bad argument: some coordinates are not finite"},
        {"@knn_search",
         {tab, query({1.0, 2.0, 3.0}), I(1)},
         "@knn_search: bad query: points have dim 2, while query has dim 3"},
        {"@knn_search",
         {points({{0.5}}), query({1.0}), I(1)},
         "@knn_search: tab is not registered. You should call @kdd_create() first"},
        {"@knn_search",
         {tab, query({1.0, 2.0}), str("k")},
         "@knn_search: bad argument 3: expect a numeric, got a String"},
        {"@knn_scan",
         {tab, query({1.0, 2.0}), I(1), I(4)},
         "@knn_scan: bad argument 4: expect a function or a process, got a Int"},
        {"@knn_rcombine",
         {tab, query({1.0, 2.0}), I(1), str("f"), I(0)},
         "@knn_rcombine: bad argument 4: expect a function or a process, got a String"},
        {"@knn_rnd",
         {I(1), F(1.0), I(3)},
         "@knn_rnd: dimension (first arg) must be greather than 1 (got 1)"},
        {"@knn_rnd", {I(2), I(0), I(3)}, "@knn_rnd: range (second argument) cannot be zero"},
        {"@knn_rnd",
         {I(2), F(1.0), I(0)},
         "@knn_rnd: number of generated points (third argument) must be positive (got 0)"},
        {"@knn_rnd",
         {str("2"), F(1.0), I(3)},
         "@knn_rnd: bad type for argument 1: expect a numeric, got String"},
        {"@knn_rnd",
         {I(4096), F(1.0), I(1L << 20)},
         "@knn_rnd: 1048576 points of dimension 4096 exceed the 16777216 coordinates a tab may "
         "hold"},
    };
    for (const Case& c : cases) {
        const size_t before = errors().size();
        const Value got = call(c.function, c.args);
        if (c.error.empty()) continue;
        EXPECT_TRUE(got->is<UndefValue>()) << c.error;
        // Fatal on purpose: back() below needs a report to exist, and the count shows that the
        // text comes from this call.
        ASSERT_EQ(errors().size(), before + 1) << c.error;
        EXPECT_EQ(errors().back(), c.error);
    }
    // A first argument that is not a tab must give Undef and one report, but the wording is left
    // open here.
    const size_t before = errors().size();
    EXPECT_TRUE(call("@knn_search", {I(1), query({1.0, 2.0}), I(1)})->is<UndefValue>());
    EXPECT_EQ(errors().size(), before + 1);
}

TEST_F(KnnLibraryTest, RandomPointsLieInTheirRange) {
    // A positive range r gives coordinates from 0 up to but excluding r; a negative one, as with
    // -2 below, mirrors this, with 0 allowed and -2 excluded.
    const Value r = call("@knn_rnd", {I(2), F(1.0), I(3)});
    ASSERT_EQ(elements(r).size(), 3u);
    for (const Value& p : elements(r)) {
        ASSERT_EQ(elements(p).size(), 2u);
        for (const Value& c : elements(p)) {
            // Even coordinates that are whole numbers must be Floats, since @knn_create refuses a
            // point holding anything else. The last line of the test registers such a tab
            // directly.
            ASSERT_TRUE(c->is<FloatValue>());
            EXPECT_GE(c->get_double(), 0.0);
            EXPECT_LT(c->get_double(), 1.0);
        }
    }
    const Value negative = call("@knn_rnd", {I(3), F(-2.0), I(50)});
    for (const Value& p : elements(negative))
        for (const Value& c : elements(p)) {
            EXPECT_LE(c->get_double(), 0.0);
            EXPECT_GT(c->get_double(), -2.0);
        }
    EXPECT_EQ(call("@knn_create", {r})->as<TabValue>()->val, r->as<TabValue>()->val);
}

TEST_F(KnnLibraryTest, ScansAndFolds) {
    const Value tab = points({{0.0}, {1.0}, {2.0}, {3.0}});
    call("@knn_create", {tab});
    const Value always = recorder("@always", 2, [](size_t) { return B(true); });
    // From 0.9 the two nearest points are 1, at 0.01, and 0, at 0.81. They are visited nearest
    // first, and the function receives the index and then the squared distance.
    check({{"@knn_scan", {tab, query({0.9}), I(2), always}, I(2)}});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(same(calls[0][0], I(1)) && same(calls[1][0], I(0)));
    // 0.9 has no exact binary form, so the squares are compared within a tolerance.
    EXPECT_NEAR(calls[0][1]->get_double(), 0.01, 1e-12);
    EXPECT_NEAR(calls[1][1]->get_double(), 0.81, 1e-12);

    calls.clear();
    // A false answer ends the visit: four points lie within the radius, yet one call is made.
    const Value stop = recorder("@stop", 2, [](size_t) { return B(false); });
    check({{"@knn_rscan", {tab, query({1.5}), I(10), stop}, I(0)}});
    EXPECT_EQ(calls.size(), 1u);
    calls.clear();
    // @knn_rscan answers 0 here whether it applied the function four times, at 0.25, 0.25, 2.25
    // and 2.25, or not at all for the far query. The call count of 4 is what tells the two apart.
    check({{"@knn_rscan", {tab, query({1.5}), I(10), always}, I(0)},
           {"@knn_rscan", {tab, query({100.0}), I(10), always}, I(0)}});
    EXPECT_EQ(calls.size(), 4u);

    // A fold passes the running value first and the index second, and the answer becomes the next
    // running value.
    const Value sum = recorder("@sum_index", 3, [this](size_t) {
        return I(calls.back()[0]->get_int() + calls.back()[1]->get_int());
    });
    // From 3.2 the three nearest are 3, 2 and 1, so 100 grows to 106. Within a squared distance of
    // 1 from 1.5 lie 1 and 2, giving 3. With no point in reach the function is not applied and the
    // initial value comes back untouched, even a String that the sum could not add.
    check({
        {"@knn_combine", {tab, query({3.2}), I(3), sum, I(100)}, I(106)},
        {"@knn_rcombine", {tab, query({1.5}), F(1.0), sum, I(0)}, I(3)},
        {"@knn_rcombine", {tab, query({50.0}), F(1.0), sum, str("kept")}, str("kept")},
    });
}

// The registry keys by the tab's identity; equal tabs share one registration; a change
// in place shows only after a rebuild, which checks the points again.
TEST_F(KnnLibraryTest, RegistryKeysAndRebuild) {
    const Value a = points({{0.0, 0.0}, {10.0, 10.0}});
    const Value b = points({{0.0, 0.0}, {10.0, 10.0}});
    call("@knn_create", {a});
    // b was never registered itself; it is found because it equals a. From (9, 9) the point (10,
    // 10) is at 1 + 1 = 2.
    check({{"@knn_search", {b, query({9.0, 9.0}), I(1)}, result({1}, {2.0})}});
    // Creating b adds no second registration, so deleting a removes the one both tabs lead to and
    // deleting b finds none.
    call("@knn_create", {b});
    check({{"@knn_delete", {a}, B(true)}, {"@knn_delete", {b}, B(false)}});

    call("@knn_create", {a});
    // This writes through the shared storage: the second point of a becomes (-10, 10). After the
    // rebuild it is at 361 + 1 = 362 from (9, 9), so (0, 0) at 162 becomes the nearest.
    elements(elements(a)[1])[0] = F(-10.0);
    // Still the points of the last build, found by identity although a changed.
    check({{"@knn_search", {a, query({9.0, 9.0}), I(1)}, result({1}, {2.0})},
           {"@knn_rebuild", {a}, B(true)},
           {"@knn_search", {a, query({9.0, 9.0}), I(1)}, result({0}, {162.0})}});
    // A rebuild that fails its checks answers false, reports once, and leaves the previous build
    // in use: (-10, 10) is still found at distance 2 from (-9, 9).
    elements(a).push_back(make_tab({I(1), I(2)}));
    check({{"@knn_rebuild", {a}, B(false), 1},
           {"@knn_search", {a, query({-9.0, 9.0}), I(1)}, result({1}, {2.0})}});
    EXPECT_EQ(errors().back(), "@knn_rebuild: bad argument: some coordinates are not floats");
    // The first removal takes off the Int point, the second the point (-10, 10). One point is
    // left, so asking for five returns one.
    elements(a).pop_back();
    elements(a).pop_back();
    check({{"@knn_rebuild", {a}, B(true)},
           {"@knn_search", {a, query({9.0, 9.0}), I(5)}, result({0}, {162.0})}});
}

TEST_F(KnnLibraryTest, EachInstanceHasItsOwnRegistry) {
    const Value tab = points({{1.0}, {2.0}});
    call("@knn_create", {tab});
    corvala_core other;
    const FunctionDefinition* search = other.global_environment()->get_function("@knn_search");
    ASSERT_NE(search, nullptr);
    ASSERT_NE(search, function("@knn_search"));
    // The pack is filled by hand because call() looks names up in the fixture's own instance.
    local_pack<> pack(3);
    (*pack)[0] = tab;
    (*pack)[1] = query({1.0});
    (*pack)[2] = I(1);
    const size_t before = errors().size();
    // The tab is registered in the first instance alone, so the second one's search must report
    // it. The report arrives in the same errors() list as those of the fixture.
    EXPECT_TRUE(search->apply(*pack)->is<UndefValue>());
    EXPECT_EQ(errors().size(), before + 1);
    check({{"@knn_search", {tab, query({1.9}), I(1)}, result({1}, {0.01})}});
}

// A function applied during a visit may delete or rebuild the registration walked.
TEST_F(KnnLibraryTest, AVisitSurvivesTheDeletionOfItsTree) {
    std::vector<std::vector<double>> ps;
    for (int i = 0; i < 200; ++i)
        ps.push_back({static_cast<double>(i)});
    const Value tab = points(ps);
    call("@knn_create", {tab});
    // Odd calls delete the registration being walked, even calls create and rebuild it, so the
    // visit must not depend on the registry to keep its tree alive.
    const Value remove = recorder("@remove", 2, [this, tab](size_t n) {
        if (n % 2) {
            call("@knn_delete", {tab});
        } else {
            call("@knn_create", {tab});
            call("@knn_rebuild", {tab});
        }
        return B(true);
    });
    // A squared radius of 400 reaches points strictly closer than 20, from 81 to 119, which makes
    // 39 calls.
    check({{"@knn_rscan", {tab, query({100.0}), F(400.0), remove}, I(0)}});
    EXPECT_EQ(calls.size(), 39u);
    // Call 39 was odd and deleted the registration, so it has to be made again before the scan.
    // The call numbers carry on from 40, since `calls` is not cleared.
    call("@knn_create", {tab});
    check({{"@knn_scan", {tab, query({100.0}), I(50), remove}, I(50)}});
    EXPECT_EQ(calls.size(), 39u + 50u);
}

// ---- against a brute-force search ----

struct Brute {
    std::vector<std::vector<double>> ps;
    // Measures each point and sorts by squared distance, then by index. No square root is taken,
    // so the values compare directly with the library's answers and radii.
    std::vector<std::pair<double, long>> sorted(const std::vector<double>& q) const {
        std::vector<std::pair<double, long>> d;
        for (size_t i = 0; i < ps.size(); ++i) {
            double s = 0;
            for (size_t k = 0; k < q.size(); ++k)
                s += (ps[i][k] - q[k]) * (ps[i][k] - q[k]);
            d.emplace_back(s, static_cast<long>(i));
        }
        std::sort(d.begin(), d.end());
        return d;
    }
};

// The ASSERT macros return from this helper alone, so a caller goes on with its next query after a
// mismatch. The sizes and the index bounds are asserted before they are used for element access.
void expect_matches(const Value& got, const std::vector<std::pair<double, long>>& want,
                    const Brute& brute, const std::vector<double>& q, const std::string& what) {
    ASSERT_TRUE(got->is<TabValue>()) << what;
    const data_tab_t& idx = elements(elements(got)[0]);
    const data_tab_t& dist = elements(elements(got)[1]);
    ASSERT_EQ(idx.size(), want.size()) << what;
    ASSERT_EQ(dist.size(), want.size()) << what;
    // Catches a point reported twice, which matching distances alone would miss when several
    // points tie.
    std::set<long> seen;
    for (size_t i = 0; i < want.size(); ++i) {
        // Equal distances may come in any order: the distances must match, and each index
        // must be a distinct point at its distance.
        EXPECT_NEAR(dist[i]->get_double(), want[i].first, 1e-9) << what << " #" << i;
        const long j = idx[i]->get_int();
        EXPECT_TRUE(seen.insert(j).second) << what;
        ASSERT_GE(j, 0);
        ASSERT_LT(static_cast<size_t>(j), brute.ps.size());
        double s = 0;
        for (size_t k = 0; k < q.size(); ++k)
            s += (brute.ps[j][k] - q[k]) * (brute.ps[j][k] - q[k]);
        EXPECT_NEAR(s, dist[i]->get_double(), 1e-9) << what;
    }
}

TEST_F(KnnLibraryTest, AnswersLikeABruteForceSearch) {
    // The fixed seed makes a failing set come back on the next run with the same standard library.
    std::mt19937 gen(20261214);
    std::uniform_real_distribution<double> coord(-5.0, 5.0);
    std::uniform_int_distribution<int> grid(-2, 2); // many ties and duplicates
    const Value count_sum =
        recorder("@count", 3, [this](size_t) { return I(calls.back()[0]->get_int() + 1); });
    // This makes 60 point sets with six queries each. In one dimension the grid has just five
    // places, so 600 points there are mostly duplicates, and each copy must still be reported
    // under its own index.
    for (size_t dim : {1u, 2u, 3u, 5u, 8u})
        for (size_t n : {1u, 7u, 20u, 21u, 150u, 600u})
            for (bool on_grid : {false, true}) {
                Brute brute;
                for (size_t i = 0; i < n; ++i) {
                    std::vector<double> p;
                    for (size_t k = 0; k < dim; ++k)
                        p.push_back(on_grid ? grid(gen) : coord(gen));
                    brute.ps.push_back(p);
                }
                const Value tab = points(brute.ps);
                ASSERT_TRUE(call("@knn_create", {tab})->is<TabValue>());
                for (int t = 0; t < 6; ++t) {
                    std::vector<double> q;
                    for (size_t k = 0; k < dim; ++k)
                        q.push_back(on_grid ? grid(gen) : coord(gen));
                    const auto all = brute.sorted(q);
                    const std::string what = "dim " + std::to_string(dim) + " n " +
                                             std::to_string(n) + (on_grid ? " grid" : "");
                    // Includes counts equal to and above the number of points, where the answer
                    // must stop at n entries.
                    for (size_t k : {size_t{1}, size_t{3}, size_t{10}, n, n + 5}) {
                        const std::vector<std::pair<double, long>> want(
                            all.begin(), all.begin() + static_cast<long>(std::min(k, n)));
                        expect_matches(
                            call("@knn_search", {tab, query(q), I(static_cast<long>(k))}), want,
                            brute, q, what + " k " + std::to_string(k));
                    }
                    for (double r : {0.5, 2.0, 9.0, 40.0}) {
                        std::vector<std::pair<double, long>> want;
                        // Strict, as in the library. Grid distances are exact whole numbers, so
                        // radii such as 2 and 9 are often met exactly and those points must be
                        // left out.
                        for (const auto& e : all)
                            if (e.first < r) want.push_back(e);
                        expect_matches(call("@knn_rsearch", {tab, query(q), F(r)}), want, brute, q,
                                       what + " r " + std::to_string(r));
                        // The fold adds a row per point found; clearing keeps the rows of earlier
                        // folds from piling up.
                        calls.clear();
                        const Value counted =
                            call("@knn_rcombine", {tab, query(q), F(r), count_sum, I(0)});
                        EXPECT_TRUE(same(counted, I(static_cast<long>(want.size())))) << what;
                    }
                }
                call("@knn_delete", {tab});
            }
    EXPECT_TRUE(errors().empty());
}

} // namespace

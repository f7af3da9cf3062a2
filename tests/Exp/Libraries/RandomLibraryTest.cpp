// The random-generator factories, called by name through the registry: what their
// generators draw, their argument checks, the name of the newest generator, and the
// lifetime of generators.
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Exp/Libraries/Function_random.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace lt;

class RandomLibraryTest : public LibraryTest {
protected:
    // The generator's draw: the value applied to no argument.
    Value draw(const Value& generator) {
        // An empty argument pack is still needed to call apply(), since a generator expects
        // exactly zero arguments.
        local_pack<> none(0);
        return generator->apply(*none);
    }
};

TEST_F(RandomLibraryTest, EveryFactoryIsRegisteredWithItsArity) {
    const std::vector<std::pair<std::string, long>> table = {
        {"@rnd_bernoulli", 1},
        {"@rnd_binomial", 2},
        {"@rnd_exponential", 1},
        {"@rnd_gamma", 1},
        {"@rnd_geometric", 1},
        {"@rnd_normal", 2},
        {"@rnd_poisson", 1},
        {"@rnd_uniform_int", 2},
        {"@rnd_uniform_float", 2},
        {"@rnd_cauchy", 2},
        {"@rnd_chi_squared", 1},
        {"@rnd_negative_binomial", 2},
        {"@rnd_lognormal_distribution", 2},
        {"@rnd_weibull", 2},
    };
    for (const auto& [name, arity] : table) {
        const FunctionDefinition* f = function(name);
        // Stops the test at a missing name, because the following lines dereference the pointer.
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->get_arity(), arity) << name;
        EXPECT_FALSE(f->is_evaluable_at_load()) << name;
    }
}

// Each generator draws values of its kind, inside its range, with the mean of its
// distribution.
TEST_F(RandomLibraryTest, DrawsHaveTheirKindRangeAndMean) {
    struct Case {
        std::string factory;
        std::vector<Value> args;
        Kind::tag_t kind;
        double low;
        double high; // inclusive bounds
        double mean; // NaN: not checked
    };
    // Marks the Cauchy row, whose distribution has no mean: its average does not settle however
    // many values are drawn.
    const double nan = std::nan("");
    const double inf = INFINITY;
    // The means follow from the parameters. The geometric draw counts failures before a success,
    // so 0.25 gives 0.75 / 0.25 = 3; the exponential with rate 2 gives 1 / 2; the lognormal gives
    // exp(0.5 * 0.5 / 2) = exp(0.125). Float bounds of the integer generator are truncated, so 1.9
    // and 6.7 act as 1 and 6. The float generator excludes its upper bound, hence the largest
    // double below 1.
    const std::vector<Case> cases = {
        {"@rnd_bernoulli", {F(0.3)}, BoolName::tag, 0, 1, 0.3},
        {"@rnd_binomial", {I(10), F(0.5)}, IntName::tag, 0, 10, 5},
        {"@rnd_exponential", {F(2.0)}, FloatName::tag, 0, inf, 0.5},
        {"@rnd_gamma", {I(2)}, FloatName::tag, 0, inf, 2},
        {"@rnd_geometric", {F(0.25)}, IntName::tag, 0, inf, 3},
        {"@rnd_normal", {I(0), I(1)}, FloatName::tag, -inf, inf, 0},
        {"@rnd_poisson", {F(4.0)}, IntName::tag, 0, inf, 4},
        {"@rnd_uniform_int", {I(1), I(6)}, IntName::tag, 1, 6, 3.5},
        {"@rnd_uniform_int", {F(1.9), F(6.7)}, IntName::tag, 1, 6, 3.5},
        {"@rnd_uniform_float", {I(0), I(1)}, FloatName::tag, 0, std::nextafter(1.0, 0.0), 0.5},
        {"@rnd_cauchy", {I(0), I(1)}, FloatName::tag, -inf, inf, nan},
        {"@rnd_chi_squared", {F(3.0)}, FloatName::tag, 0, inf, 3},
        {"@rnd_negative_binomial", {I(3), F(0.5)}, IntName::tag, 0, inf, 3},
        {"@rnd_lognormal_distribution", {I(0), F(0.5)}, FloatName::tag, 0, inf, std::exp(0.125)},
        {"@rnd_weibull", {I(1), I(2)}, FloatName::tag, 0, inf, 2},
    };
    // The number of draws goes with the tolerance of 0.1 below. The widest checked spread is the
    // geometric one, about 3.46, so its average has a standard error near 3.46 / 141 = 0.025.
    // Fewer draws or a tighter tolerance would cause random failures.
    constexpr int draws = 20000;
    for (const Case& c : cases) {
        const Value g = call(c.factory, c.args);
        ASSERT_TRUE(g->is<PafValue>()) << describe({c.factory, c.args, {}, 0});
        // The suffix stays 1 even for the second "@rnd_uniform_int" row, since a new generator
        // takes over the name instead of getting a higher number.
        EXPECT_EQ(show(g), c.factory + "_generator_1");
        double sum = 0;
        std::set<double> seen;
        for (int k = 0; k < draws; ++k) {
            const Value v = draw(g);
            ASSERT_EQ(v.auto_tag(), c.kind) << c.factory << " drew " << show(v);
            // Booleans count as 1 or 0, so their average estimates the probability of true.
            const double x = v->is<BoolValue>() ? (v->get_bool() ? 1 : 0) : v->get_double();
            ASSERT_GE(x, c.low) << c.factory;
            ASSERT_LE(x, c.high) << c.factory;
            sum += x;
            // An upper bound of 6 selects the two dice-like rows, which must produce all six
            // values. Another integer row with that bound would come under the same check.
            if (c.kind == IntName::tag && c.high == 6) seen.insert(x);
        }
        if (!std::isnan(c.mean)) {
            EXPECT_NEAR(sum / draws, c.mean, 0.1) << c.factory;
        }
        if (c.kind == IntName::tag && c.high == 6) {
            EXPECT_EQ(seen.size(), 6u) << c.factory;
        }
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(RandomLibraryTest, RefusedArgumentsMakeNoGenerator) {
    check({
        {"@rnd_bernoulli", {B(true)}, Value(), 1},
        {"@rnd_normal", {str("a"), I(1)}, Value(), 1},
        {"@rnd_normal", {I(1)}, Value(), 1},
        {"@rnd_geometric", {I(0)}, Value(), 1},
        {"@rnd_uniform_int", {I(6), I(1)}, Value(), 1},
        {"@rnd_gamma", {F(-1.0)}, Value(), 1},
        {"@rnd_normal", {I(0), I(0)}, Value(), 1},
        {"@rnd_poisson", {F(NAN)}, Value(), 1},
    });
    // The first four errors follow the order of the first four calls above, so inserting a row
    // there shifts these indices.
    const std::vector<std::string> e = errors();
    EXPECT_EQ(e[0], "Bad arguments in random generator call @rnd_bernoulli: expect an int");
    EXPECT_EQ(e[1], "Bad arguments in random generator call @rnd_normal: expect an int");
    EXPECT_EQ(e[2], "@rnd_normal: bad argument numbers: 2 expected, 1 provided");
    EXPECT_EQ(e[3], "Bad arguments in random generator call @rnd_geometric: parameter outside "
                    "the distribution's domain");
    // None of the refusals registered a generator.
    EXPECT_EQ(function("@rnd_normal_generator_1"), nullptr);
    EXPECT_EQ(function("@rnd_bernoulli_generator_1"), nullptr);

    const Value g = call("@rnd_normal", {I(0), I(1)});
    check({{"@rnd_normal_generator_1", {I(1)}, Value(), 1}});
    EXPECT_EQ(errors().back(),
              "@rnd_normal_generator_1: bad argument numbers: 0 expected, 1 provided");
    // Applies the value directly instead of through its name: one argument too many gives undef
    // here as well, and the draw after it shows that the generator still works.
    local_pack<> one(1);
    (*one)[0] = I(1);
    EXPECT_TRUE(g->apply(*one)->is<UndefValue>());
    EXPECT_TRUE(draw(g)->is<FloatValue>());
}

// The name reaches the newest generator; each generator has its own engine; copies of a
// value share their generator.
TEST_F(RandomLibraryTest, TheNameReachesTheNewestGenerator) {
    // The two ranges do not overlap, so a single draw tells which generator answered, although
    // both values print the same name.
    const Value low = call("@rnd_uniform_float", {I(0), I(1)});
    const Value high = call("@rnd_uniform_float", {I(100), I(101)});
    EXPECT_EQ(show(low), show(high));
    for (int k = 0; k < 10; ++k) {
        EXPECT_LT(draw(low)->get_double(), 1.0);
        EXPECT_GE(call("@rnd_uniform_float_generator_1", {})->get_double(), 100.0);
    }
    const Value copy = low;
    EXPECT_EQ(copy->as<PafValue>()->val, low->as<PafValue>()->val);
}

// A generator lives while a value holds it (the newest also while its name does), and no
// longer.
TEST_F(RandomLibraryTest, GeneratorsAreFreedWithTheirLastValue) {
    Value first = call("@rnd_poisson", {I(3)});
    // A weak pointer observes the generator without keeping it alive, so expired() tells exactly
    // when the last holder let go.
    std::weak_ptr<PartiallyAppliedFunction> watch = first->as<PafValue>()->val;
    Value keep = first;
    first = Value();
    EXPECT_FALSE(watch.expired());
    // The new generator takes over the name, which until now also held the first one; from here
    // only the copy does. Means of 3 and 1000 lie so far apart that one draw identifies the
    // generator.
    Value second = call("@rnd_poisson", {I(1000)});
    EXPECT_FALSE(watch.expired()); // still held by `keep`
    EXPECT_LT(draw(keep)->get_int(), 100);
    keep = Value();
    EXPECT_TRUE(watch.expired());

    std::weak_ptr<PartiallyAppliedFunction> newest = second->as<PafValue>()->val;
    // Now only the registered name holds this generator, and the call by name below must still
    // reach it.
    second = Value();
    EXPECT_FALSE(newest.expired());
    EXPECT_GT(call("@rnd_poisson_generator_1", {})->get_int(), 500);
    // The returned value is dropped at once. Registering the new generator is what releases the
    // previous one, and the new one lives on through its name alone.
    call("@rnd_poisson", {I(2)});
    EXPECT_TRUE(newest.expired());
    EXPECT_LT(call("@rnd_poisson_generator_1", {})->get_int(), 100);
}

} // namespace

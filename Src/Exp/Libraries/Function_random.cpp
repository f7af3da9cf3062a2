/*
 * Draws random numbers in two stages: a factory call checks its parameters and returns a generator
 * as a function value, and calling that value without arguments gives one draw. Each generator
 * owns its engine and distribution, seeded from the clock when it is built, so draws from one do
 * not advance another. publish also records the generator as the factory's newest, in an object
 * shared with a function named after the factory, so the latest generator can be called by name as
 * well. The domain predicates run before a distribution is constructed, and installation pairs
 * each distribution with its predicate.
 */
#include "Exp/Libraries/Function_random.h"

#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_lib0.h"

#include <chrono>
#include <cmath>
#include <random>

// Keeps the low 32 bits of the microseconds since the clock's epoch. The seed therefore wraps
// about every 4295 seconds, and the unsigned conversions make the truncation well defined.
uint32_t int_seed() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<uint32_t>(static_cast<uint64_t>(us));
}

// The suffix is fixed, so successive generators of one factory share a name: "@rnd_normal" gives
// "@rnd_normal_generator_1". publish relies on this to find the by-name function again.
std::string uniq_name(const std::string& factory) {
    return factory + "_generator_1";
}

// ---- the handle and the name ----

RandomGeneratorHandle::RandomGeneratorHandle(std::unique_ptr<FunctionDefinition> generator)
    : PartiallyAppliedFunction(generator.get()), generator_(std::move(generator)) {}

// Straight to the generator, which checks the count: no partial application of it may
// keep a pointer that outlives this handle.
Value RandomGeneratorHandle::apply(_param_t& args) const {
    return generator_->apply(args);
}
// The mask is ignored, so a call with missing arguments is not turned into a partial application
// but reaches the generator's own count check.
Value RandomGeneratorHandle::apply(_param_t& args, const arg_mask_t&) const {
    return generator_->apply(args);
}

RandomGeneratorByName::RandomGeneratorByName(ScoreEnvironment* env, const std::string& name,
                                             std::shared_ptr<NewestRandomGenerator> n)
    : PredefinedFunction(env, name, 0), newest(std::move(n)) {}

// Reads the handle at call time, so the name follows the factory's latest generator. Before the
// first one is published the result is an empty Value.
Value RandomGeneratorByName::apply(_param_t& args) const {
    return newest->handle ? newest->handle->apply(args) : Value();
}

// ---- factories ----

RandomFactory::RandomFactory(ScoreEnvironment* env, const std::string& name, int arity)
    : PredefinedFunction(env, name, arity) {}

void RandomFactory::report_refusal(const char* why) const {
    lib0_error("Bad arguments in random generator call %s: %s", name().c_str(), why);
}

// The count is checked first, so the factories may index their arguments once this returns false.
// It tests for numbers only; the domain of the distribution is left to valid_.
bool RandomFactory::refused(_param_t& args) const {
    if (bad_arg_number(args)) return true;
    for (size_t i = 0; i < args.size(); ++i)
        if (!args[i].is_numeric()) {
            lib0_error("Bad arguments in random generator call %s: expect an int", name().c_str());
            return true;
        }
    return false;
}

// Takes ownership of the generator and shares it between the returned value and newest_, so it
// lives as long as either holds it.
Value RandomFactory::publish(std::unique_ptr<FunctionDefinition> generator) const {
    auto handle = std::make_shared<RandomGeneratorHandle>(std::move(generator));
    // The previous newest generator lives on only in the values that still hold it.
    newest_->handle = handle;
    if (env) {
        const std::string gname = uniq_name(name());
        const auto* by_name = dynamic_cast<const RandomGeneratorByName*>(
            env->get_function(unique_id(gname), FunctionDefinition::current_cpu_domain));
        // The by-name function is created when the lookup finds none, or finds one tied to another
        // factory's newest. Later calls find it bound to this newest_, and replacing the handle
        // above is enough.
        if (!by_name || by_name->newest != newest_) new RandomGeneratorByName(env, gname, newest_);
    }
    return PafValue(paf_t(std::move(handle)));
}

namespace {

// P selects the conversion: long reads the value as an integer, any other type as a double. The
// domain check then sees the converted value, the same one the distribution gets.
template <class P>
P parameter(const Value& v) {
    if constexpr (std::is_same_v<P, long>)
        return v->get_int();
    else
        return v->get_double();
}

// R is named explicitly by the callers, so the kind of the result follows the factory's
// declaration: bool gives a BoolValue, long an IntValue and the rest a FloatValue.
template <class R>
Value drawn(R r) {
    if constexpr (std::is_same_v<R, bool>)
        return BoolValue(r);
    else if constexpr (std::is_same_v<R, long>)
        return IntValue(r);
    else
        return FloatValue(r);
}

} // namespace

// Built with a null environment and no parameters; the handle made by publish owns it.
template <class E, class D, class R, class P>
RandomGenerator_1<E, D, R, P>::RandomGenerator_1(const std::string& name, P p)
    : PredefinedFunction(nullptr, name, 0), engine_(int_seed()), distribution_(p) {}

template <class E, class D, class R, class P>
Value RandomGenerator_1<E, D, R, P>::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    // The draw changes engine_, and may change distribution_, although apply is const. The next
    // call continues the sequence from there.
    return drawn<R>(distribution_(engine_));
}

template <class E, class D, class R, class P1, class P2>
RandomGenerator_2<E, D, R, P1, P2>::RandomGenerator_2(const std::string& name, P1 p1, P2 p2)
    : PredefinedFunction(nullptr, name, 0), engine_(int_seed()), distribution_(p1, p2) {}

// Works as in the one-parameter generator; the two parameters were fixed at construction, so a
// call still takes no argument.
template <class E, class D, class R, class P1, class P2>
Value RandomGenerator_2<E, D, R, P1, P2>::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return drawn<R>(distribution_(engine_));
}

template <class E, class D, class R, class P>
RandomFct_1<E, D, R, P>::RandomFct_1(ScoreEnvironment* env, const std::string& name, valid_t valid)
    : RandomFactory(env, name, 1), valid_(valid) {}

template <class E, class D, class R, class P>
Value RandomFct_1<E, D, R, P>::apply(_param_t& args) const {
    if (refused(args)) return Value();
    const P p = parameter<P>(args[0]);
    // Tested before the generator exists, because constructing a standard distribution with
    // parameters outside its domain is undefined behaviour.
    if (!valid_(p)) {
        report_refusal("parameter outside the distribution's domain");
        return Value();
    }
    return publish(std::make_unique<RandomGenerator_1<E, D, R, P>>(uniq_name(name()), p));
}

template <class E, class D, class R, class P1, class P2>
RandomFct_2<E, D, R, P1, P2>::RandomFct_2(ScoreEnvironment* env, const std::string& name,
                                          valid_t valid)
    : RandomFactory(env, name, 2), valid_(valid) {}

template <class E, class D, class R, class P1, class P2>
Value RandomFct_2<E, D, R, P1, P2>::apply(_param_t& args) const {
    if (refused(args)) return Value();
    const P1 p1 = parameter<P1>(args[0]);
    const P2 p2 = parameter<P2>(args[1]);
    // The predicate gets both parameters together, since some domains depend on the pair, such as
    // a <= b for the uniform ones.
    if (!valid_(p1, p2)) {
        report_refusal("parameters outside the distribution's domain");
        return Value();
    }
    return publish(std::make_unique<RandomGenerator_2<E, D, R, P1, P2>>(uniq_name(name()), p1, p2));
}

// ---- domains ----
// Beyond these the standard distributions loop for ever, divide by zero or convert a
// huge draw to an integer out of range.

namespace {

// A Poisson mean (or the mean behind a negative binomial) above this draws values that
// no longer fit the exact integers of a double.
constexpr double largest_mean = 1e15;

// A NaN fails both comparisons and is refused, without a separate test.
bool probability(double p) {
    return p >= 0 && p <= 1;
}
// The comparison already refuses NaN and zero; isfinite is there for infinity.
bool positive(double x) {
    return x > 0 && std::isfinite(x);
}
bool finite(double x) {
    return std::isfinite(x);
}
bool bernoulli_ok(double p) {
    return probability(p);
}
bool binomial_ok(long t, double p) {
    return t >= 0 && probability(p);
}
// (1 - p) / p is the mean number of failures before a success: 1 for p = 0.5, but about 1e16 for p
// = 1e-16, which is refused. p > 0 is tested first, so the division never sees zero, and p = 1 is
// outside the domain.
bool geometric_ok(double p) {
    return p > 0 && p < 1 && (1 - p) / p <= largest_mean;
}
bool poisson_ok(double mean) {
    return positive(mean) && mean <= largest_mean;
}
bool location_scale_ok(double location, double scale) {
    return finite(location) && positive(scale);
}
bool shape_scale_ok(double shape, double scale) {
    return positive(shape) && positive(scale);
}
// Both bounds belong to the range, so equal bounds are accepted and give a constant.
bool uniform_int_ok(long a, long b) {
    return a <= b;
}
// Finite bounds are not enough, because the width can overflow: -1e308 and 1e308 make b - a
// infinite and are refused. Equal bounds pass.
bool uniform_float_ok(double a, double b) {
    return finite(a) && finite(b) && a <= b && std::isfinite(b - a);
}
// The limit applies to the mean k(1-p)/p, which is 9 for k = 3 and p = 0.25. k is converted to
// double before the product, and p = 1 is accepted with a mean of 0.
bool negative_binomial_ok(long k, double p) {
    return k > 0 && p > 0 && p <= 1 && static_cast<double>(k) * (1 - p) / p <= largest_mean;
}

using minstd = std::minstd_rand;

} // namespace

// The template arguments are engine, distribution, result type and parameter types. The result
// type must match what the distribution yields, because drawn uses it to choose the kind of value,
// and the parameter types must fit the signature of the predicate.
void install_predefined_random_function(ScoreEnvironment* env) {
    new RandomFct_1<minstd, std::bernoulli_distribution, bool, double>(env, "@rnd_bernoulli",
                                                                       bernoulli_ok);
    new RandomFct_2<minstd, std::binomial_distribution<long>, long, long, double>(
        env, "@rnd_binomial", binomial_ok);
    new RandomFct_1<minstd, std::exponential_distribution<double>, double, double>(
        env, "@rnd_exponential", positive);
    // The single parameter is the shape; the scale keeps the standard default of 1.
    new RandomFct_1<minstd, std::gamma_distribution<double>, double, double>(env, "@rnd_gamma",
                                                                             positive);
    new RandomFct_1<minstd, std::geometric_distribution<long>, long, double>(env, "@rnd_geometric",
                                                                             geometric_ok);
    new RandomFct_2<minstd, std::normal_distribution<double>, double, double, double>(
        env, "@rnd_normal", location_scale_ok);
    new RandomFct_1<minstd, std::poisson_distribution<long>, long, double>(env, "@rnd_poisson",
                                                                           poisson_ok);
    // This factory uses mt19937 where the others use minstd. The engine is a template argument, so
    // each generator carries the state of its own engine type.
    new RandomFct_2<std::mt19937, std::uniform_int_distribution<long>, long, long, long>(
        env, "@rnd_uniform_int", uniform_int_ok);
    new RandomFct_2<minstd, std::uniform_real_distribution<double>, double, double, double>(
        env, "@rnd_uniform_float", uniform_float_ok);
    new RandomFct_2<minstd, std::cauchy_distribution<double>, double, double, double>(
        env, "@rnd_cauchy", location_scale_ok);
    // The parameter is the number of degrees of freedom, which may be fractional, so being
    // positive and finite is enough.
    new RandomFct_1<minstd, std::chi_squared_distribution<double>, double, double>(
        env, "@rnd_chi_squared", positive);
    new RandomFct_2<minstd, std::negative_binomial_distribution<long>, long, long, double>(
        env, "@rnd_negative_binomial", negative_binomial_ok);
    new RandomFct_2<minstd, std::lognormal_distribution<double>, double, double, double>(
        env, "@rnd_lognormal_distribution", location_scale_ok);
    new RandomFct_2<minstd, std::weibull_distribution<double>, double, double, double>(
        env, "@rnd_weibull", shape_scale_ok);
}

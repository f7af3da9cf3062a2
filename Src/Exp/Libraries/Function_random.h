// Factories of random generators ("@rnd_..."): a factory takes the parameters of one
// distribution and answers a generator, a function of no argument that draws one value
// at each call from an engine of its own.
//
// A generator lives as long as a value refers to it: the factory answers a Paf value
// that owns it, every copy of that value draws from the same engine, and the generator
// is freed with the last copy. The name "<factory>_generator_1" stays registered and
// reaches the newest generator of the factory, which the factory keeps alive.
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Values/Values.h"

#include <cstdint>
#include <memory>
#include <string>

// The seed of a new engine: the clock's microseconds since the epoch, low 32 bits.
uint32_t int_seed();
// The registered name of the generators of a factory.
std::string uniq_name(const std::string& factory);

// The value that owns a generator: applying it applies the generator.
class RandomGeneratorHandle final : public PartiallyAppliedFunction {
public:
    explicit RandomGeneratorHandle(std::unique_ptr<FunctionDefinition> generator);
    Value apply(_param_t& args) const override;
    Value apply(_param_t& args, const arg_mask_t& given) const override;

private:
    std::unique_ptr<FunctionDefinition> generator_;
};

// The newest generator of a factory, shared by the factory and the function registered
// under the generators' name.
struct NewestRandomGenerator {
    std::shared_ptr<RandomGeneratorHandle> handle;
};

// The function registered under the generators' name; it applies the newest generator.
class RandomGeneratorByName final : public PredefinedFunction {
public:
    RandomGeneratorByName(ScoreEnvironment* env, const std::string& name,
                          std::shared_ptr<NewestRandomGenerator> newest);
    Value apply(_param_t& args) const override;
    std::shared_ptr<NewestRandomGenerator> newest;
};

// What the factories share: the checks of their arguments, the report of a refusal, and
// the publication of a new generator.
class RandomFactory : public PredefinedFunction {
public:
    RandomFactory(ScoreEnvironment* env, const std::string& name, int arity);

protected:
    // Numeric arguments of the right count; else a report (a refusal names the factory).
    bool refused(_param_t& args) const;
    void report_refusal(const char* why) const;
    Value publish(std::unique_ptr<FunctionDefinition> generator) const;

private:
    std::shared_ptr<NewestRandomGenerator> newest_ = std::make_shared<NewestRandomGenerator>();
};

// E the engine, D the distribution, R the value drawn (bool, long or double), P the
// parameters (long or double). Not registered: the handle owns it.
template <class E, class D, class R, class P>
class RandomGenerator_1 final : public PredefinedFunction {
public:
    RandomGenerator_1(const std::string& name, P p);
    Value apply(_param_t& args) const override;

private:
    mutable E engine_;
    mutable D distribution_;
};

template <class E, class D, class R, class P1, class P2>
class RandomGenerator_2 final : public PredefinedFunction {
public:
    RandomGenerator_2(const std::string& name, P1 p1, P2 p2);
    Value apply(_param_t& args) const override;

private:
    mutable E engine_;
    mutable D distribution_;
};

// `valid` tells whether the parameters lie in the distribution's domain: outside it the
// standard distributions may hang or convert out of range.
template <class E, class D, class R, class P>
class RandomFct_1 final : public RandomFactory {
public:
    using valid_t = bool (*)(P);
    RandomFct_1(ScoreEnvironment* env, const std::string& name, valid_t valid);
    Value apply(_param_t& args) const override;

private:
    valid_t valid_;
};

template <class E, class D, class R, class P1, class P2>
class RandomFct_2 final : public RandomFactory {
public:
    using valid_t = bool (*)(P1, P2);
    RandomFct_2(ScoreEnvironment* env, const std::string& name, valid_t valid);
    Value apply(_param_t& args) const override;

private:
    valid_t valid_;
};

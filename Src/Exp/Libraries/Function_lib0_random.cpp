// Random draws. The C library's generators are one state for the whole process, changed
// without a lock by every call; two instances on two threads would then race on it and
// disturb each other's sequences. Each thread has generators of its own instead, with
// the same distributions: the uniform draws follow the 48-bit congruential sequence
// (multiplier 0x5DEECE66D, increment 11) from its fixed default state, so a fresh thread
// draws the same sequence in every run; the integer draws come from a generator seeded
// with the load time (the first thread to draw gets exactly that seed, later threads the
// load time plus their rank, so that they do not all repeat one sequence).
#include "Base/Error.h"
#include "Exp/Libraries/Function_lib0.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <random>

namespace {

const std::time_t load_time = std::time(nullptr);
std::atomic<unsigned> thread_rank{0};

class Drand48Sequence {
public:
    double next() {
        state_ = (multiplier * state_ + increment) & mask;
        return static_cast<double>(state_) / static_cast<double>(mask + 1);
    }

private:
    static constexpr uint64_t multiplier = 0x5DEECE66DULL;
    static constexpr uint64_t increment = 0xB;
    static constexpr uint64_t mask = (uint64_t(1) << 48) - 1;
    uint64_t state_ = 0x1234ABCD330EULL;
};

std::mt19937& integer_engine() {
    thread_local std::mt19937 engine(static_cast<std::mt19937::result_type>(
        static_cast<unsigned long>(load_time) + thread_rank.fetch_add(1)));
    return engine;
}

} // namespace

double uniform_draw() {
    thread_local Drand48Sequence sequence;
    return sequence.next();
}

long integer_draw() {
    std::uniform_int_distribution<long> d(0, 0x7FFFFFFF);
    return d(integer_engine());
}

double my_rand(double x) {
    return uniform_draw() * x;
}

long my_rand_int(long n) {
    if (n == 0) return 0;
    // The draw is never negative, so the remainder has its sign: 0 to |n| - 1.
    return integer_draw() % n;
}

SimpleRandom::SimpleRandom(ScoreEnvironment* env) : PredefinedFunction(env, "@random", 0, false) {}

Value SimpleRandom::apply(_param_t& args) const {
    if (args.size() != 0)
        CORVALA_ERROR("Bad arguments number in call of random (%zu provided, 0 expected)",
                      args.size());
    return FloatValue(uniform_draw());
}

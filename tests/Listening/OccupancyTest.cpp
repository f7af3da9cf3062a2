/*
 * Checks the tables that describe how long a state lasts, counted in frames. Probabilities per
 * duration come first, then the survivor values summed from such a table, then the cache that
 * shares tables between callers. The cache test is one ordered sequence: each size depends on the
 * insertions and sweeps before it.
 */
#include "Listening/Occupancy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Occupancy, Families) {
    struct Case {
        double D, m;
        std::vector<double> d;
    };
    const double e2 = std::exp(-2.0);
    // For D = 3, m = 0.5, r is 2: 0.5^2 = 0.25, then 2 * 0.25 * 0.5 = 0.25, then 3 * 0.25 * 0.25 =
    // 0.1875. At m = 1 the values are Poisson with mean D.
    const Case cases[] = {
        {3, 0.5, {0.25, 0.25, 0.1875, 0.125}},
        {1, 0.5, {std::pow(0.5, 0.1)}},
        {2, 1, {e2, 2 * e2, 2 * e2}},
        // m = 0.2 is negative binomial with r = (D - 1) * 4: for D = 1.25, r = 1, so geometric in
        // m.
        {1.25, 0.2, {0.8, 0.16, 0.032}},
        {10, -3, {1 - std::exp(-0.1)}},
        {0.5, 2, {1 - (1 - 1 / 1.001)}},
        {-1, 0.5, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<double> d;
        DiscreteOccupancies(d, c.D, static_cast<long>(c.d.size()), c.m);
        ASSERT_EQ(d.size(), c.d.size());
        for (size_t k = 0; k < d.size(); ++k)
            EXPECT_NEAR(d[k], c.d[k], 1e-9) << "D " << c.D << " m " << c.m << " k " << k;
    }
    // The mean is the expected duration in frames.
    std::vector<double> d;
    DiscreteOccupancies(d, 40, 2000, 0.5);
    double mean = 0;
    for (size_t k = 0; k < d.size(); ++k)
        mean += static_cast<double>(k + 1) * d[k];
    EXPECT_NEAR(mean, 40, 1e-6);
}

TEST(Occupancy, Survivors) {
    std::vector<double> S;
    UniqueOccupancy::compute_survivors(S, {0.25, 0.25, 0.1875, 0.125});
    EXPECT_EQ(S, (std::vector<double>{1, 0.75, 0.5, 0.3125}));
    // The first two entries sum to 1.25, so the third survivor is held at 0 instead of falling to
    // -0.25.
    UniqueOccupancy::compute_survivors(S, {0.5, 0.75, 0.5});
    EXPECT_EQ(S, (std::vector<double>{1, 0.5, 0}));
    UniqueOccupancy::compute_survivors(S, {});
    EXPECT_TRUE(S.empty());
}

TEST(Occupancy, CacheGrowsAndSweepsUnusedEntries) {
    OccupancyCache cache;
    UniqueOccupancy* a = cache.insert_occupancy(20.0, 50, 0.5);
    EXPECT_EQ(a->occupancy.size(), 50u);
    // A longer request extends the entry in place, so the pointer already handed out still serves;
    // a shorter one never cuts it.
    EXPECT_EQ(cache.insert_occupancy(20.0, 80, 0.5), a);
    EXPECT_EQ(a->occupancy.size(), 80u);
    EXPECT_EQ(cache.insert_occupancy(20.0, 30, 0.5)->occupancy.size(), 80u);
    cache.insert_occupancy(7.0, 10, 0.5);

    cache.sweep(); // frame t: both used
    EXPECT_EQ(cache.size(), 2u);
    cache.insert_occupancy(20.0, 10, 0.5);
    cache.sweep(); // frame t + 1: 7 unused since the previous sweep
    EXPECT_EQ(cache.size(), 1u);
    cache.sweep();
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace

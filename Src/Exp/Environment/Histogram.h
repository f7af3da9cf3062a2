// The run-time statistics of one instance: how often logical instants start, how long
// scheduler wake-ups compute and how many messages each burst sends. Changed and read
// only under the environment lock.
#pragma once

#include <cstdint>

class Histogram {
public:
    static constexpr int bins = 11;

    Histogram() { Reset(); }

    // Every logical instant pays for this: no scan of the bounds for the usual counts.
    void update_inter(double interval) {
        if (interval < 0) interval = 0;
        if (total_logical_instants < 10) return;
        // Half-millisecond units, truncated as an unsigned count.
        ++inter_bins[bin_of_count(static_cast<std::uint64_t>(2000.0 * interval))];
        if (interval > instant_epsilon) {
            if (interval < shortest_interval) shortest_interval = interval;
        } else {
            ++short_intervals;
        }
    }
    void update_duration(double length);
    void update_messages(long n);
    void update_duration_and_messages(double length, int n) {
        update_messages(n);
        update_duration(length);
    }
    void add_logical_instant() { ++total_logical_instants; }
    void Reset();
    void post_statistic(const char* prefix) const;

    // The bin of a quantity: 0 below 1, then one per bound 1, 2, 5 ... 1000.
    static int bin_of(double q);
    // The same for a count, read from a table below 32.
    static int bin_of_count(std::uint64_t q) {
        static constexpr std::uint8_t small[32] = {0, 1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4,
                                                   4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6};
        return q < 32 ? small[q] : bin_of(static_cast<double>(q));
    }
    static constexpr double instant_epsilon = 1e-4;

    std::uint64_t inter_bins[bins];
    std::uint64_t duration_bins[bins];
    std::uint64_t message_bins[bins];
    std::uint64_t total_messages;
    std::uint64_t total_logical_instants;
    std::uint64_t total_wakeups;
    std::uint64_t short_intervals;
    double longest_computation;
    double shortest_interval;
};

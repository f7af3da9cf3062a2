// The run-time statistics of one instance: how often logical instants start, how long
// scheduler wake-ups compute and how many messages each burst sends. Changed and read
// only under the environment lock.
#pragma once

#include <cstdint>

class Histogram {
public:
    static constexpr int bins = 11;

    Histogram() { Reset(); }

    void update_inter(double interval);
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

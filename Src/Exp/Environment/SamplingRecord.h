// What a polling host reads between logical instants: a map held by a score variable,
// followed along the progress of a running instance. The environment refreshes the record
// under its lock at the end of each instant and publishes fresh copies of the two tempo
// maps; the requesting thread evaluates the record alone. The two sides meet only on the
// published pair, and each side only ever tries the record's lock.
#pragma once

#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Exp/Values/Values.h"

#include <atomic>
#include <mutex>
#include <string>

class sampling_nim_t {
public:
    sampling_nim_t() = default;
    sampling_nim_t(const sampling_nim_t&) = delete;
    sampling_nim_t& operator=(const sampling_nim_t&) = delete;

    // Requesting side: takes the published pair when one waits and the lock is free.
    void update_if_needed();
    // Update side: offers a fresh pair; dropped when the lock is busy, since the next
    // instant offers another one.
    void publish(sim_t a, sim_t b);

    // Interval over which the speed is measured, in seconds.
    double step = 0.002;
    std::string map_var;
    std::string exe_var;

    // Written by both sides: each access is indivisible, no order between them is promised.
    std::atomic<double> last_val_date{0.0};
    std::atomic<double> sampling_date{0.0};
    // The date of the instant that last updated the record: what a request adds the
    // elapsed wall time to, without reading the environment's state outside its lock.
    std::atomic<double> instant_date{0.0};
    std::atomic<double> speed{1.0};
    std::atomic<double> position{0.0};

    // Requesting side only (after the first update, which runs before any request reads).
    sim_t current_a;
    sim_t current_b;
    nim_t map;
    const ScalarInterpolatedMap* first_dimension = nullptr;

    // Whether the update side took the map; set once, under the environment lock.
    bool has_map() const { return map_taken_.load(std::memory_order_acquire); }
    void take_map(nim_t m);

private:
    std::atomic<bool> map_taken_{false};
    std::recursive_mutex lock_;
    sim_t published_a_;
    sim_t published_b_;
};
